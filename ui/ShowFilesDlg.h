#pragma once
// Shows what a folder holds, its subfolders included: the user may open subfolders and go
// back up, never above the start folder.

#include "ui/BaseDlg.h"

#include <QString>

#include <string>

class QFileSystemModel;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeView;

namespace sl {

// Column widths are kept in units of 1/75 of the design width (475 pixels): the name
// column 32, size 12, type 13 and date 18 at the design width.
inline constexpr int ShowFilesColumnUnits[4] = {32, 12, 13, 18};
// Pixels of a width in those units at ppi.
int ShowFilesColumnPixels(int units, int ppi);
// The name column's units for a client width at 96 pixels per inch: the rest of the
// width after the three fixed columns.
int ShowFilesFirstColumn(int clientWidth96);

// Whether the folder is the start folder (both with a trailing "/").
bool IsRootFolder(const QString& folder, const QString& rootName);

class TShowFilesDialog : public TBaseDialog {
public:
    explicit TShowFilesDialog(QWidget* parent = nullptr);
    ~TShowFilesDialog() override;

    // False, after an error box, when the folder does not exist.
    bool Show(const std::string& title, const std::string& dir);

    // The folder shown, with a trailing "/".
    QString CurrentFolder() const { return FCurrent; }
    // Opens a subfolder of the one shown, as a double-click on it does.
    void OpenFolder(const QString& folder);
    void btnDirUpClick();

    QLabel* pnTop;
    QTreeView* lvFiles;
    QFileSystemModel* Model;
    QToolButton* btnDirUp;
    QPushButton* OKBtn;
    QString RootName;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString FCurrent;
    void FitColumns();
    void WidenForNames();
    void ShowFolder(const QString& folder);
};

void ShowDirectoryFiles(const std::string& title, const std::string& dir);

} // namespace sl
