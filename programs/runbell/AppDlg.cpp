/*
 * Runs a modal dialog that collects an account, a password and a command, and starts that command
 * for the caller. LoadFromIni fills the controls and remembers the ini file and section; Execute
 * then shows the dialog. A start button records its choice in Mode and accepts, done() refuses to
 * close while the program can't be found, and Execute picks the command by Mode. The position
 * passes through FPosition from one showing to the next and, with the fields, into the ini file
 * when the dialog is destroyed. StartApplication is a separate step that Execute doesn't take.
 */
#include "programs/runbell/AppDlg.h"

#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/WinShell.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/runbell/core/StarterRun.h"
#include "ui/ListUtils.h"
#include "ui/NewPwdDlg.h"
#include "ui/QtText.h"
#include "ui/ShowMessageDlg.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace runbell {

namespace {

using sl::Q;
using sl::S;

// The error_code overload makes a path that can't be examined count as "no file" instead of
// raising an exception.
bool IsExistingFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace

// Quotes may open in the middle of a word: /opt/"my app"/run -x gives /opt/my app/run. An unclosed
// quote takes the rest of the command, and a tab doesn't end a word.
std::string FirstCommandWord(const std::string& command) {
    std::string word;
    bool quoted = false, started = false;
    for (const char c : command) {
        // A quote alone already starts the word, so a command beginning with "" yields an empty
        // word and not the one after it.
        if (c == '"') {
            quoted = !quoted;
            started = true;
            continue;
        }
        // Blanks before the word are skipped; the first unquoted one after it ends the scan.
        if (c == ' ' && !quoted) {
            if (started)
                break;
            continue;
        }
        word += c;
        started = true;
    }
    return word;
}

std::string FindProgram(const std::string& word) {
    if (word.empty())
        return {};
    if (word.find('/') != std::string::npos)
        return IsExistingFile(word) ? word : std::string();
    // Without PATH the view is empty, the loop is not entered and the result is empty.
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    // Cuts one entry off the front per pass: "/usr/bin::/opt/bin" gives /usr/bin, an empty entry
    // that is skipped, then /opt/bin. The first match wins.
    while (!folders.empty()) {
        const size_t colon = folders.find(':');
        const std::string folder(folders.substr(0, colon));
        // The last entry has no colon and must empty the view explicitly: npos + 1 wraps to 0,
        // which would hand back the same entry forever.
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        // An empty or relative entry would be the current folder, which runs nothing.
        if (!folder.starts_with('/'))
            continue;
        const std::string candidate = sl::AddPath(folder, word);
        // The file test comes first because X_OK also succeeds for a folder that may be entered.
        if (IsExistingFile(candidate) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

void StartApplication(const std::string& account, const std::string& password,
                      const std::string& command) {
    // Not waited for: the handle goes, the program runs on.
    sl::TProcess process = StartProgram(ResolveAccount(account), password, command);
    process.Close();
}

bool NewPasswordDlg(const std::string& title, std::string& password) {
    return sl::NewPassword(sl::DefaultPos, title, password);
}

TAppDialog::TAppDialog(QWidget* parent) : sl::TBaseDialog(parent) {
    setObjectName("AppDialog");
    setWindowTitle("Start an application under different user account");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    lbAccount = new QLabel("&User name:", this);
    edAccount = new QLineEdit(this);
    edAccount->setToolTip("User account under which the application is started");
    lbAccount->setBuddy(edAccount);
    grid->addWidget(lbAccount, 0, 0, 1, 3);
    grid->addWidget(edAccount, 1, 0, 1, 2);

    lbFileMgr = new QLabel("&File manager:", this);
    edFileMgr = new QLineEdit(this);
    edFileMgr->setToolTip("Path of the file manager");
    edFileMgr->setMinimumWidth(320);
    lbFileMgr->setBuddy(edFileMgr);
    bbSelFileMgr = new QToolButton(this);
    bbSelFileMgr->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    bbSelFileMgr->setToolTip("Select file manager");
    bbStartFileMgr = new QPushButton("&Start", this);
    bbStartFileMgr->setToolTip("Start the file manager");
    grid->addWidget(lbFileMgr, 2, 0, 1, 3);
    grid->addWidget(edFileMgr, 3, 0);
    grid->addWidget(bbSelFileMgr, 3, 1);
    grid->addWidget(bbStartFileMgr, 3, 2);

    lbApp = new QLabel("&Application:", this);
    cbApp = new QComboBox(this);
    cbApp->setEditable(true);
    // Text typed and confirmed with Enter doesn't join the list; bbSelAppClick adds entries
    // through the history function.
    cbApp->setInsertPolicy(QComboBox::NoInsert);
    cbApp->setMaxVisibleItems(sl::DefaultHistoryCount);
    cbApp->setToolTip("Command line of the application");
    lbApp->setBuddy(cbApp);
    bbSelApp = new QToolButton(this);
    bbSelApp->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    bbSelApp->setToolTip("Select application");
    bbStartApp = new QPushButton("S&tart", this);
    bbStartApp->setToolTip("Start the application");
    grid->addWidget(lbApp, 4, 0, 1, 3);
    grid->addWidget(cbApp, 5, 0);
    grid->addWidget(bbSelApp, 5, 1);
    grid->addWidget(bbStartApp, 5, 2);
    grid->setColumnStretch(0, 1);
    layout->addLayout(grid);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    CloseBtn = new QPushButton("&Close", this);
    buttons->addWidget(CloseBtn);
    layout->addLayout(buttons);
    // Push buttons in a QDialog are auto-default otherwise, and Enter in a text field would then
    // press one of them and could start a program.
    for (QPushButton* button : {bbStartFileMgr, bbStartApp, CloseBtn})
        button->setAutoDefault(false);

    // Mode is set before accept(), which calls done(), where it decides which field is checked.
    connect(bbStartFileMgr, &QPushButton::clicked, this, [this] {
        Mode = amFileMgr;
        accept();
    });
    connect(bbStartApp, &QPushButton::clicked, this, [this] {
        Mode = amApp;
        accept();
    });
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(bbSelFileMgr, &QToolButton::clicked, this, [this] { bbSelFileMgrClick(); });
    connect(bbSelApp, &QToolButton::clicked, this, [this] { bbSelAppClick(); });
    ChooseFile = [this](const std::string& title, const std::string& folder,
                        const std::string& filter) {
        QString qfilter = Q(filter);
        // "Programs|*.exe|all|*.*" as the file dialog writes its filters.
        const QStringList parts = qfilter.split('|');
        QStringList filters;
        // Takes title and pattern in pairs: "Programs|*|all|*.*" becomes "Programs (*);;all
        // (*.*)". Qt separates patterns by blanks, hence the replaced semicolon. A last title
        // without a pattern is dropped.
        for (int i = 0; i + 1 < parts.size(); i += 2)
            filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
        return S(QFileDialog::getOpenFileName(this, Q(title), Q(folder), filters.join(";;")));
    };
    // Comes last, when all the controls and their captions exist.
    TranslateForm();
}

// The child widgets still exist here, as QWidget's destructor deletes them later, so SaveToIni can
// read them. An exception leaving a destructor would end the program, so it is caught and shown.
TAppDialog::~TAppDialog() {
    try {
        SaveToIni();
    } catch (const std::exception& e) {
        // The program ends: the message goes where the program's messages go.
        sl::ErrorDialog(e.what());
    }
}

// Call it before Execute; the names stored here are also what lets SaveToIni write. Missing values
// fall back to the dialog's present geometry and to empty fields.
void TAppDialog::LoadFromIni(const std::string& iniName, const std::string& section) {
    FIniName = iniName;
    FSection = section;
    const sl::TMemIniFile ini(iniName);
    sl::TStringList history;
    sl::LoadHistoryFromIni(ini, section, "App", history);
    cbApp->clear();
    for (const std::string& entry : history.Texts())
        cbApp->addItem(Q(entry));
    const int top = ini.ReadInteger(section, "Top", y());
    const int left = ini.ReadInteger(section, "Left", x());
    const int height = ini.ReadInteger(section, "Height", this->height());
    const int width = ini.ReadInteger(section, "Width", this->width());
    // Where it was closed last; centred over the window the first time.
    FPosition = ini.ValueExists(section, "Top") ? QPoint(left, top) : sl::DefaultPos;
    // A stored size below what the layout needs, for example after captions grew longer, is raised
    // to the minimum.
    resize(std::max(width, minimumSizeHint().width()),
           std::max(height, minimumSizeHint().height()));
    edFileMgr->setText(Q(ini.ReadString(section, "FileManager", "")));
    // Set after the list is filled: the first item added to an empty combo box becomes current and
    // puts its own text in the edit field.
    cbApp->setEditText(Q(ini.ReadString(section, "Application", "")));
}

void TAppDialog::SaveToIni() {
    if (FIniName.empty())
        return;
    sl::TUnicodeIniFile ini(FIniName, sl::TUnicodeIniFile::ForWrite);
    // The history first: it erases the section.
    sl::TStringList history;
    for (int i = 0; i < cbApp->count(); ++i)
        history.Add(S(cbApp->itemText(i)));
    sl::SaveHistoryToIni(ini, FSection, "App", true, history);
    // Where it was last shown; a dialog never shown has no place of its own yet, and
    // writing its unplaced corner would open it there next time.
    if (FPosition != sl::DefaultPos) {
        ini.WriteInteger(FSection, "Top", FPosition.y());
        ini.WriteInteger(FSection, "Left", FPosition.x());
    }
    ini.WriteInteger(FSection, "Height", height());
    ini.WriteInteger(FSection, "Width", width());
    ini.WriteString(FSection, "FileManager", S(edFileMgr->text()));
    ini.WriteString(FSection, "Application", S(cbApp->currentText()));
    ini.Save();
}

// The three parameters are assigned only after the last way out with false, so a cancel in either
// dialog leaves the caller's values as they were.
bool TAppDialog::Execute(std::string& account, std::string& password, std::string& command) {
    const std::string given = account;
    edAccount->setText(Q(account));
    Mode = amFileMgr;
    SetPosition(FPosition);
    const int result = exec();
    // Taken before the result is looked at, so a cancelled dialog also keeps its place for the
    // next call and for SaveToIni.
    FPosition = pos();
    if (result != QDialog::Accepted)
        return false;
    // With a password at hand, "backup" retyped as "BACKUP" keeps it, while "guest" asks for a new
    // one. An empty password asks even for the same name.
    const std::string typed = S(edAccount->text());
    // A new password only for another account: a change of case names the same one.
    // The caller's own account needs no logon and so no password.
    if (!ResolveAccount(typed).Caller && (password.empty() || !sl::SameTextUtf8(typed, given))) {
        // A separate variable, so that whatever the password dialog leaves in it on Cancel doesn't
        // reach the caller.
        std::string pwd;
        if (!AskNewPassword(sl::_("Password for user: ") + typed, pwd))
            return false;
        password = pwd;
    }
    account = typed;
    command = Mode == amApp ? S(cbApp->currentText()) : S(edFileMgr->text());
    return true;
}

// accept() and reject() both end here. Returning without the base call keeps the dialog open with
// its entries; a reject is not checked, so closing is possible with wrong fields. The application
// is looked up by its first word only, which leaves room for arguments.
void TAppDialog::done(int result) {
    if (result == QDialog::Accepted) {
        if (Mode == amFileMgr && FindProgram(S(edFileMgr->text())).empty()) {
            sl::ErrorDialog(sl::_("Please specify a file manager!"));
            edFileMgr->setFocus();
            return;
        }
        if (Mode == amApp && FindProgram(FirstCommandWord(S(cbApp->currentText()))).empty()) {
            sl::ErrorDialog(sl::_("Please specify an application!"));
            cbApp->setFocus();
            return;
        }
    }
    sl::TBaseDialog::done(result);
}

// An empty field starts the file dialog in the programs folder, a filled one in the parent folder
// of its entry. The result is empty on Cancel, and both callers then leave their field alone.
std::string TAppDialog::SelectFile(const std::string& title, const std::string& current) {
    std::string folder = current.empty() ? sl::GetProgramFilesDir(0) : sl::GetParentDir(current);
    return ChooseFile(title, folder, sl::_("Programs|*|all|*.*"));
}

void TAppDialog::bbSelFileMgrClick() {
    const std::string chosen = SelectFile(sl::_("Select file manager"), S(edFileMgr->text()));
    if (!chosen.empty())
        edFileMgr->setText(Q(chosen));
}

void TAppDialog::bbSelAppClick() {
    const std::string chosen =
        SelectFile(sl::_("Select application"), FirstCommandWord(S(cbApp->currentText())));
    if (chosen.empty())
        return;
    // This field holds a command line, where a blank ends a word: unquoted, /opt/my app/run would
    // be read as /opt/my.
    const std::string entry = sl::QuoteArgument(chosen);
    sl::AddToComboHistory(cbApp, entry);
    cbApp->setEditText(Q(entry));
}

// Only a plain F1 is taken; with a modifier it goes to the base class like other keys.
bool TAppDialog::FormKeyDown(QKeyEvent* key) {
    if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
        sl::ShowHelp("sl-runbell.html");
        return true;
    }
    return sl::TBaseDialog::FormKeyDown(key);
}

// The base class's hint has precedence. Without one, a focused child of the combo box gets the
// tooltip of the box.
std::string TAppDialog::FocusedHint() const {
    std::string hint = sl::TBaseDialog::FocusedHint();
    if (hint.empty() && focusWidget() && focusWidget()->parentWidget() == cbApp)
        hint = S(cbApp->toolTip());
    return hint;
}

} // namespace runbell
