#pragma once
// The text and log viewer: a read-only memo with search, jumps to the next or previous
// section and error line, font and code-page choice, deleting the selection or the file,
// and printing with a page header and word wrap. One viewer is shared by a program: a
// modal one is freed after its show, a modeless one stays, and a later call while it is
// visible only loads the new file into it. Its position, size and font live in [View]
// of the main program's settings file, the printer settings in its [Printer] section.

#include "foundation/BuConsts.h"
#include "ui/BaseDlg.h"
#include "ui/ListSelectDlg.h"
#include "ui/ShowMemoLogic.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QPlainTextEdit;
class QPrinter;
class QToolButton;

namespace sl {

// The find dialog: the text, match case, whole word and the direction; "Find next"
// calls OnFind. Modeless, it stays open while the user searches on.
class TFindDialog : public TBaseDialog {
public:
    explicit TFindDialog(QWidget* parent = nullptr);
    QString FindText() const;
    void SetFindText(const QString& text);
    TFindOptions Options() const;
    void SetDown(bool down);
    std::function<void()> OnFind;

    QLineEdit* edText;
    QCheckBox* cbMatchCase;
    QCheckBox* cbWholeWord;
    QRadioButton* rbUp;
    QRadioButton* rbDown;
};

enum TShowDlgType { stShow, stModal };

// The optional tool buttons, as bits of TShowDlgButtons.
enum TShowDlgBtn : uint32_t {
    sbOpen = 1,
    sbErase = 2,
    sbPrint = 4,
    sbSearch = 8,
    sbSection = 16,
    sbError = 32,
    sbFont = 64,
    sbCodepage = 128,
};
using TShowDlgButtons = uint32_t;

// Remembers iniName as the viewer's settings file (also when empty); with both names set,
// reads the printer keys of the section into settings.
void LoadPrinterSettings(const std::string& iniName, const std::string& section,
                         TPrinterSettings& settings);

// (column, line) of the memo's caret, both 0-based.
QPoint GetMemoCaret(const QPlainTextEdit* memo);
// Searches from the selection and selects what is found; Reverse turns the direction of
// the options round. With scroll, two more lines are shown below the occurrence.
bool SearchMemo(QPlainTextEdit* memo, bool scroll, const QString& text, bool reverse,
                const TFindOptions& options);

class TShowTextDialog : public TBaseDialog {
public:
    explicit TShowTextDialog(QWidget* parent = nullptr);
    ~TShowTextDialog() override;

    void Execute(const std::string& title, const std::string& textFile, const std::string& prevCap1,
                 const std::string& nextCap1, const std::string& srchText1,
                 const std::string& prevCap2, const std::string& nextCap2,
                 const std::string& srchText2, const std::string& filter, QPoint aPos, int line,
                 TShowDlgType dlgType, TShowDlgButtons buttons, unsigned codePage);
    void Execute(const std::string& title, const std::string& textFile, const std::string& prevCap1,
                 const std::string& nextCap1, const std::string& srchText1,
                 const std::string& prevCap2, const std::string& nextCap2,
                 const std::string& srchText2, const std::string& filter, QPoint aPos, int line,
                 TShowDlgType dlgType, TShowDlgButtons buttons, const TPrinterSettings& prtSettings,
                 unsigned codePage);

    void LoadViewSettings(const std::string& iniName);
    // Reloads the file while the viewer is visible.
    void ReloadText();

    // Prints the lines first..last (0-based, inclusive) on a printer set up by the caller.
    void PrintLines(QPrinter& printer, int first, int last);

    // The controls, for the tests.
    QWidget* pnTop;
    QToolButton* OpenBtn;
    QToolButton* UpdateBtn;
    QToolButton* FontBtn;
    QToolButton* EncBtn;
    QToolButton* PrintBtn;
    QToolButton* DeleteBtn;
    QToolButton* SearchBtn;
    QToolButton* PrevSectBtn;
    QToolButton* NextSectBtn;
    QToolButton* PrevErrBtn;
    QToolButton* NextErrBtn;
    QToolButton* EndeBtn;
    QPlainTextEdit* Memo;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;
    TFindDialog* FindDialog;
    TListSelectDialog* ListSelectDialog;

    TPrinterSettings PrinterSettings;
    std::string TextName;
    unsigned CodePage() const { return FCodePage; }
    const TViewerText& Format() const { return FFormat; }
    TShowDlgType DlgType() const { return FDlgType; }

    // Handlers, callable from the tests as the buttons call them.
    void SectionJump(bool next);
    void ErrorJump(bool next);
    void FindNext(bool reverse);
    void DeleteBtnClick();
    void DeleteSelection();
    void SetCodePage(unsigned codePage);
    void ShowText(const std::string& name);
    void MemoChange();

protected:
    void FormShow() override;
    bool FormKeyDown(QKeyEvent* key) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::string FIniName;
    QString FTitle;
    QString FFilter;
    QString SectText;
    QString ErrText;
    int LPos = 1;
    bool PosFromIni = false;
    TShowDlgType FDlgType = stShow;
    int LWidth = 845;
    unsigned FCodePage = 0;
    std::vector<TListItem> CodePageList;
    TViewerText FFormat;

    bool LoadText(const std::string& name);
    void LayoutButtons(TShowDlgButtons buttons);
    void Jump(const QString& prefix, bool next, const char* notFound, bool section);
    bool SaveText();
    void PrintBtnClick();
    void OpenBtnClick();
    void FontBtnClick();
    void EncBtnClick();
    void SearchBtnClick();
    void WriteViewSettings();
};

// The shared viewer, or null.
TShowTextDialog* ShowTextDialog();
// Frees the shared viewer (its [View] keys are written).
void FreeShowTextDialog();

void ShowTextFileEx(const std::string& title, const std::string& textFile,
                    const std::string& prevCap1, const std::string& nextCap1,
                    const std::string& srchText1, const std::string& prevCap2,
                    const std::string& nextCap2, const std::string& srchText2,
                    const std::string& filter, QPoint aPos, int line, TShowDlgType dlgType,
                    TShowDlgButtons buttons, const TPrinterSettings& prtSettings,
                    unsigned codePage = 0);
void ShowTextFile(const std::string& title, const std::string& textFile, QPoint aPos,
                  TShowDlgType dlgType, TShowDlgButtons buttons,
                  const TPrinterSettings& prtSettings, bool atEnd, unsigned codePage = 0);

} // namespace sl
