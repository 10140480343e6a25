/*
 * Runs the main window: saved settings and the command line become control states, and these
 * become the options of a restore, a preview or the opening of one file. FSettings stands between
 * the two: FormCreate fills it, ApplySettings spreads it over the controls, and CollectSettings
 * reads them back before each run and on closing. FormShow follows at the first show and chooses
 * mode and page. FRun knows whether a run goes on; the Restore button, the closing of the window
 * and the key filter all ask it first.
 */
#include "programs/fetchback/RestoreMain.h"
#include "programs/fetchback/RestoreMainShared.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/LangUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "programs/fetchback/Associations.h"
#include "programs/fetchback/DetailInfoDlg.h"
#include "programs/fetchback/PreviewDlg.h"
#include "programs/fetchback/TimeCompareDlg.h"
#include "programs/fetchback/ViewFolder.h"
#include "programs/fetchback/ZipFolderProvider.h"
#include "programs/fetchback/ZipPageView.h"
#include "programs/fetchback/core/FolderContents.h"
#include "programs/fetchback/core/RestoreCmdLine.h"
#include "programs/fetchback/core/RestoreOptions.h"
#include "programs/fetchback/core/ZipPage.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileErrors.h"
#include "transfer/TextFilter.h"
#include "transfer/ZipRead.h"
#include "ui/FilterDlg.h"
#include "ui/ListUtils.h"
#include "ui/PwdDlg.h"
#include "ui/ShellDirDlg.h"
#include "ui/ShowMemo.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StatWind.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

namespace fetchback {

using namespace mainparts;

namespace {

constexpr int DesignWidth = 1000;
constexpr int DesignHeight = 700;
// The settings keep dates as whole days counted from this one, so 2 is the first day of 1900.
// DayToDate and DateToDay have to share it, or dates would shift with each load and save.
const QDate DayZero(1899, 12, 30);

QDate DayToDate(int day) {
    return DayZero.addDays(day);
}

int DateToDay(const QDate& date) {
    return static_cast<int>(DayZero.daysTo(date));
}

// Emptying and refilling the box changes its edit text, so the text is saved before and put back
// after. It need not be one of the items.
void SetItems(QComboBox* combo, const std::vector<std::string>& items) {
    const QString text = combo->currentText();
    combo->clear();
    for (const std::string& item : items)
        combo->addItem(Q(item));
    combo->setEditText(text);
}

std::vector<std::string> Items(const QComboBox* combo) {
    std::vector<std::string> items;
    for (int i = 0; i < combo->count(); ++i)
        items.push_back(S(combo->itemText(i)));
    return items;
}

} // namespace

// ---- creation ----------------------------------------------------------------------------

TMainForm::TMainForm(TMainStart start, QWidget* parent)
    : QMainWindow(parent), FStart(std::move(start)), FHost(*this) {
    setObjectName("MainForm");
    FFileFilter = std::make_unique<sl::TTextFilter>(true, true);
    // FormShow waits for the first show, when the window has been built completely; FormCreate
    // below still runs inside the constructor.
    sl::OnFirstShow(*this, [this] { Guard([this] { FormShow(); }); });
    FViewFolder = std::make_unique<TViewFolder>(FStart.ViewRoot);
    FTreeModel = std::make_unique<QStandardItemModel>();
    // Has to come before FRun.Setup, which is given pointers to the controls made here.
    BuildControls();
    // Nothing that would start a second run or change the inputs of this one.
    FRun.Setup(btRestore, btPause,
               {tsDirectory, tsZip, bbDirMode, bbZipMode, edDest, btDest, rbAlways, rbNever,
                rbOlder, btnTimeSettings, cbReadProtected, cbArchiveBit, btOptions},
               {Q(Tr("Restore")), Q(Tr("Stop")), Q(Tr("Start restore")), Q(Tr("Stop restore"))});
    // The lifetime dialogs, in the order of the program block.
    ShellDirDialog = std::make_unique<sl::TShellDirDialog>(this);
    ShellDirDialog->SetArchiveProvider(std::make_shared<TZipFolderProvider>());
    PasswordDialog = std::make_unique<sl::TPasswordDialog>(this);
    DetailInfoDialog = std::make_unique<TDetailInfoDialog>(this);
    TimeCompareDialog = std::make_unique<TTimeCompareDialog>(this);
    StatusWindow = std::make_unique<sl::TStatusWindow>(this);
    FilterDialog = std::make_unique<sl::TFilterDialog>(this);
    ShowFilePreview = std::make_unique<TShowFilePreview>(this);
    // Installed on the application, so keys reach eventFilter before the widget they are meant
    // for. It comes after the controls because the filter compares against them.
    qApp->installEventFilter(this);
    // Comes last, since it writes to controls, the view folder and FRun.
    FormCreate();
}

TMainForm::~TMainForm() {
    // No event may reach eventFilter once the members it uses are being destroyed.
    qApp->removeEventFilter(this);
    // The folder field loses its focus while the window is taken apart: its "editing
    // finished" must not reach a window that is no longer whole.
    edFolder->lineEdit()->disconnect(this);
    // Released by hand while the child widgets still exist; they are deleted only later, by the
    // base class.
    FZipView.reset();
}

// Fills FSettings in layers, each over the one before: defaults, the window's present place, the
// ini file, the command line. Only then does ApplySettings touch the controls.
void TMainForm::FormCreate() {
    resize(DesignWidth, DesignHeight);
    // Settings, with the machine's defaults for what is missing.
    FSettings = DefaultRestoreSettings(FStart.UserPath);
    FSettings.Top = y();
    FSettings.Left = x();
    FSettings.Width = DesignWidth;
    FSettings.Height = DesignHeight;
    FSettings.PixelsPerInch = sl::FormPPI(this);
    try {
        sl::TUnicodeIniFile ini(FStart.IniName, sl::TUnicodeIniFile::ForRead);
        ReadSettings(ini, FSettings);
    } catch (const std::exception& e) {
        // An ini file that can't be read is reported, and the start goes on with what FSettings
        // holds by then.
        sl::ErrorDialog(e.what());
    }
    LoadFileFilter(FSettings, *FFileFilter);
    FLogName = sl::MakeFileName(sl::GetParentDir(FStart.IniName), "Fetchback", "log");
    // The command line.
    FSource = FSettings.Source;
    FRMode = FSettings.Mode;
    const TRestoreStart start = ParseRestoreCommandLine(FStart.Arguments, FStart.CurrentDir);
    if (start.HasArguments) {
        // With arguments the saved mode no longer counts: an RMode below 0, none given, means
        // selected files and not the mode of the last session.
        FRMode = start.RMode >= 0 ? start.RMode : rmSelected;
        FZipMode = start.ZipMode;
        if (!start.Source.empty())
            FSource = start.Source;
        FFileList = start.FileList;
        if (!start.ArchiveField.empty())
            FSettings.LastZipArchive = start.ArchiveField;
        // Changes the setting and not the button, because ApplySettings below sets the buttons
        // from FSettings.
        if (start.SingleZip)
            FSettings.ZipDir = false;
    }
    ApplySettings();
    // Opening needs the folder for viewed files. SetRunning below asks for it again through Ready,
    // so the button stays off if Create failed.
    btOpen->setEnabled(FViewFolder->Create());
    ShowCaption();
    SetRunning(false);
}

void TMainForm::ApplySettings() {
    const TRestoreSettings& s = FSettings;
    // A size saved at another pixel density would come out too large or too small, so the design
    // size from FormCreate stays then. The position is used either way.
    if (s.PixelsPerInch == sl::FormPPI(this) && s.Width > 0 && s.Height > 0)
        resize(s.Width, s.Height);
    move(s.Left, s.Top);
    // Only with a single screen is the window pulled into the work area; with several the saved
    // position is taken as it is.
    if (QGuiApplication::screens().size() == 1)
        setGeometry(sl::KeepRectInWorkArea(screen(), geometry()));
    edFolder->setEditText(Q(FSource));
    SetItems(edFolder, s.SourceHistory);
    edFolder->setEditText(Q(FSource));
    SetItems(edDest, s.DestinationHistory);
    edDest->setEditText(Q(WithoutTrailingSlash(s.Target)));
    SetItems(edZipArchive, s.ZipArchiveHistory);
    edZipArchive->setEditText(Q(s.LastZipArchive));
    (s.ZipDir ? rbZipDir : rbZipFile)->setChecked(true);
    cbReadProtected->setChecked(s.ReadProtected);
    cbArchiveBit->setChecked(s.ArchiveBit);
    // Unpack is a set of bits: upGz | upEnc checks the boxes for these two and clears the other
    // two. CollectSettings puts the bits together again.
    cbGz->setChecked(s.Unpack & upGz);
    ZipUnpackCB->setChecked(s.Unpack & upZip);
    cbCreationTime->setChecked(s.Unpack & upCreationTime);
    cbEnc->setChecked(s.Unpack & upEnc);
    cbSubDirs->setChecked(s.SubDirs);
    cbEmptyDirs->setChecked(s.EmptyDirs);
    // These two have no control in this window; they stay in members, which btnTimeSettingsClick
    // hands to its dialog.
    FDeltaTime = s.Timespan;
    FDstIgnore = s.IgnoreDst;
    edBakSuffix->setText(Q(s.BakSuffix));
    dpBakDate->setDate(DayToDate(s.BakDate));
    dpRestoreDate->setDate(DayToDate(s.RestoreDate));
    edSubDirMask->setText(Q(s.SubDirMask));
    edDriveID->setText(Q(s.DriveID));
    switch (s.Overwrite) {
    case TOverwriteMode::omAlways:
        rbAlways->setChecked(true);
        break;
    case TOverwriteMode::omNever:
        rbNever->setChecked(true);
        break;
    default:
        rbOlder->setChecked(true);
    }
    // Goes through SetBakMode and not straight to a button, so that the fields for suffix and date
    // are switched on or off to match.
    SetBakMode(s.BakCopies);
}

// The counterpart of ApplySettings: a setting added to one needs its line in the other, or it is
// lost on closing or never shown. It changes FSettings only and writes no file.
void TMainForm::CollectSettings() {
    TRestoreSettings& s = FSettings;
    s.Top = y();
    s.Left = x();
    s.Height = height();
    s.Width = width();
    s.PixelsPerInch = sl::FormPPI(this);
    // The list's share of the zip page, once that page has been laid out.
    const QList<int> sizes = VSplitter->sizes();
    const int panel = VSplitter->width();
    // Before the zip page has been laid out the splitter's sizes say nothing, so the saved share
    // stays as it was.
    if (FSplitApplied && sizes.size() == 2 && panel > 0 && sizes[1] > 0)
        s.Split = PixelsToSplit(sizes[1], panel);
    // A folder chosen in the tree goes before the text of the field, which counts only when the
    // tree gives no path.
    const std::string tree = TreePath();
    s.Source = tree.empty() ? S(edFolder->currentText()) : tree;
    s.Target = S(edDest->currentText());
    s.Mode = RMode();
    s.ReadProtected = cbReadProtected->isChecked();
    s.ArchiveBit = cbArchiveBit->isChecked();
    s.Unpack = (cbGz->isChecked() ? upGz : 0) | (ZipUnpackCB->isChecked() ? upZip : 0) |
               (cbCreationTime->isChecked() ? upCreationTime : 0) |
               (cbEnc->isChecked() ? upEnc : 0);
    s.SubDirs = cbSubDirs->isChecked();
    s.EmptyDirs = cbEmptyDirs->isChecked();
    s.Timespan = FDeltaTime;
    s.IgnoreDst = FDstIgnore;
    s.BakCopies = FBakMode;
    s.BakSuffix = S(edBakSuffix->text());
    s.BakDate = DateToDay(dpBakDate->date());
    s.RestoreDate = DateToDay(dpRestoreDate->date());
    s.SubDirMask = S(edSubDirMask->text());
    s.DriveID = S(edDriveID->text());
    StoreFileFilter(*FFileFilter, s);
    s.ZipDir = rbZipDir->isChecked();
    s.LastZipArchive = S(edZipArchive->currentText());
    // With neither "always" nor "never" checked it is "older", the same fallback as in
    // ApplySettings.
    s.Overwrite = rbAlways->isChecked()  ? TOverwriteMode::omAlways
                  : rbNever->isChecked() ? TOverwriteMode::omNever
                                         : TOverwriteMode::omOlder;
    s.SourceHistory = Items(edFolder);
    s.DestinationHistory = Items(edDest);
    s.ZipArchiveHistory = Items(edZipArchive);
}

// A file that can't be written gives a message and no exception, so closeEvent still gets to its
// end.
void TMainForm::SaveSettings() {
    CollectSettings();
    try {
        sl::TUnicodeIniFile ini(FStart.IniName, sl::TUnicodeIniFile::ForWrite);
        WriteSettings(ini, FSettings, "Fetchback", sl::ProgramVersion.Version);
        ini.Save();
    } catch (const std::exception& e) {
        sl::ErrorDialog(e.what());
    }
}

// ---- show and close ----------------------------------------------------------------------

void TMainForm::FormShow() {
    FilterDialog->LoadFromIni(FStart.IniName, std::string(FileFilterSection));
    ShowFilterText();
    sl::AddToComboHistory(edDest, WithoutTrailingSlash(FSettings.Target));
    edDest->setEditText(Q(WithoutTrailingSlash(FSettings.Target)));
    ShellDirDialog->LoadFromIni(FStart.IniName, std::string(DirDialogSection));
    edFolder->setEditText(Q(FSource.empty() ? FStart.UserPath : FSource));
    // A schedule whose source lies in a zip path is opened as a whole directory instead.
    if (FRMode == rmDirectory || (FRMode == rmSchedule && IsInZipPath(FSource))) {
        // setChecked sends no clicked signal, so the button's handler is called by hand; the same
        // goes for the two branches below.
        rbDirs->setChecked(true);
        rbDirsClick();
    } else if (FRMode == rmSchedule) {
        rbSched->setChecked(true);
        rbSchedClick();
    } else {
        rbFiles->setChecked(true);
        rbFilesClick();
    }
    // The files of the command line preselected; the last one found in view.
    QTreeWidgetItem* last = nullptr;
    // A name has to equal the text of the first column exactly, upper and lower case included.
    // Names that aren't in the list are passed over without a message.
    for (int i = 0; i < fShellListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = fShellListView->topLevelItem(i);
        for (const std::string& name : FFileList)
            if (S(item->text(0)) == name) {
                item->setSelected(true);
                last = item;
            }
    }
    if (last)
        fShellListView->scrollToItem(last);
    // FZipMode is the page asked for by the command line; ZipMode() asks which page is shown.
    if (FZipMode)
        bbZipModeClick();
    else
        bbDirModeClick();
    ShowCaption();
    activateWindow();
    raise();
}

// While a run goes on the close is held back and nothing is saved yet. RunRestore calls close
// again after the run, and that second event gets past this test.
void TMainForm::closeEvent(QCloseEvent* event) {
    if (FRun.HoldClose(event))
        return;
    SaveSettings();
    // Viewed files are cleared away only when the window really closes, never while the close is
    // held back.
    FViewFolder->Clear();
    event->accept();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    AdjustColumns();
}

std::string TMainForm::Caption() const {
    return S(windowTitle());
}

void TMainForm::ShowCaption() {
    const std::string text =
        ZipMode() ? Tr("Restore files from zip archive") : Tr("Restore files from backup");
    setWindowTitle(Q(text + sl::PlatformSuffix() + " (" + sl::GetProgVersion(3, "0.0.0.0") + ")"));
}

bool TMainForm::ZipMode() const {
    return pcPages->currentWidget() == tsZip;
}

// With neither of the first two buttons checked the answer is rmSchedule.
int TMainForm::RMode() const {
    return rbFiles->isChecked() ? rmSelected : rbDirs->isChecked() ? rmDirectory : rmSchedule;
}

// The schedule's scan: the status window with its Stop, Restore and Pause disabled and
// the progress bar running without an end until the scan is over.
class TMainForm::TScheduleScan final : public IScanStatus {
public:
    explicit TScheduleScan(TMainForm& form) : FForm(form) {}
    void Open(const std::string& title) override {
        // The two states are remembered because the scan serves both a run, where the Restore
        // button works as Stop, and a preview, where it doesn't. Close puts back what was found
        // here, so each Open needs its Close.
        FRestoreWasEnabled = FForm.btRestore->isEnabled();
        FPauseWasEnabled = FForm.btPause->isEnabled();
        FForm.btRestore->setEnabled(false);
        FForm.btPause->setEnabled(false);
        // A range from 0 to 0 makes Qt show a busy bar without an end; Close sets it back to 0 to
        // 100.
        FForm.pbProgress->setRange(0, 0);
        FForm.StatusWindow->ShowStatus(sl::DefaultPos, title, "", true, 0);
    }
    void SetText(const std::string& text) override { FForm.StatusWindow->SetStatus(text); }
    void SetInfo(const std::string& text) override { FForm.StatusWindow->SetInfo(text); }
    // The scan has to ask for this itself; the Stop of the status window only sets the flag.
    bool Cancelled() override { return FForm.StatusWindow->Stopped; }
    void Close() override {
        FForm.StatusWindow->hide();
        FForm.pbProgress->setRange(0, 100);
        FForm.btRestore->setEnabled(FRestoreWasEnabled);
        FForm.btPause->setEnabled(FPauseWasEnabled);
    }

private:
    TMainForm& FForm;
    bool FRestoreWasEnabled = true;
    bool FPauseWasEnabled = false;
};

// ---- the small handlers ------------------------------------------------------------------

void TMainForm::SetBakMode(int mode) {
    // A value outside 0 to 2, say 5 from a damaged ini file, becomes 0. Mode 1 opens the suffix
    // fields, mode 2 the date fields as well, mode 0 none.
    FBakMode = mode >= 0 && mode <= 2 ? mode : 0;
    (FBakMode == 1 ? rbBakExclude : FBakMode == 2 ? rbBakUse : rbBakIgnore)->setChecked(true);
    edBakSuffix->setEnabled(FBakMode > 0);
    bbResetSuffix->setEnabled(FBakMode > 0);
    dpBakDate->setEnabled(FBakMode == 2);
    bbBakToday->setEnabled(FBakMode == 2);
}

void TMainForm::ShowFilterText() {
    const std::string text = sl::FilterText(*FFileFilter);
    edDirFilter->setText(Q(text));
    edSchedFilter->setText(Q(text));
    // The mark for regular expressions is shown only for a filter in use; one that is switched off
    // hides it even if Regular is set.
    const bool regular = FFileFilter->Mode() != sl::TFilterMode::fmOff && FFileFilter->Regular();
    lbDirRegEx->setVisible(regular);
    lbSchedRegEx->setVisible(regular);
}

void TMainForm::bbFilterClick() {
    if (FilterDialog->Execute(sl::DefaultPos, Tr("Filter for filenames"), Tr("Restore files"), true,
                              true, *FFileFilter))
        ShowFilterText();
}

void TMainForm::btnTimeSettingsClick() {
    TimeCompareDialog->Execute(sl::TopRightPos(btnTimeSettings), FDeltaTime, FDstIgnore);
}

void TMainForm::btPauseClick() {
    FRun.TogglePause();
}

void TMainForm::btDestClick() {
    // Works on a copy, so a cancelled dialog leaves the field and its history as they were.
    std::string target = S(edDest->currentText());
    if (!ShellDirDialog->Execute(Tr("Select destination directory"), false, false, true,
                                 FStart.UserPath, target))
        return;
    target = WithoutTrailingSlash(target);
    sl::AddToComboHistory(edDest, target);
    edDest->setEditText(Q(target));
}

void TMainForm::btLogClick() {
    // Tested first so that a log not yet written gives a message next to the button and not an
    // empty viewer.
    if (!sl::FileExists(FLogName)) {
        sl::ErrorDialogAt(sl::TopLeftPos(btLog), Tr("Log file not found: ") + FLogName);
        return;
    }
    sl::TPrinterSettings printer;
    printer.Init();
    sl::ShowTextFileEx(Caption(), FLogName, Tr("Previous section"), Tr("Next section"), "Fetchback",
                       Tr("Previous error"), Tr("Next error"), "  *** ",
                       sl::SafeFormat(Tr("Log files|*.%s|all|*.*"), "log"), sl::DefaultPos, 1,
                       sl::stShow,
                       sl::sbOpen | sl::sbPrint | sl::sbSearch | sl::sbSection | sl::sbError |
                           sl::sbFont | sl::sbCodepage,
                       printer);
}

void TMainForm::btInfoClick() {
    sl::InfoDialogAt(sl::TopLeftPos(btInfo) + QPoint(30, 0),
                     sl::ProgramInfo(sl::GetMainProgram(), Tr("Restore files from backup"), 3));
}

void TMainForm::bbHelpClick() {
    sl::ShowHelp(ZipMode() ? "sl-fetchback.html#zip" : "sl-fetchback.html#slrest");
}

void TMainForm::btOptionsClick() {
    const int answer = sl::YesNoCancelDialogAt(
        sl::BottomLeftPos(btOptions),
        Tr("Associate this program with the gz, gze and enc file extensions\r\nto open packed "
           "and encrypted files created by Stowline by double-click?"));
    // "No" is an answer of its own here: it takes the associations away. Only Cancel, or closing
    // the question, leaves everything as it is.
    if (answer != sl::mrYes && answer != sl::mrNo)
        return;
    TAssociations associations(TXdgDirs::FromEnvironment(), FStart.ProgramPath);
    const std::vector<std::string> errors =
        answer == sl::mrYes ? associations.Register() : associations.Unregister();
    if (errors.empty())
        return;
    std::string text = Tr("The file associations could not be changed completely:");
    // Register and Unregister go on after a failure, so there can be several texts, one to a line.
    for (const std::string& error : errors)
        text += "\r\n" + error;
    sl::ErrorDialog(text);
}

// ---- Restore and Stop -----------------------------------------------------------------

TRestoreOptions TMainForm::ReadOptions() {
    // Has to run first, as the options are made from FSettings. Calling ReadOptions therefore also
    // brings FSettings up to date.
    CollectSettings();
    TRestoreOptions o = OptionsFromSettings(FSettings);
    // Replaces the source from the settings: for selected files only the tree counts, even when
    // its path is empty, for the other modes only the field.
    o.Source = rbFiles->isChecked() ? TreePath() : S(edFolder->currentText());
    o.Files = SelectedFiles();
    return o;
}

void TMainForm::SetRunning(bool running) {
    // btOpen is not among the controls handed to FRun.Setup, because it also depends on the view
    // folder and would be switched on after a run without one.
    FRun.SetRunning(running);
    btOpen->setEnabled(!running && FViewFolder->Ready());
}

void TMainForm::btRestoreClick() {
    // One button starts and stops. RunRestore is still at work when the second click arrives, so
    // this only leaves a request; the run ends by itself and RunRestore tidies up.
    if (FRun.Running()) {
        FRun.RequestStop();
        return;
    }
    RunRestore();
}

void TMainForm::RunRestore() {
    // Read before the histories are rewritten and the controls locked, so the run works on the
    // state at the click.
    TRestoreOptions options = ReadOptions();
    sl::AddToComboHistory(edDest, WithoutTrailingSlash(options.Target));
    if (!ZipMode() && !options.Source.empty()) {
        // Rewriting the history changes the box's text; with its signals blocked nothing connected
        // to it reacts as if the user had chosen a folder.
        const QSignalBlocker quiet(edFolder);
        sl::AddToComboHistory(edFolder, options.Source);
        edFolder->setEditText(Q(options.Source));
    }
    edDest->setEditText(Q(WithoutTrailingSlash(options.Target)));
    SetRunning(true);
    lbCount->clear();
    pbProgress->setValue(0);
    // Shared by the normal end and the exception path, so that both leave the window ready for the
    // next run.
    const auto finish = [this] {
        FOpenRun.reset(); // the password of "Open" is forgotten with the run
        SetRunning(false);
        lbFile->clear();
        pbProgress->setValue(0);
    };
    try {
        // Only a real restore is given the log's name; preview and "Open" pass an empty one.
        TRestoreRun run(FHost, FLogName);
        if (ZipMode()) {
            FLastSummary = FZipPage->RunZipFiles(run, options);
            FZipView->RefreshStates();
        } else
            switch (RMode()) {
            case rmSelected:
                FLastSummary = run.RunSelectedFiles(options);
                break;
            case rmDirectory:
                FLastSummary = run.RestoreWholeDirectory(options);
                break;
            default:
                TScheduleScan scan(*this);
                run.SetScanStatus(&scan);
                FLastSummary = run.RestoreSchedule(options);
            }
    } catch (...) {
        // Without this an exception would leave the inputs locked and the button on Stop. It is
        // then passed on to the caller.
        finish();
        throw;
    }
    finish();
    // Has to follow finish: while FRun still counts as running, closeEvent would hold this close
    // back too.
    if (FRun.CloseAfterRun())
        close();
}

void TMainForm::btPreviewClick() {
    if (FRun.Running())
        return;
    TRestoreOptions options = ReadOptions();
    TRestoreRun run(FHost, "");
    const bool schedule = rbSched->isChecked();
    // Declared outside the test so that it lives until the preview is done; a whole directory
    // doesn't use it.
    TScheduleScan scan(*this);
    if (schedule)
        run.SetScanStatus(&scan);
    const TPreview preview =
        schedule ? run.PreviewSchedule(options) : run.PreviewWholeDirectory(options);
    // A scan that was stopped has an incomplete list, so no dialog is shown.
    if (run.Summary().Cancelled)
        return;
    // poNotEmpty preselects "Only not empty". With BakMode 1 poExclude is added, so marked lines
    // read "not excluded". poShowCrTm is not passed, so the date column is headed "Modified".
    ShowFilePreview->Execute(Tr("Restore preview"), options.Source, preview.CountText,
                             TPreviewOptions(poNotEmpty) |
                                 (options.BakMode == 1 ? TPreviewOptions(poExclude) : 0u),
                             preview.Lines);
}

// ---- opening a file ------------------------------------------------------------------

void TMainForm::OpenRestoredFile(const std::string& target) {
    if (!sl::FileExists(target)) {
        sl::ErrorDialog(sl::SafeFormat(Tr("File\r\n\"%s\"\r\nnot found!"), target));
        return;
    }
    if (!OpenFile(target))
        sl::ErrorDialog(Tr("File name association not found or invalid!"));
}

bool TMainForm::OpenFile(const std::string& file) {
    // Done before the file is handed over, since the other program may start working on it at
    // once.
    FViewFolder->Protect(file);
    FLastOpened = file;
    // A function set here takes the place of the desktop's own opening, and its result counts in
    // the same way.
    if (OpenWithDesktop)
        return OpenWithDesktop(file);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(file)));
}

void TMainForm::btOpenClick() {
    if (!FViewFolder->Ready() || FRun.Running())
        return;
    const QList<QTreeWidgetItem*> selected = fShellListView->selectedItems();
    if (selected.isEmpty())
        return;
    // With several files selected the current one is opened. The current item can lie outside the
    // selection, for example after a Ctrl+click took it out; then the first selected one is taken.
    QTreeWidgetItem* item =
        fShellListView->currentItem() && fShellListView->currentItem()->isSelected()
            ? fShellListView->currentItem()
            : selected.front();
    const std::string path = S(item->data(0, PathRole).toString());
    // The run object is kept from click to click, so a password entered once serves for the next
    // file too, until RunRestore drops the object.
    if (!FOpenRun)
        FOpenRun = std::make_unique<TRestoreRun>(FHost, "");
    TRestoreRun& run = *FOpenRun;
    // Read anew at each click, as the controls may have changed since. The target is replaced
    // right after, so the file goes to the view folder and not to the user's destination.
    run.Options() = ReadOptions();
    run.Options().Target = FViewFolder->Path();
    const TOpenResult opened = RestoreForViewing(run, path, FViewFolder->Path());
    // Asked before the tests of the sign, which would treat it as an ordinary result. Three
    // entries, for example, are reported as the path followed by "3 files".
    if (opened.Result == rsNotOneEntry) {
        sl::InfoDialog(path + ": " +
                       sl::FormatCount(Tr("No files"), Tr("1 file"), Tr("%u files"), true,
                                       static_cast<int64_t>(opened.Entries)));
        return;
    }
    // A negative result ends without a message, a positive one is a file error code and is shown
    // as such, and 0 goes on to the opening.
    if (opened.Result < 0)
        return;
    if (opened.Result > 0) {
        sl::ErrorDialog(sl::FormatFileError(static_cast<sl::TFileErrorCode>(opened.Result)));
        return;
    }
    OpenRestoredFile(opened.Target);
}

// ---- keys ----------------------------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    auto* key = sl::WindowKeyPress(*this, watched, event);
    if (!key)
        return QMainWindow::eventFilter(watched, event);
    const auto* widget = static_cast<QWidget*>(watched);
    // Compared for equality, so Ctrl+Shift+A is not taken as Ctrl+A.
    const bool ctrl = key->modifiers() == Qt::ControlModifier;
    // Ctrl+A selects all files only in a file list; in a text field (also the one of a box
    // with history, which gets the key before its field) it selects the field's text.
    const bool inFileList = widget == fShellListView || fShellListView->isAncestorOf(widget) ||
                            widget == lvFiles || lvFiles->isAncestorOf(widget);
    const bool selectsAll = ctrl && key->key() == Qt::Key_A && inFileList;
    // While a run goes on, the keys that change its inputs do nothing.
    const bool changesInputs = selectsAll || (ctrl && key->key() == Qt::Key_N) ||
                               (key->key() == Qt::Key_F5 && key->modifiers() == Qt::NoModifier);
    // Returning true swallows the key; passed on, it could still act in the focused widget.
    if (FRun.Running() && changesInputs)
        return true;
    // Enter in the archive field loads the archive typed there. Taken here, before the
    // field's box would also take it as a choice from its history and load it again.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (widget == edZipArchive || widget == edZipArchive->lineEdit())) {
        // During a run Enter is swallowed as well but loads nothing.
        if (!FRun.Running())
            Guard([this] { LoadZipArchive(S(edZipArchive->currentText())); });
        return true;
    }
    if (selectsAll) {
        SelectAllFiles(true);
        return true;
    }
    // Unlike Ctrl+A this isn't tied to a file list: it clears the selection from a text field too.
    if (ctrl && key->key() == Qt::Key_N) {
        SelectAllFiles(false);
        return true;
    }
    if (key->key() == Qt::Key_F5 && key->modifiers() == Qt::NoModifier) {
        Guard([this] {
            if (ZipMode())
                btReloadClick();
            else
                ShowDirectory(S(edFolder->currentText()),
                              rbDirs->isChecked() || !ZipUnpackCB->isChecked(), true);
        });
        return true;
    }
    if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
        Guard([this] { bbHelpClick(); });
        return true;
    }
    if (key->key() == Qt::Key_F11 && key->modifiers() == Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        std::string hint = FZipView->StateText(focus);
        // The zip view's own text goes first. Otherwise the climb starts at the focused widget and
        // takes the first tooltip that isn't empty: a field without one shows that of the group
        // around it. It stops below the main window.
        for (QWidget* w = focus; w && hint.empty() && w != this; w = w->parentWidget())
            hint = S(w->toolTip());
        if (!hint.empty())
            sl::MessageDialog(sl::CursorPos(), hint, 0, sl::mdtCustom, sl::mbOK, sl::dmActiveForm);
        // The key is used up even when no hint was found.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace fetchback
