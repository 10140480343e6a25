#pragma once
// Quillsafe's main window "Backup and restore Thunderbird mail data": the profile, the
// backup folder and the task options, and the buttons for backup, restore, move,
// scheduled task and desktop shortcut. The window wires its controls to the core
// (TTbCore) and is the core's host: its questions are the window's dialogs.

#include "programs/quillsafe/core/TbCore.h"
#include "ui/RunState.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace sl {
class TmMailer;
class TTaskScheduleDialog;
class TWinTaskScheduler;
} // namespace sl

namespace quillsafe {

class TSelectProfileDialog;

class TMainForm : public QWidget, public ITbHost {
public:
    // Reads the settings and the command line (the core's creation).
    explicit TMainForm(const std::vector<std::string>& arguments, QWidget* parent = nullptr);
    ~TMainForm() override;

    TTbCore Core;

    // The interactive start: environment, backup folder and profile; false when the
    // window must close.
    bool FormShow();
    // The profile's fields, the options and the exclusion lists from the core.
    void ShowProfile();
    void ShowOptions();
    // The controls into the core's record.
    void ReadControls();

    // ---- handlers ----
    void bbBackupClick();
    void bbRestoreClick();
    void bbMoveClick();
    void bbProfileClick();
    // The installation chosen in the list: its profiles, and one of them.
    void cbThunderbirdChange();
    void FillInstallations();
    void btDestClick();
    void btnVolumeClick();
    void btnPlaceholderClick();
    void bbShowFilesClick();
    void bbWinTaskClick();
    void bbBackupShortcutClick();
    void bbShowLogClick();
    void bbInfoClick();
    void bbQuitClick();
    void gbEncryptClick();
    void cbFixPwdClick();
    void btnCryptPasswordClick();
    void cbSyncClick();
    void cbxStatusChange();
    void bbEditFilesClick();
    void bbEditTypesClick();
    void cbMailClick();
    void MailBtnClick();

    // ---- ITbHost ----
    void ReportError(const std::string& text) override;
    void Information(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    TChoiceAnswer Choose(const TChoice& choice) override;
    bool BrowseFolder(const std::string& title, const std::string& start, const std::string& home,
                      std::string& folder) override;
    bool ChooseProfile(const TProfileList& list, std::string& name) override;
    void Pump() override;

    // The profile selection, kept for the program's lifetime.
    TSelectProfileDialog* SelectProfileDialog();

    // ---- controls ----
    QLabel* lbProgram;
    QLabel* lbThunderbird;
    QComboBox* cbThunderbird; // the client's installations; data: the folder
    QGroupBox* gbBackup;
    QLineEdit* edProfile;
    QPushButton* bbProfile;
    QLineEdit* edMailDir;
    QLineEdit* leBackupDir;
    QToolButton* btDest;
    QToolButton* btnVolume;
    QToolButton* btnPlaceholder;
    QToolButton* bbShowFiles;
    QTabWidget* pcOptions;
    QCheckBox* cbCalendar;
    QCheckBox* cbNoCompress;
    QGroupBox* gbEncrypt;
    QCheckBox* cbFixPwd;
    QPushButton* btnCryptPassword;
    QCheckBox* cbSync;
    QCheckBox* cbRecycler;
    QCheckBox* cbMail;
    QPushButton* bbMail;
    QComboBox* cbxLog;
    QComboBox* cbxStatus;
    QLabel* lbWait;
    QSpinBox* seWait;
    QCheckBox* cbOnTop;
    QListWidget* lbExcludedFiles;
    QListWidget* lbExcludedTypes;
    QPushButton* bbEditFiles;
    QPushButton* bbEditTypes;
    QPushButton* bbBackup;
    QPushButton* bbRestore;
    QPushButton* bbMove;
    QPushButton* bbWinTask;
    QPushButton* bbBackupShortcut;
    QPushButton* bbShowLog;
    QPushButton* bbInfo;
    QPushButton* bbHelp;
    QPushButton* bbQuit;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<TSelectProfileDialog> FSelectProfile;
    std::unique_ptr<sl::TWinTaskScheduler> FScheduler;
    std::unique_ptr<sl::TTaskScheduleDialog> FTaskDialog;
    // The sender of the mail dialog's test send.
    std::unique_ptr<sl::TmMailer> mMailer;
    bool FFilling = false;
    // A backup, restore or move goes on: the inputs are off and the window stays open.
    sl::TRunState FRun;
    QPoint ErrorPos() const;
    // Runs a backup, restore or move with the inputs off; an error it throws becomes an
    // error box instead of leaving the handler.
    void RunBusy(const std::function<void()>& run);
    void EditList(QListWidget* list, std::string& text, const std::string& label);
    void FillList(QListWidget* list, const std::string& text);
    bool PrepareTaskFile();
    // The mail dialog over the task's mail record; the box follows the mode it leaves,
    // which is `before` again on Cancel.
    void EditMail(TMailMode before);
};

} // namespace quillsafe
