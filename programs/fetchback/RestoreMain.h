#pragma once
// Fetchback's main window: the directory page (a folder, or a folder inside a zip
// archive, with a folder tree and a file list, or a whole folder, or the newest versions
// from a backup schedule) and the zip page (one archive, or an archive per folder), the
// destination, the overwrite rule, the options, the status line and Restore/Stop.
//
// The window only wires its controls to the core: a handler reads the controls into a
// TRestoreOptions record and calls TRestoreRun, which asks and reports through the
// window's host (TWindowHost). No exception leaves a handler.

#include "programs/fetchback/RestoreWindowHost.h"
#include "programs/fetchback/core/RestoreRun.h"
#include "programs/fetchback/core/RestoreSettings.h"
#include "ui/RunState.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QToolButton;
class QTreeView;
class QTreeWidget;

namespace sl {
class TShellDirDialog;
class TPasswordDialog;
class TStatusWindow;
class TFilterDialog;
class TTextFilter;
} // namespace sl

namespace fetchback {

class TDetailInfoDialog;
class TTimeCompareDialog;
class TShowFilePreview;
class TViewFolder;
class TMainForm;
class TZipPage;
class TZipPageView;

// What the window starts with: where its settings are, the documents folder, the
// command line.
struct TMainStart {
    std::string IniName;                // Fetchback.ini
    std::string UserPath;               // the documents folder
    std::vector<std::string> Arguments; // without the program
    std::string CurrentDir;             // expands relative file arguments ("" the process's)
    std::string ViewRoot;               // folder for opened files ("" the temporary one)
    std::string ProgramPath;            // the program for the file associations
};

class TMainForm : public QMainWindow {
public:
    explicit TMainForm(TMainStart start, QWidget* parent = nullptr);
    ~TMainForm() override;

    // ---- the handlers (public for the tests) ----
    void FormShow();
    void btRestoreClick();
    void btPauseClick();
    void btDestClick();
    void btLogClick();
    void btInfoClick();
    void bbHelpClick();
    void btOptionsClick();
    void btOpenClick();
    void bbFilterClick();
    void btnTimeSettingsClick();
    void btPreviewClick();
    void rbFilesClick();
    void rbDirsClick();
    void rbSchedClick();
    void ZipUnpackCBClick();
    void fShellTreeViewClick();
    void edFolderExit();
    void edFolderChange();
    void bbDirModeClick();
    void bbZipModeClick();
    void SetBakMode(int mode);
    // The zip page.
    bool LoadZipArchive(const std::string& path);
    bool SelectZipArchive(bool perFolder);
    void rbZipFileClick();
    void rbZipDirClick();
    void btReloadClick();
    void btZipOpenClick();
    void SelectAllFiles(bool select);
    // The directory page: the tree goes to path and the list shows its files. False when
    // the tree could not go to path itself (it then shows the nearest place it found).
    bool ShowDirectory(const std::string& path, bool zipAsFolders, bool forced);
    void ShowFilterText();
    void ShowCaption();

    // ---- state, for the tests ----
    bool Restoring() const { return FRun.Running() && !FRun.StopRequested(); }
    bool RunActive() const { return FRun.Running(); }
    bool RestPaused() const { return FRun.Paused(); }
    bool ZipMode() const;
    int RMode() const;
    std::string TreePath() const;
    std::vector<std::string> SelectedFiles() const;
    const std::vector<std::string>& FileList() const { return FFileList; }
    const std::string& LogName() const { return FLogName; }
    const std::string& IniName() const { return FStart.IniName; }
    sl::TTextFilter& FileFilter() { return *FFileFilter; }
    TViewFolder& ViewFolder() { return *FViewFolder; }
    const TRunSummary& LastSummary() const { return FLastSummary; }
    // The last file handed to the desktop to open.
    const std::string& LastOpened() const { return FLastOpened; }
    // Replaces QDesktopServices for the tests: gets the file, returns success.
    std::function<bool(const std::string&)> OpenWithDesktop;
    // The open dialog of the zip page (title, start folder, start name): the chosen file,
    // empty for Cancel. The tests replace it.
    std::function<std::string(const std::string&, const std::string&, const std::string&)>
        ChooseZipArchive;
    TZipPage& ZipPage() { return *FZipPage; }
    TZipPageView& ZipView() { return *FZipView; }

    // ---- controls ----
    QToolButton* bbDirMode;
    QToolButton* bbZipMode;
    QStackedWidget* pcPages;
    QWidget* tsDirectory;
    QWidget* tsZip;
    // directory page
    QComboBox* edFolder;
    QTreeView* fShellTreeView;
    QRadioButton* rbFiles;
    QRadioButton* rbDirs;
    QRadioButton* rbSched;
    QStackedWidget* pcMode;
    QTreeWidget* fShellListView;
    QPushButton* btOpen;
    QPushButton* btAllFiles;
    QPushButton* btNoFiles;
    QGroupBox* pnUnpack;
    QLabel* lbUnpack;
    QCheckBox* cbGz;
    QCheckBox* ZipUnpackCB;
    QCheckBox* cbEnc;
    QCheckBox* cbCreationTime;
    QCheckBox* cbSubDirs;
    QCheckBox* cbEmptyDirs;
    QLineEdit* edDirFilter;
    QLabel* lbDirRegEx;
    QPushButton* bbDirFilter;
    QGroupBox* gbBakCopies;
    QRadioButton* rbBakIgnore;
    QRadioButton* rbBakExclude;
    QRadioButton* rbBakUse;
    QLineEdit* edBakSuffix;
    QToolButton* bbResetSuffix;
    QDateEdit* dpBakDate;
    QToolButton* bbBakToday;
    QPushButton* btDirPreview;
    QDateEdit* dpRestoreDate;
    QToolButton* bbToday;
    QLineEdit* edSubDirMask;
    QLineEdit* edDriveID;
    QLineEdit* edSchedFilter;
    QLabel* lbSchedRegEx;
    QPushButton* bbSchedFilter;
    QPushButton* btSchedPreview;
    // zip page
    QRadioButton* rbZipFile;
    QRadioButton* rbZipDir;
    QComboBox* edZipArchive;
    QToolButton* bbArchive;
    QPushButton* btReload;
    QSplitter* VSplitter;
    QTreeWidget* tvFiles;
    QTreeView* lvFiles;
    QToolButton* bbExpand;
    QToolButton* bbCollaps;
    QPushButton* btSelAll;
    QPushButton* btSelNone;
    QPushButton* btZipOpen;
    QLabel* lbSelCount;
    // shared
    QComboBox* edDest;
    QToolButton* btDest;
    QRadioButton* rbAlways;
    QRadioButton* rbNever;
    QRadioButton* rbOlder;
    QToolButton* btnTimeSettings;
    QCheckBox* cbReadProtected;
    QCheckBox* cbArchiveBit;
    QLabel* lbFile;
    QProgressBar* pbProgress;
    QToolButton* btPause;
    QLabel* lbCount;
    QPushButton* btRestore;
    QPushButton* btLog;
    QPushButton* btOptions;
    QPushButton* bbHelp;
    QPushButton* btInfo;
    QPushButton* btQuit;

    // The lifetime dialogs.
    std::unique_ptr<sl::TShellDirDialog> ShellDirDialog;
    std::unique_ptr<sl::TPasswordDialog> PasswordDialog;
    std::unique_ptr<TDetailInfoDialog> DetailInfoDialog;
    std::unique_ptr<TTimeCompareDialog> TimeCompareDialog;
    std::unique_ptr<sl::TStatusWindow> StatusWindow;
    std::unique_ptr<sl::TFilterDialog> FilterDialog;
    std::unique_ptr<TShowFilePreview> ShowFilePreview;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TWindowHost;
    class TScheduleScan;
    TMainStart FStart;
    TRestoreSettings FSettings;
    std::unique_ptr<sl::TTextFilter> FFileFilter;
    std::unique_ptr<TViewFolder> FViewFolder;
    std::unique_ptr<QStandardItemModel> FTreeModel;
    TWindowHost FHost;
    std::unique_ptr<TZipPage> FZipPage;
    std::unique_ptr<TZipPageView> FZipView;
    std::string FLoadedArchive; // the archive field's text of the last load
    // The run that "Open" restores with: its password stays known until a restore ends.
    std::unique_ptr<TRestoreRun> FOpenRun;
    std::string FLogName;
    std::string FSource;
    std::vector<std::string> FFileList;
    bool FZipMode = false;
    int FRMode = rmDirectory;
    int FBakMode = 0;
    int FDeltaTime = 2;
    bool FDstIgnore = false;
    sl::TRunState FRun;
    bool FTreeZipFolders = true;
    bool FSplitApplied = false;
    std::string FLastOpened;
    TRunSummary FLastSummary;

    void BuildControls();
    QWidget* BuildDirectoryPage();
    QWidget* BuildZipPage();
    QWidget* BuildSharedControls();
    void FormCreate();
    void ApplySettings();
    void CollectSettings();
    void SaveSettings();
    // The controls, through the settings record, as the options of a run.
    TRestoreOptions ReadOptions();
    void SetRunning(bool running);
    void RunRestore();
    bool Confirmed(TConfirmKind kind, const std::string& text);
    // The directory page's tree.
    QStandardItem* AddTreeNode(QStandardItem* parent, const std::string& name,
                               const std::string& path);
    void FillTreeNode(QStandardItem* item);
    bool GoToPath(const std::string& path);
    void ShowFolderFiles(const std::string& path);
    void UpdateUnpackPanel();
    void AdjustColumns();
    bool OpenFile(const std::string& file);
    // A file Open restored: handed to the desktop, or the error why it cannot be.
    void OpenRestoredFile(const std::string& target);
    // A handler's body: a library exception becomes an error box.
    static void Guard(const std::function<void()>& body) { sl::GuardHandler(body); }
    std::string Caption() const;
};

} // namespace fetchback
