#pragma once
// The programs' folder chooser: a folder tree under four roots (Desktop, Documents,
// Computer with the root folder, the home folder and the mounted volumes, Network with
// the network mounts), an optional list of the selected folder's files, a combo box with
// the last 15 folders chosen, the volume's free space, and commands to go up, go home,
// make a folder and delete one (for good or to the Trash). One dialog is shared by a
// program; its history, position, size, panel widths and the file-view choice live in
// the settings section the program names with InitDirectoryDialog.

#include "ui/ArchiveFolders.h"
#include "ui/BaseDlg.h"
#include "ui/ShellDirDlgLogic.h"

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace sl {

class TShellDirDialog : public TBaseDialog {
public:
    explicit TShellDirDialog(QWidget* parent = nullptr);
    ~TShellDirDialog() override;

    // Shows the dialog modally; on OK, Dir receives the chosen folder with a trailing "/"
    // and the result is true. Dir in: the start folder (HomeDir when empty).
    bool Execute(const std::string& title, bool hidden, bool fileView, bool zipAsFiles,
                 const std::string& homeDir, std::string& dir);
    // Everything Execute does before the modal loop; for the tests and pictures.
    void Prepare(const std::string& title, bool hidden, bool fileView, bool zipAsFiles,
                 const std::string& homeDir, const std::string& dir);
    // The chosen folder after OK, with a trailing "/".
    std::string ResultDir() const;

    void LoadFromIni(const std::string& iniName, const std::string& section);
    void ResetPosition();
    void SetArchiveProvider(std::shared_ptr<const TArchiveFolderProvider> provider);

    TShellDirLogic& Logic() { return FLogic; }

    // Commands, as the buttons, keys and menu call them.
    void GoToDirectory(const std::string& path);
    void SetRootButton(TDirRoot root);
    void UpClick();
    void HomeClick();
    void NewFolderClick();
    void DeleteFolderClick();
    void DeleteFolder(TShellDirLogic::TDeleteMode mode);
    void Refresh();
    void SetFileView(bool show);
    void OkClick();
    // Ends the dialog; its settings section is rewritten.
    void done(int result) override;

    // The controls, for the tests.
    QToolButton* spbDesktop;
    QToolButton* spbMyFiles;
    QToolButton* spbComputer;
    QToolButton* spbNetwork;
    QTreeWidget* ShellTreeView;
    QTreeWidget* ShellListView;
    QCheckBox* cbxFiles;
    QToolButton* spbHome;
    QToolButton* spbUp;
    QToolButton* spbNew;
    QComboBox* cbxSelectedDir;
    QLabel* laVolHint;
    QPushButton* btbOK;
    QPushButton* btbCancel;
    QWidget* PanelLeft;
    QWidget* PanelRight;
    QSplitter* Splitter;
    QMenu* PopupMenu;

protected:
    void FormShow() override;
    bool FormKeyDown(QKeyEvent* key) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TShellDirLogic FLogic;
    bool FFileViewOffered = false;
    bool FFilling = false;
    bool FTyping = false;

    void FillTree();
    void FillChildren(QTreeWidgetItem* item);
    QTreeWidgetItem* SelectInTree(const std::string& path);
    void TreeChanged();
    void FillFileList();
    // Makes room for the file list's columns, from the tree's spare width and then from
    // the screen, so that the last column does not end under the list's frame.
    void FitFileColumns();
    void ShowSelection(bool setText);
    void UpdateHistoryCombo();
    void ComboEdited(const QString& text);
    void WriteDirSettings();
};

// Where the shared dialog keeps its settings; takes effect when it is first created.
void InitDirectoryDialog(const std::string& iniName, const std::string& section);
// The provider the shared dialog asks to show archives as folders (none: archives are
// files).
void SetDirectoryArchiveProvider(std::shared_ptr<const TArchiveFolderProvider> provider);
// The shared dialog, or null before the first use.
TShellDirDialog* ShellDirDialog();
// Frees the shared dialog.
void FreeShellDirDialog();

bool SelectDirectoryEx(const std::string& title, bool hidden, bool fileView, bool zipAsFiles,
                       const std::string& homeDir, std::string& dir);
bool SelectDirectory(const std::string& title, bool hidden, bool fileView,
                     const std::string& homeDir, std::string& dir);

} // namespace sl
