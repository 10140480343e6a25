/*
 * Runs the main window of the mail backup: it shows the state held in Core, writes the user's
 * changes back and starts backups, restores and moves. Core holds the task and is given the window
 * as its host for messages, questions and folder choices. ShowProfile and ShowOptions copy Core
 * into the widgets, and ReadControls copies the options back before a backup, a restore or a save.
 * Some handlers also write to Core at once and set Changed, which Quit looks at. FormShow settles
 * destination and profile at the start, and long runs go through RunBusy, which locks the inputs.
 */
#include "programs/quillsafe/TbMain.h"

#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/SlUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "platform/UserDirs.h"
#include "programs/quillsafe/SelectProfileDlg.h"
#include "services/DesktopShortcut.h"
#include "services/WinTask.h"
#include "services/dialogs/BuMailDlg.h"
#include "services/dialogs/DesktopIconDlg.h"
#include "services/dialogs/TaskSchedDlg.h"
#include "services/mMailer10.h"
#include "ui/MemoDlg.h"
#include "ui/NewPwdDlg.h"
#include "ui/PhDlg.h"
#include "ui/QtText.h"
#include "ui/SelectDlg.h"
#include "ui/ShellDirDlg.h"
#include "ui/ShowFilesDlg.h"
#include "ui/ShowMemo.h"
#include "ui/ShowMessageDlg.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace quillsafe {

namespace {

using sl::Q;
using sl::QTr;
using sl::S;

QPushButton* Button(const char* text, QWidget* parent) {
    return new QPushButton(QTr(text), parent);
}

// Empty parts are dropped, so "a,,b," gives just a and b, and an empty text gives an empty list
// instead of one blank entry.
std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> items;
    for (const std::string_view part : sl::SplitText(text, ','))
        if (!part.empty())
            items.emplace_back(part);
    return items;
}

} // namespace

// Core gets a reference to the window before a single widget exists, so its own constructor must
// not call back into the host methods. Core.Create, which does the real set-up, runs below once
// the widgets are built and connected and the settings folder is chosen; the controls are filled
// from Core after that.
TMainForm::TMainForm(const std::vector<std::string>& arguments, QWidget* parent)
    : QWidget(parent), Core(*this) {
    setWindowTitle(QTr("Backup and restore Thunderbird mail data"));
    auto* main = new QVBoxLayout(this);

    // Top panel: the program and the mail client's folder.
    lbProgram = new QLabel(this);
    lbThunderbird = new QLabel(QTr("Thunderbird folder:"), this);
    cbThunderbird = new QComboBox(this);
    cbThunderbird->setToolTip(QTr("The Thunderbird installation whose profiles are shown"));
    cbThunderbird->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lbThunderbird->setBuddy(cbThunderbird);
    main->addWidget(lbProgram);
    auto* installation = new QHBoxLayout();
    installation->addWidget(lbThunderbird);
    installation->addWidget(cbThunderbird, 1);
    main->addLayout(installation);

    gbBackup = new QGroupBox(QTr("Backup of Thunderbird mail data"), this);
    auto* grid = new QGridLayout(gbBackup);
    edProfile = new QLineEdit(gbBackup);
    edProfile->setReadOnly(true);
    bbProfile = Button("Select profile", gbBackup);
    edMailDir = new QLineEdit(gbBackup);
    edMailDir->setReadOnly(true);
    leBackupDir = new QLineEdit(gbBackup);
    btDest = new QToolButton(gbBackup);
    btDest->setText("...");
    btDest->setToolTip(QTr("Select destination directory"));
    btnVolume = new QToolButton(gbBackup);
    btnVolume->setText(QTr("Volume"));
    btnVolume->setToolTip(QTr("Switch between drive path and volume name"));
    btnPlaceholder = new QToolButton(gbBackup);
    btnPlaceholder->setText("%");
    btnPlaceholder->setToolTip(QTr("Insert placeholder for date and time"));
    bbShowFiles = new QToolButton(gbBackup);
    bbShowFiles->setText("...");
    bbShowFiles->setToolTip(QTr("Show files of the mail folder"));
    auto* lbProfile = new QLabel(QTr("Thunderbird mail profile:"), gbBackup);
    auto* lbMailDir = new QLabel(QTr("Mail folder:"), gbBackup);
    auto* lbDest = new QLabel(QTr("Backup directory:"), gbBackup);
    lbProfile->setBuddy(edProfile);
    lbMailDir->setBuddy(edMailDir);
    lbDest->setBuddy(leBackupDir);
    grid->addWidget(lbProfile, 0, 0);
    grid->addWidget(edProfile, 0, 1);
    grid->addWidget(bbProfile, 0, 2);
    grid->addWidget(lbMailDir, 1, 0);
    grid->addWidget(edMailDir, 1, 1);
    grid->addWidget(bbShowFiles, 1, 2, Qt::AlignLeft);
    grid->addWidget(lbDest, 2, 0);
    grid->addWidget(leBackupDir, 2, 1);
    auto* destButtons = new QHBoxLayout();
    destButtons->addWidget(btDest);
    destButtons->addWidget(btnVolume);
    destButtons->addWidget(btnPlaceholder);
    destButtons->addStretch(1);
    grid->addLayout(destButtons, 2, 2);
    grid->setColumnStretch(1, 1);
    main->addWidget(gbBackup);

    // The task options, on two pages.
    pcOptions = new QTabWidget(this);
    auto* options = new QWidget(pcOptions);
    auto* optionsGrid = new QGridLayout(options);
    cbCalendar = new QCheckBox(QTr("Include calendar data"), options);
    cbNoCompress = new QCheckBox(QTr("No compression"), options);
    cbSync = new QCheckBox(QTr("Synchronize backup directory"), options);
    cbRecycler = new QCheckBox(QTr("Use Recycle Bin"), options);
    cbMail = new QCheckBox(QTr("Send mail after backup"), options);
    cbMail->setToolTip(QTr("Uses the mail settings of the task file"));
    bbMail = Button("Mail settings...", options);
    bbMail->setToolTip(QTr("Edit the mail settings of the task file"));
    gbEncrypt = new QGroupBox(QTr("Encrypt files"), options);
    // The box in the title is the encryption switch itself. Qt greys the contents while it is off;
    // with it on, the password button still depends on cbFixPwd, which the handlers below take
    // care of.
    gbEncrypt->setCheckable(true);
    auto* encrypt = new QHBoxLayout(gbEncrypt);
    cbFixPwd = new QCheckBox(QTr("Use fixed password"), gbEncrypt);
    btnCryptPassword = Button("Password...", gbEncrypt);
    encrypt->addWidget(cbFixPwd);
    encrypt->addWidget(btnCryptPassword);
    encrypt->addStretch(1);
    auto* form = new QFormLayout();
    cbxLog = new QComboBox(options);
    // The position in this list is what Core.LogChoice holds, as that in the status list is
    // Core.StatusMode. Inserting or reordering entries would change the meaning of stored values,
    // and StatusHasWait works on the same index.
    cbxLog->addItems({QTr("Short"), QTr("Long")});
    cbxStatus = new QComboBox(options);
    cbxStatus->addItems({QTr("Wait for prompt"), QTr("Close automatically"), QTr("Not visible"),
                         QTr("Wait only on error"), QTr("Not visible except on errors")});
    seWait = new QSpinBox(options);
    // A spin box clamps what it is given: a WaitTime of 0 is shown as 1, and the next ReadControls
    // puts that 1 into Core.
    seWait->setRange(1, 99);
    seWait->setSuffix(" s");
    lbWait = new QLabel(QTr("Status display time:"), options);
    lbWait->setBuddy(seWait);
    cbOnTop = new QCheckBox(QTr("Show always on top"), options);
    form->addRow(QTr("Log file:"), cbxLog);
    form->addRow(QTr("Status window:"), cbxStatus);
    form->addRow(lbWait, seWait);
    form->addRow(QString(), cbOnTop);
    optionsGrid->addWidget(cbCalendar, 0, 0);
    optionsGrid->addWidget(cbNoCompress, 1, 0);
    optionsGrid->addWidget(cbSync, 2, 0);
    optionsGrid->addWidget(cbRecycler, 3, 0);
    auto* mail = new QHBoxLayout();
    mail->addWidget(cbMail);
    mail->addWidget(bbMail);
    mail->addStretch(1);
    optionsGrid->addLayout(mail, 4, 0);
    optionsGrid->addWidget(gbEncrypt, 5, 0);
    // The form spans the six rows 0 to 5 beside the boxes. The empty row 6 takes the spare height,
    // so the rows above stay together when the window grows.
    optionsGrid->addLayout(form, 0, 1, 6, 1, Qt::AlignTop);
    optionsGrid->setColumnStretch(1, 1);
    optionsGrid->setRowStretch(6, 1);
    pcOptions->addTab(options, QTr("Options"));

    auto* exclusions = new QWidget(pcOptions);
    auto* exclGrid = new QGridLayout(exclusions);
    lbExcludedFiles = new QListWidget(exclusions);
    lbExcludedTypes = new QListWidget(exclusions);
    bbEditFiles = Button("Edit...", exclusions);
    bbEditTypes = Button("Edit...", exclusions);
    exclGrid->addWidget(new QLabel(QTr("Excluded files:"), exclusions), 0, 0);
    exclGrid->addWidget(new QLabel(QTr("Excluded file types:"), exclusions), 0, 1);
    exclGrid->addWidget(lbExcludedFiles, 1, 0);
    exclGrid->addWidget(lbExcludedTypes, 1, 1);
    exclGrid->addWidget(bbEditFiles, 2, 0, Qt::AlignLeft);
    exclGrid->addWidget(bbEditTypes, 2, 1, Qt::AlignLeft);
    pcOptions->addTab(exclusions, QTr("Exclusions"));
    main->addWidget(pcOptions, 1);

    // The actions.
    auto* actions = new QGridLayout();
    bbBackup = Button("Backup", this);
    bbRestore = Button("Restore", this);
    bbMove = Button("Move mail data", this);
    bbWinTask = Button("Scheduled task", this);
    bbBackupShortcut = Button("Desktop shortcut", this);
    bbShowLog = Button("Show log", this);
    bbInfo = Button("Info", this);
    bbHelp = Button("Help", this);
    bbQuit = Button("Quit", this);
    bbBackup->setDefault(true);
    const QPushButton* const row1[] = {bbBackup, bbRestore, bbMove, bbWinTask, bbBackupShortcut};
    const QPushButton* const row2[] = {bbShowLog, bbInfo, bbHelp, bbQuit};
    for (int i = 0; i < 5; ++i)
        actions->addWidget(const_cast<QPushButton*>(row1[i]), 0, i);
    // Column i + 1 leaves the first cell of the second row empty, so its four buttons stand below
    // Restore, Move mail data, Scheduled task and Desktop shortcut.
    for (int i = 0; i < 4; ++i)
        actions->addWidget(const_cast<QPushButton*>(row2[i]), 1, i + 1);
    main->addLayout(actions);

    connect(bbBackup, &QPushButton::clicked, this, [this] { bbBackupClick(); });
    connect(bbRestore, &QPushButton::clicked, this, [this] { bbRestoreClick(); });
    connect(bbMove, &QPushButton::clicked, this, [this] { bbMoveClick(); });
    connect(bbProfile, &QPushButton::clicked, this, [this] { bbProfileClick(); });
    connect(btDest, &QToolButton::clicked, this, [this] { btDestClick(); });
    connect(btnVolume, &QToolButton::clicked, this, [this] { btnVolumeClick(); });
    connect(btnPlaceholder, &QToolButton::clicked, this, [this] { btnPlaceholderClick(); });
    connect(bbShowFiles, &QToolButton::clicked, this, [this] { bbShowFilesClick(); });
    connect(bbWinTask, &QPushButton::clicked, this, [this] { bbWinTaskClick(); });
    connect(bbBackupShortcut, &QPushButton::clicked, this, [this] { bbBackupShortcutClick(); });
    connect(bbShowLog, &QPushButton::clicked, this, [this] { bbShowLogClick(); });
    connect(bbInfo, &QPushButton::clicked, this, [this] { bbInfoClick(); });
    connect(bbHelp, &QPushButton::clicked, this, [] { sl::ShowHelp("sl-quillsafe.html"); });
    connect(bbQuit, &QPushButton::clicked, this, [this] { bbQuitClick(); });
    // The clicked signal comes from a click, not from setChecked. ShowOptions can therefore set
    // these boxes without running their handlers, and a handler that changes another box does not
    // set off a chain.
    connect(gbEncrypt, &QGroupBox::clicked, this, [this] { gbEncryptClick(); });
    connect(cbFixPwd, &QCheckBox::clicked, this, [this] { cbFixPwdClick(); });
    connect(btnCryptPassword, &QPushButton::clicked, this, [this] { btnCryptPasswordClick(); });
    connect(cbSync, &QCheckBox::clicked, this, [this] { cbSyncClick(); });
    // Unlike clicked, currentIndexChanged is also raised when code sets the index, so this handler
    // runs while ShowOptions fills the controls as well.
    connect(cbxStatus, &QComboBox::currentIndexChanged, this, [this] { cbxStatusChange(); });
    connect(bbEditFiles, &QPushButton::clicked, this, [this] { bbEditFilesClick(); });
    connect(bbEditTypes, &QPushButton::clicked, this, [this] { bbEditTypesClick(); });
    connect(cbMail, &QCheckBox::clicked, this, [this] { cbMailClick(); });
    connect(bbMail, &QPushButton::clicked, this, [this] { MailBtnClick(); });
    // The textEdited signal is raised by typing but not by setText. Handlers that put a path into
    // the field themselves must therefore update DestDir, RealDir and Changed on their own.
    connect(leBackupDir, &QLineEdit::textEdited, this, [this](const QString& text) {
        Core.DestDir = S(text);
        Core.RealDir = sl::ExpandVolumePath(Core.DestDir, false);
        Core.Changed = true;
    });
    // No other control depends on these four boxes, so a click just marks the task as changed;
    // their values reach Core with the next ReadControls.
    for (QCheckBox* box : {cbCalendar, cbNoCompress, cbRecycler, cbOnTop})
        connect(box, &QCheckBox::clicked, this, [this] { Core.Changed = true; });

    // The settings folder as every main window chooses it at creation.
    sl::PrgName = ProgramName;
    // Program information that was set before the window was created is kept; the name and version
    // here are used only when there is none.
    if (sl::ProgramVersion.InternalName.empty())
        sl::InitProgramInfo(ProgramName, "6.0", "");
    sl::InitSettingsDir(false, true);
    Core.Create(arguments);
    // Quillsafe's runs have no stop or pause: while one goes on, only its inputs are off.
    FRun.Setup(nullptr, nullptr,
               {cbThunderbird, gbBackup, pcOptions, bbBackup, bbRestore, bbMove, bbWinTask,
                bbBackupShortcut, bbQuit},
               {});
    mMailer = std::make_unique<sl::TmMailer>(sl::PrgPath, "stowlineroot.pem", "stowline.crt",
                                             "stowline.key", "GlintMarshWolf");
    mMailer->SetContentType(sl::TContentType::ctUtf8);
    lbProgram->setText(Q(sl::ProgramTitle(3) + "\n" + sl::UserNameInfo()));
    FillInstallations();
    // The activated signal is raised by the user's choice and not by code, so FillInstallations
    // can clear and refill the box without switching the installation.
    connect(cbThunderbird, &QComboBox::activated, this, [this] { cbThunderbirdChange(); });
    leBackupDir->setText(Q(Core.DestDir));
    // A negative coordinate leaves the placing to the window system. Both values have to be
    // usable: with Top 50 and Left -1 the window is not moved.
    if (Core.Top >= 0 && Core.Left >= 0)
        move(Core.Left, Core.Top);
    ShowOptions();
}

TMainForm::~TMainForm() = default;

QPoint TMainForm::ErrorPos() const {
    // 20 pixels right of and 5 above the bottom-left corner of the top panel.
    return mapToGlobal(QPoint(gbBackup->x() + 20, gbBackup->y() - 5));
}

// The dialog is made at its first use and then kept. It is a child of the window and also owned by
// the smart pointer; members are destroyed before the QWidget base, so it is gone by the time the
// base deletes its remaining children.
TSelectProfileDialog* TMainForm::SelectProfileDialog() {
    if (!FSelectProfile)
        FSelectProfile = std::make_unique<TSelectProfileDialog>(this);
    return FSelectProfile.get();
}

// ---- host ---------------------------------------------------------------------------------

void TMainForm::ReportError(const std::string& text) {
    // A window that is not shown has no useful position for the message, so the dialog is then
    // placed without one and the program's name goes in front to tell where the error comes from.
    if (isVisible())
        sl::ErrorDialogAt(ErrorPos(), text);
    else
        sl::ErrorDialog(std::string(ProgramName) + "\r\n" + text);
}

void TMainForm::Information(const std::string& text) {
    sl::InfoDialogAt(ErrorPos(), text);
}

bool TMainForm::Confirm(const std::string& text) {
    return sl::ConfirmDialogAt(ErrorPos(), text);
}

TChoiceAnswer TMainForm::Choose(const TChoice& choice) {
    sl::TButtonArray buttons = choice.Buttons;
    // The focused button and the check box travel in one number: Focus 1 with a ticked box is 1 +
    // SelectOptionBit. The answer is taken apart the same way, its low byte giving the button, so
    // the bit must lie above that byte. A negative result leaves the answer at its default values.
    const int pre = choice.Focus + (choice.Checked ? sl::SelectOptionBit : 0);
    const int result = sl::ExecuteSelectDialog(choice.Title, choice.Text, sl::mtConfirmation, 0,
                                               buttons, choice.CheckText, 0, pre, sl::_("Cancel"));
    TChoiceAnswer answer;
    if (result >= 0) {
        answer.Button = result & 0xFF;
        answer.Checked = (result & sl::SelectOptionBit) != 0;
    }
    return answer;
}

bool TMainForm::BrowseFolder(const std::string& title, const std::string& start,
                             const std::string& home, std::string& folder) {
    // The dialog works on a copy, so the caller's folder stays as it was when the choice is
    // cancelled.
    std::string dir = start;
    if (!sl::SelectDirectoryEx(title, false, false, false, home, dir))
        return false;
    folder = dir;
    return true;
}

bool TMainForm::ChooseProfile(const TProfileList& list, std::string& name) {
    // The cast is needed because the dialog takes a list that is not const, while the host
    // interface passes a const one. Anything the dialog changed in the list would change the
    // caller's.
    return SelectProfileDialog()->Execute(ErrorPos(), const_cast<TProfileList&>(list), name);
}

// Waiting events are handled in the middle of whatever called this, so a click or a close can
// arrive during a run. The inputs locked by RunBusy and the check in closeEvent keep such events
// from starting a second run or ending the window under the first.
void TMainForm::Pump() {
    QApplication::processEvents();
}

// ---- showing the state -----------------------------------------------------------------

void TMainForm::FillList(QListWidget* list, const std::string& text) {
    list->clear();
    for (const std::string& item : SplitComma(text))
        list->addItem(Q(item));
}

void TMainForm::ShowProfile() {
    edProfile->setText(Q(Core.DisplayName()));
    edMailDir->setText(Q(Core.PathName()));
    edMailDir->setToolTip(Q(Core.MailDir));
}

void TMainForm::ShowOptions() {
    FFilling = true;
    cbCalendar->setChecked(Core.IncludeCalendar);
    cbNoCompress->setChecked(Core.NoCompression);
    gbEncrypt->setChecked(Core.EncryptFiles);
    cbFixPwd->setChecked(Core.FixPassword);
    cbFixPwd->setEnabled(Core.EncryptFiles);
    // The password button needs both conditions, as a password can be set only for encryption with
    // a fixed one. gbEncryptClick and cbFixPwdClick must keep to the same rule.
    btnCryptPassword->setEnabled(Core.EncryptFiles && Core.FixPassword);
    cbSync->setChecked(Core.SyncBackup);
    cbRecycler->setChecked(Core.UseRecycler);
    cbRecycler->setEnabled(Core.SyncBackup);
    cbMail->setChecked(Core.MailMode != mmNone);
    cbxLog->setCurrentIndex(Core.LogChoice);
    cbxStatus->setCurrentIndex(Core.StatusMode);
    seWait->setValue(Core.WaitTime);
    cbOnTop->setChecked(Core.OnTop);
    FillList(lbExcludedFiles, Core.ExcludedFiles);
    FillList(lbExcludedTypes, Core.ExcludedTypes);
    FFilling = false;
    cbxStatusChange();
}

// Takes the widgets' values over into Core, overwriting what is there. A handler that changes one
// of these options in Core alone has to update its widget too, or the next call here undoes the
// change.
void TMainForm::ReadControls() {
    Core.IncludeCalendar = cbCalendar->isChecked();
    Core.NoCompression = cbNoCompress->isChecked();
    Core.EncryptFiles = gbEncrypt->isChecked();
    Core.FixPassword = cbFixPwd->isChecked();
    Core.SyncBackup = cbSync->isChecked();
    Core.SyncMode = Core.SyncBackup ? 1 : 0;
    // The Recycle Bin option counts only together with synchronizing, so a tick left in the box
    // cannot reach Core while cbSync is off.
    Core.UseRecycler = Core.SyncBackup && cbRecycler->isChecked();
    // The box knows just on and off, while MailMode has more values. A ticked box therefore keeps
    // the mode chosen in the mail dialog, and mmAlways is put in only when the mode was mmNone.
    if (!cbMail->isChecked())
        Core.MailMode = mmNone;
    else if (Core.MailMode == mmNone)
        Core.MailMode = mmAlways;
    Core.LogChoice = cbxLog->currentIndex();
    Core.StatusMode = cbxStatus->currentIndex();
    Core.WaitTime = seWait->value();
    Core.OnTop = cbOnTop->isChecked();
    Core.DestDir = S(leBackupDir->text());
    Core.RealDir = sl::ExpandVolumePath(Core.DestDir, false);
}

// The inputs are released only after GuardHandler has returned. An exception that got past it
// would skip the last line and leave the window locked, with closeEvent still refusing to close.
void TMainForm::RunBusy(const std::function<void()>& run) {
    FRun.SetRunning(true);
    sl::GuardHandler(run);
    FRun.SetRunning(false);
}

// ---- start ------------------------------------------------------------------------------

bool TMainForm::FormShow() {
    // Settles what the window cannot work without, in this order: the environment, a destination,
    // a profile. False means that the check failed or the user cancelled one of the choices. The
    // profile is loaded and shown only after its name is settled.
    sl::InitDirectoryDialog(Core.IniName, "Directories");
    if (!Core.CheckEnvironment())
        return false;
    if (Core.DestDir.empty()) {
        std::string dir;
        if (!BrowseFolder(sl::_("Select destination directory"), Core.UserPath, "", dir))
            return false;
        // The browsed folder is already a real path, so both fields get the same value. Text typed
        // into the field goes through ExpandVolumePath instead.
        Core.DestDir = Core.RealDir = sl::RemoveTrailingChar(dir, '/');
    }
    leBackupDir->setText(Q(Core.DestDir));
    // A stored name may belong to a profile that is no longer in the list, so it is checked as
    // well as an empty one. The choice works on a copy, and Core.MailProfile changes only when it
    // succeeds.
    if (Core.MailProfile.empty() || Core.ProfileList.NotInList(Core.MailProfile)) {
        std::string name = Core.MailProfile;
        if (!Core.SelectMailProfile(name))
            return false;
        Core.MailProfile = name;
    }
    Core.UseProfile(Core.MailProfile);
    ShowProfile();
    pcOptions->setCurrentIndex(0);
    ShowOptions();
    return true;
}

// ---- handlers -----------------------------------------------------------------------------

void TMainForm::bbBackupClick() {
    // Core runs the backup from its own fields, so the widgets have to be read first; otherwise
    // options changed since the last reading would not take part.
    ReadControls();
    RunBusy([this] { Core.StartBackup(Core.BuTaskName, false); });
}

void TMainForm::bbRestoreClick() {
    ReadControls();
    RunBusy([this] { Core.Restore(); });
    // The fields are filled from Core again, so that they agree with it whatever the run did to
    // the profile.
    ShowProfile();
}

void TMainForm::bbMoveClick() {
    RunBusy([this] { Core.MoveMailData(); });
    ShowProfile();
}

void TMainForm::FillInstallations() {
    cbThunderbird->clear();
    for (const TThunderbirdInstallation& installation : Core.Installations()) {
        const std::string kind =
            installation.Kind == "Configured" ? sl::_("Configured") : installation.Kind;
        // The folder is also stored as the item's data, because the visible text has the kind in
        // front, partly translated. cbThunderbirdChange reads the data and does not have to take
        // the text apart.
        cbThunderbird->addItem(Q(kind + ": " + installation.Folder), Q(installation.Folder));
        if (sl::SamePath(installation.Folder, Core.TbApp))
            cbThunderbird->setCurrentIndex(cbThunderbird->count() - 1);
    }
}

void TMainForm::cbThunderbirdChange() {
    const std::string folder = S(cbThunderbird->currentData().toString());
    if (folder.empty() || sl::SamePath(folder, Core.TbApp))
        return;
    // The switch is a trial until a profile is chosen. Core has to change to the new folder first,
    // since the profiles offered must be those of that installation, and the old folder is kept
    // for the way back.
    const std::string previous = Core.TbApp;
    if (Core.UseThunderbirdDir(folder)) {
        // A profile of this installation, the one of the same name preselected.
        std::string name = Core.ProfileList.IsInList(Core.MailProfile) ? Core.MailProfile : "";
        if (Core.SelectMailProfile(name)) {
            // The folder is remembered only here, after a profile was chosen, so a cancelled
            // choice is not kept for later.
            Core.RememberThunderbirdDir();
            Core.UseProfile(name);
            ShowProfile();
            ShowOptions();
            FillInstallations();
            return;
        }
        // Cancelling the choice of a profile takes Core back to the former installation.
        Core.UseThunderbirdDir(previous);
    }
    // The box already shows the entry the user picked. Refilling it selects the one that matches
    // Core.TbApp again, both after a cancel and when the new folder could not be used.
    FillInstallations();
}

void TMainForm::bbProfileClick() {
    // The profiles are read again at each click, so the list offered is a current one. When that
    // fails, the window closes after the message, which also stores the settings through
    // closeEvent.
    if (!Core.LoadProfiles()) {
        ReportError(Core.NoProfilesText());
        close();
        return;
    }
    // The choice is made on a copy, because the selection may write to the name even when the user
    // cancels.
    std::string name = Core.MailProfile;
    if (!Core.SelectMailProfile(name))
        return;
    Core.UseProfile(name);
    ShowProfile();
    ShowOptions();
}

void TMainForm::btDestClick() {
    std::string dir;
    if (!BrowseFolder(sl::_("Select destination directory"), sl::RemovePathVars(Core.RealDir), "",
                      dir))
        return;
    Core.DestDir = Core.RealDir = sl::RemoveTrailingChar(dir, '/');
    leBackupDir->setText(Q(Core.DestDir));
    Core.Changed = true;
}

void TMainForm::btnVolumeClick() {
    // An empty result means that there is no other form of the path, and field and task stay as
    // they are.
    const std::string path = sl::ToggleVolumePath(S(leBackupDir->text()));
    if (path.empty())
        return;
    // As setText raises no textEdited, the two paths and the mark are set here by hand. DestDir
    // keeps the form shown, RealDir the one with the volume resolved; they must be changed
    // together.
    leBackupDir->setText(Q(path));
    Core.DestDir = path;
    Core.RealDir = sl::ExpandVolumePath(path, false);
    Core.Changed = true;
}

void TMainForm::btnPlaceholderClick() {
    const int caret = leBackupDir->cursorPosition();
    const std::string token = sl::SelectPlaceholder(
        btnPlaceholder->mapToGlobal(QPoint(0, btnPlaceholder->height())), sl::ptTime, "");
    if (token.empty())
        return;
    // This is checked before the text is touched, so a refused placeholder leaves field and task
    // unchanged.
    if (sl::SameText(token, "%volume%") && !Core.MailDriveHasLabel()) {
        ReportError(sl::_("Placeholder for volume name is only available for source directories "
                          "on same drive!"));
        return;
    }
    QString text = leBackupDir->text();
    // The token goes in at the caret, held within the text: in "/bu" positions 0 to 3 are
    // possible, and 3 appends it.
    text.insert(std::clamp(caret, 0, static_cast<int>(text.size())), Q(token));
    leBackupDir->setText(text);
    Core.DestDir = S(text);
    Core.RealDir = sl::ExpandVolumePath(Core.DestDir, false);
    Core.Changed = true;
}

void TMainForm::bbShowFilesClick() {
    if (!Core.MailDir.empty())
        sl::ShowDirectoryFiles(sl::_("Thunderbird mail profile:") + " " + Core.DisplayName(),
                               Core.MailDir);
}

// Brings the task file up to date for a scheduled task or a shortcut, which both start the task
// later without this window. The destination is checked and created before the job is saved, and
// false stops the caller. Without a task name it returns false with no message.
bool TMainForm::PrepareTaskFile() {
    if (Core.BuTaskName.empty())
        return false;
    ReadControls();
    const std::string dir = Core.ExpandedBackupDir(false);
    if (dir.empty()) {
        ReportError(sl::_("Destination") + ": " + sl::_("No directory specified!"));
        return false;
    }
    std::error_code ec;
    // The result is not looked at, since create_directories also returns false for a folder that
    // exists already. The is_directory call decides, and the error code keeps both calls from
    // throwing.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) {
        ReportError(sl::SafeFormat(sl::_("Could not create directory:\r\n\"%s\""), dir));
        return false;
    }
    return Core.SaveBackupJob(Core.BuTaskName, false);
}

void TMainForm::bbWinTaskClick() {
    if (Core.BuTaskName.empty())
        return;
    // The connection is made at the first use and kept. After a failure the pointer is reset, so
    // the next click tries again.
    if (!FScheduler) {
        if (const int32_t code = sl::ConnectTaskScheduler(FScheduler); code != 0 || !FScheduler) {
            ReportError(sl::SchedulerErrorMessage(code));
            FScheduler.reset();
            return;
        }
    }
    // The job is saved before the question about an existing task, so running that task from here
    // uses the options now on screen.
    if (!PrepareTaskFile())
        return;
    if (!FTaskDialog) {
        FTaskDialog = std::make_unique<sl::TTaskScheduleDialog>(this);
        FTaskDialog->InitTaskScheduler(FScheduler.get());
        FTaskDialog->ProgramPath = sl::PrgPath + "quillsafe";
    }
    const std::string profileArgs = Core.TaskArguments();
    const int found = FTaskDialog->GetUserTask(sl::paQuillsafe, Core.MailProfile);
    // An index of -1 asks the wizard for a new task. A found number above 0 replaces it when the
    // user chooses Edit, so that this task is changed and no second one is made.
    int index = -1;
    if (found > 0) {
        const int choice = sl::ExecuteSelectDialog(
            sl::_("Scheduled task for mail profile: ") + Core.MailProfile,
            FTaskDialog->GetStatus(found), sl::mtConfirmation, 0,
            {sl::_("Run"), sl::_("Edit"), sl::_("Remove")}, "", 0, 1, sl::_("Cancel"));
        if (choice < 0)
            return;
        // The low byte is the button's place in the list: 0 runs the task, 2 removes it, and 1,
        // Edit, falls through to the wizard. Edit is also the preselected button.
        if ((choice & 0xFF) == 0) {
            FTaskDialog->RunTask(found);
            return;
        }
        if ((choice & 0xFF) == 2) {
            FTaskDialog->DeleteTask(found);
            return;
        }
        index = found;
    }
    // The wizard asks again while the account is refused.
    while (FTaskDialog->Execute(index, sl::paQuillsafe, "", Core.MailProfile, profileArgs) == 4) {
    }
}

void TMainForm::bbBackupShortcutClick() {
    if (Core.BuTaskName.empty())
        return;
    ReadControls();
    // PrepareTaskFile makes this check too, but only after the dialog; asking here spares the user
    // filling it in for nothing.
    if (Core.ExpandedBackupDir(false).empty()) {
        ReportError(sl::_("Destination") + ": " + sl::_("No directory specified!"));
        return;
    }
    std::string name = Core.ShortcutName();
    std::string description = Core.ShortcutDescription();
    std::string options = Core.GetStatusOptions();
    if (!sl::EditShortcutOptions(S(gbBackup->title()), Core.DisplayName(), name, description,
                                 options, this))
        return;
    // The question uses the name as edited in the dialog, so it must come after it. The task file
    // is written only when the user agrees to replace the shortcut.
    if (sl::DesktopShortcutExists(name) &&
        !Confirm(sl::SafeFormat(sl::_("Replace existing desktop shortcut \"%s\"?"), name)))
        return;
    if (!PrepareTaskFile())
        return;
    try {
        sl::WriteDesktopShortcut(
            Core.BackupShortcut(sl::PrgPath + "quillsafe", name, description, options));
    } catch (const sl::Exception& e) {
        ReportError(sl::_("Error creating desktop shortcut!") + "\r\n" + e.what());
    }
}

void TMainForm::bbShowLogClick() {
    const std::string logName = sl::GetTaskLogName(Core.BuTaskName);
    // The log's name can be empty or point to a file not written yet; both end with the message
    // instead of an empty viewer.
    if (logName.empty() || !sl::FileExists(logName)) {
        ReportError(sl::_("Log file not found: ") + logName);
        return;
    }
    sl::ShowTextFileEx(
        sl::_("Show log file"), logName, sl::_("Previous section"), sl::_("Next section"),
        std::string(sl::MainProgram::LogSectionMark), sl::_("Previous error"), sl::_("Next error"),
        std::string(sl::MainProgram::LogErrorMark),
        sl::SafeFormat(sl::_("Log files|*.%s|all|*.*"), "log"), sl::DefaultPos, 1, sl::stShow,
        sl::sbPrint | sl::sbSearch | sl::sbSection | sl::sbError | sl::sbFont,
        sl::SlSettings.PrinterSettings);
}

void TMainForm::bbInfoClick() {
    sl::InfoDialog(
        sl::ProgramInfo(Core.SlPath, sl::_("Backup and restore Thunderbird mail data"), 3));
}

void TMainForm::bbQuitClick() {
    ReadControls();
    // The task file is saved here, and only for a changed task that has a name. The program's
    // settings are stored by closeEvent, which close() calls.
    if (Core.Changed && !Core.BuTaskName.empty())
        Core.SaveBackupJob(Core.BuTaskName, false);
    close();
}

void TMainForm::gbEncryptClick() {
    Core.EncryptFiles = gbEncrypt->isChecked();
    // Encryption needs a mode other than 0, so 1 is put in when none was set. A mode already
    // chosen is kept, also when encryption is switched off and on again.
    if (Core.EncryptFiles && Core.CryptMode == 0)
        Core.CryptMode = 1;
    cbFixPwd->setEnabled(Core.EncryptFiles);
    btnCryptPassword->setEnabled(Core.EncryptFiles && cbFixPwd->isChecked());
    Core.Changed = true;
}

void TMainForm::cbFixPwdClick() {
    if (cbFixPwd->isChecked()) {
        std::string pwd;
        if (!sl::NewPasswordEx(sl::DefaultPos, sl::_("File encryption"), pwd, true, true, 8)) {
            // Without a password the option cannot stand, so the tick is taken back. The return
            // comes before Changed is set, as nothing about the task is different.
            cbFixPwd->setChecked(false);
            return;
        }
        Core.CryptPwd = pwd;
    } else {
        // Switching the option off discards the password, so the next tick asks for a new one.
        Core.CryptPwd.clear();
    }
    btnCryptPassword->setEnabled(cbFixPwd->isChecked());
    Core.Changed = true;
}

void TMainForm::btnCryptPasswordClick() {
    std::string pwd;
    // The password goes into Core only on OK; a cancel keeps the former one.
    if (sl::NewPasswordEx(sl::DefaultPos, sl::_("File encryption"), pwd, true, true, 8)) {
        Core.CryptPwd = pwd;
        Core.Changed = true;
    }
}

void TMainForm::cbSyncClick() {
    Core.SyncMode = cbSync->isChecked() ? 1 : 0;
    cbRecycler->setEnabled(cbSync->isChecked());
    // The tick is removed as well as greyed, so switching synchronizing on again starts without
    // the Recycle Bin until the user asks for it.
    if (!cbSync->isChecked())
        cbRecycler->setChecked(false);
    Core.Changed = true;
}

void TMainForm::cbxStatusChange() {
    // The time and its label are shown only for a status mode that uses them. ShowOptions calls
    // this directly too, because setting the index the box already has raises no signal.
    const bool wait = StatusHasWait(cbxStatus->currentIndex());
    lbWait->setVisible(wait);
    seWait->setVisible(wait);
    if (!FFilling)
        Core.Changed = true;
}

// Core keeps the filters in one text with commas, while the user edits one per line: "*.tmp,*.bak"
// is shown as two lines and joined again on OK. A cancel leaves text and list alone.
void TMainForm::EditList(QListWidget* list, std::string& text, const std::string& label) {
    std::string lines;
    for (const std::string& item : SplitComma(text))
        lines += item + "\n";
    if (!sl::InputMemo(sl::DefaultPos, label, sl::_("Filter expressions:"), lines))
        return;
    // Lines are trimmed and blank ones dropped. As the comma separates the entries, a line "a,b"
    // comes back as two entries when the list is filled.
    std::string joined;
    size_t pos = 0;
    while (pos < lines.size()) {
        size_t nl = lines.find('\n', pos);
        // The last line may have no line break. The end of the text then stands in for it, and pos
        // moves past the end, which stops the loop.
        if (nl == std::string::npos)
            nl = lines.size();
        std::string item = sl::Trim(lines.substr(pos, nl - pos));
        if (!item.empty())
            joined += (joined.empty() ? "" : ",") + item;
        pos = nl + 1;
    }
    text = joined;
    FillList(list, text);
}

void TMainForm::bbEditFilesClick() {
    EditList(lbExcludedFiles, Core.ExcludedFiles, sl::_("Excluded files:"));
}

void TMainForm::bbEditTypesClick() {
    EditList(lbExcludedTypes, Core.ExcludedTypes, sl::_("Excluded file types:"));
}

// The caller passes the mode to return to, because Core.MailMode may already hold a provisional
// value: cbMailClick sets mmAlways so that the dialog opens with mail on, and a cancel must lead
// back to mmNone.
void TMainForm::EditMail(TMailMode before) {
    TMailMode mode = Core.MailMode;
    if (sl::EditMailSettings(*mMailer, S(gbBackup->title()), Core.MailData, mode, this)) {
        Core.MailMode = mode;
        Core.Changed = true;
    } else {
        // Cancel changes nothing: mail that was on stays on with its settings.
        Core.MailMode = before;
    }
    // The box follows the final mode, so it loses its tick when a first set-up is cancelled or the
    // dialog returns mmNone.
    cbMail->setChecked(Core.MailMode != mmNone);
}

void TMainForm::cbMailClick() {
    if (!cbMail->isChecked()) {
        // Only the mode is switched off. The mail settings in MailData stay and are offered when
        // the box is ticked again.
        Core.MailMode = mmNone;
        Core.Changed = true;
    } else if (Core.MailMode == mmNone) {
        Core.MailMode = mmAlways;
        EditMail(mmNone);
    }
}

void TMainForm::MailBtnClick() {
    if (cbMail->isChecked()) {
        // Mail is on here, so the current mode is also the one to fall back to on a cancel.
        EditMail(Core.MailMode);
        return;
    }
    // Checking the box is the way to the dialog when mail is off.
    cbMail->setChecked(true);
    // setChecked raises no clicked signal, so the handler has to be called by hand.
    cbMailClick();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    // F11 shows the tool tip of the focused control as a message, which makes it readable without
    // a mouse. The key is used up even when there is no tip; other keys go on to QWidget.
    if (event->key() == Qt::Key_F11) {
        if (QWidget* focused = focusWidget(); focused && !focused->toolTip().isEmpty())
            sl::MessageDialog(sl::DefaultPos, S(focused->toolTip()), 5, sl::mdtCustom, sl::mbOK,
                              sl::dmActiveForm);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A close while a run goes on waits for nothing: it is refused, as the quit button is off.
    if (FRun.Running()) {
        event->ignore();
        return;
    }
    // The controls are read once more, since the window can be closed by its frame without passing
    // through bbQuitClick.
    ReadControls();
    Core.Top = y();
    Core.Left = x();
    // A failed save is shown to the user but does not stop the closing; otherwise a settings file
    // that cannot be written would keep the window open for good.
    try {
        SaveTbSettings(Core.IniName, Core.Settings(), Core.Version);
    } catch (const sl::Exception& e) {
        sl::ErrorDialog(e.what());
    }
    event->accept();
}

} // namespace quillsafe
