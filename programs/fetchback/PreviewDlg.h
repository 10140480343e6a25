#pragma once
// The preview of a whole-folder or schedule restore: the folders and files the run would
// restore, with a choice of which folder lines to show and a search by file mask.

#include "programs/fetchback/core/RestoreRun.h"
#include "ui/BaseDlg.h"

#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace fetchback {

enum TPreviewOption : unsigned { poExclude = 1, poNotEmpty = 2, poNoDirSel = 4, poShowCrTm = 8 };
using TPreviewOptions = unsigned;

// What the dialog shows, without a display: the line kinds, the rows of a choice of
// "Show directories" (0 all, 1 all but excluded lines, 2 also without empty folders) and
// the search.
enum class TPreviewLineKind { plFolder, plExcluded, plFile };
TPreviewLineKind PreviewLineKind(const TPreviewLine& line);
std::vector<int> PreviewRows(const std::vector<TPreviewLine>& lines, int dirMode);
// The name, the second and the third column of a line.
std::string PreviewName(const TPreviewLine& line);
std::string PreviewColumn(const TPreviewLine& line, int column, bool exclude);
// The first shown row from start whose whole text matches the search text (a file mask;
// without "*" or "?" it is enclosed in "*"), ignoring case; -1 when none.
int FindPreviewRow(const std::vector<TPreviewLine>& lines, const std::vector<int>& rows,
                   const std::string& search, int start);

class TPreviewModel;

class TShowFilePreview : public sl::TBaseDialog {
public:
    explicit TShowFilePreview(QWidget* parent = nullptr);
    ~TShowFilePreview() override;

    void Execute(const std::string& title, const std::string& base, const std::string& hint,
                 TPreviewOptions options, const std::vector<TPreviewLine>& lines);

    // The handlers, for the tests.
    void ShowLines(int row);
    void FindClick();
    void FindNextClick();
    int ShownRows() const { return static_cast<int>(FRows.size()); }
    int CurrentRow() const;

    QLabel* lblBase;
    QTreeView* lvwFiles;
    QLabel* lblHinweis1;
    QGroupBox* rgDirs;
    QRadioButton* rbDirs[3];
    QLineEdit* edFind;
    QPushButton* btnFind;
    QPushButton* btnFindNext;
    QPushButton* OKBtn;

protected:
    void FormShow() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<TPreviewLine> FLines;
    std::vector<int> FRows;
    int FFindIndex = 0;
    bool FExclude = false;
    TPreviewModel* FModel;
    int DirMode() const;
    void FindFrom(int start);
    void AdjustColumns();
};

} // namespace fetchback
