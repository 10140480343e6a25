// Runbell's window and dialogs by keyboard, and their pictures for a reviewer: light and
// dark, at 100 % and 200 %, with groups and task files, during a run, and both dialogs.

#include "WindowSupport.h"
#include "foundation/InitProg.h"
#include "foundation/SlUtils.h"
#include "programs/runbell/AppDlg.h"
#include "programs/runbell/EndActionDlg.h"
#include "programs/runbell/ShortcutDlg.h"
#include "ui/DialogDriver.h"
#include "ui/MsgBoxDriver.h"
#include "ui/Pictures.h"
#include "ui/SelectDlg.h"
#include "ui/UserMessages.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <pwd.h>
#include <set>
#include <unistd.h>

namespace runbell {

namespace {

// The letter after "&" in a caption, or 0.
QChar Mnemonic(const QString& text) {
    // Stopping one short of the end keeps text[i + 1] in range, so a lone "&" at the end of a
    // caption gives no key.
    for (int i = 0; i + 1 < text.size(); ++i) {
        // "&&" is how Qt writes a literal ampersand, so the pair is stepped over as a whole. In
        // "Cut && &Paste" the first "&" meets another one and both are skipped; the next "&"
        // stands before "P", and "p" is returned. Lower case makes "&Paste" and "&print" collide,
        // as they do on the keyboard.
        if (text[i] == '&' && text[i + 1] != '&')
            return text[i + 1].toLower();
        if (text[i] == '&')
            ++i;
    }
    return QChar();
}

// Every caption of the window or dialog that a person reads as a command or a field's
// name carries its own key. Radio buttons of a group in which arrows move are left out.
void ExpectUniqueMnemonics(QWidget& window, const std::set<const QWidget*>& without = {}) {
    // Maps a key to the caption that claimed it first, so that a clash can name both captions.
    std::map<QChar, std::string> seen;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show along with the window, so controls on a
        // hidden panel are left out. A widget is also excused when its direct parent is in
        // `without`: passing a group box covers the buttons placed straight in it, but nothing
        // nested deeper.
        if (!w->isVisibleTo(&window) || without.count(w) || without.count(w->parentWidget()))
            continue;
        QString text;
        // A label counts when it has a buddy, because its key then moves the focus to that field.
        // Other widgets leave the text empty and drop out at the test for letters.
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy())
            text = label->text();
        // Symbols ("?", "...") stand for themselves; OK and Cancel have Enter and Escape.
        const bool letters =
            std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
        if (!letters || text == "OK" || text == "Cancel" || text == "Next")
            continue;
        const QChar key = Mnemonic(text);
        EXPECT_FALSE(key.isNull()) << text.toStdString() << " has no key";
        // Without this, two captions that lack a key would also be reported as sharing one.
        if (key.isNull())
            continue;
        // emplace leaves an existing entry as it is, so on a clash `at` points to the earlier
        // caption.
        const auto [at, added] = seen.emplace(key, text.toStdString());
        EXPECT_TRUE(added) << text.toStdString() << " and " << at->second << " share "
                           << QString(key).toStdString();
    }
}

// The focus chain as Tab walks it from `first`, until it comes back.
std::vector<QWidget*> TabWalk(QWidget& window, QWidget* first) {
    std::vector<QWidget*> walk;
    first->setFocus(Qt::TabFocusReason);
    // The limit ends the walk if the chain runs into a loop that does not contain the first
    // widget.
    for (int i = 0; i < 80; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || (!walk.empty() && focus == walk.front()))
            break;
        // A field inside a combo or spin box stands for its box.
        if (focus->parentWidget() && (qobject_cast<QComboBox*>(focus->parentWidget()) ||
                                      qobject_cast<QAbstractSpinBox*>(focus->parentWidget())))
            focus = focus->parentWidget();
        walk.push_back(focus);
        // The key goes to the widget that really has the focus, not to the box recorded for it,
        // since that is where a person's Tab would arrive.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        (void)window;
    }
    return walk;
}

// The window at twice the size, as on a screen at 200 %, with its caption above.
void SavePicture200(QWidget& window, const std::string& name, bool dark) {
    const int bar = 52;
    // Twice the window plus the caption strip: a window of 600 by 400 gives a picture of 1200 by
    // 852.
    QImage picture(window.width() * 2, window.height() * 2 + bar, QImage::Format_RGB32);
    picture.fill(window.palette().color(QPalette::Dark));
    QPainter painter(&picture);
    QFont font = painter.font();
    // The caption is drawn before the painter is scaled, so its font has to be doubled by hand.
    font.setPointSizeF(font.pointSizeF() * 2);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(16, 0, picture.width() - 32, bar), Qt::AlignVCenter,
                     window.windowTitle());
    // The painter's scale reaches every control's drawing: texts and frames are drawn at
    // twice the size, not enlarged afterwards.
    painter.translate(0, bar);
    // The scale comes after the shift, so the shift stays 52 picture pixels. The other way round
    // it would be 104, and the bottom of the window would fall outside the picture.
    painter.scale(2, 2);
    window.render(&painter, QPoint(), QRegion(),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    const std::string file =
        (sltest::ScreensDir() / (name + "-200-" + (dark ? "dark" : "light") + ".png")).string();
    EXPECT_TRUE(picture.save(QString::fromStdString(file), "PNG")) << file;
}

void Pictures(QWidget& window, const std::string& name, bool dark) {
    // The layout check runs first and in the same state of the window that both pictures then
    // show.
    sltest::ExpectNothingCutOff(window, name);
    sltest::SavePicture(window, name, dark);
    SavePicture200(window, name, dark);
}

} // namespace

TEST_F(WindowTest, KeyboardReachesEveryControlInReadingOrder) {
    TStarterSettings settings;
    TTaskProperties group("Nightly");
    group.AddTask(Task("a.buj"), true);
    group.AddTask(Task("b.buj"), true);
    // The delay controls are enabled for parallel groups only, and Tab passes over disabled
    // controls. Without this cbDelay and edDelay would be missing from the walk.
    group.ParProc = true;
    settings.Groups = {group};
    SaveStarterSettings(IniName(), settings);
    auto form = Open();
    // QApplication reports a focus widget only for the active window, so without activation
    // TabWalk would stop at once with an empty walk.
    QApplication::setActiveWindow(form.get());
    form->activateWindow();
    // The second entry has one above it and can be moved up, which suits UpBtn being among the
    // expected stops.
    form->lbTasks->setCurrentRow(1);
    const std::vector<QWidget*> expected{
        form->cbTasks,     form->bbNewGroup, form->bbEditGroups, form->lbTasks,
        form->bbAddTask,   form->bbRemTask,  form->UpBtn,        form->bbEditTask,
        form->bbShowSlLog, form->edAccount,  form->rbPwdPrompt,  form->btnUserPwd,
        form->edLogDir,    form->bbLogDir,   form->rbStatus[0],  form->edWait,
        form->cbNoSplash,  form->cbSound,    form->cbRunAs,      form->cbParallel,
        form->cbDelay,     form->edDelay,    form->cbMail,       form->MailBtn,
        form->bbStart,     form->bbWinTask,  form->bbDesktop,    form->bbStartApp,
        form->bbShowLog,   form->bbInfo,     form->bbHelp,       form->bbQuit};
    const std::vector<QWidget*> walk = TabWalk(*form, form->cbTasks);
    std::vector<std::string> names, wanted;
    // The walk is compared by caption, or by hint for controls without one, so that a failure
    // lists readable names instead of pointers.
    const auto name = [](QWidget* w) {
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty())
            return b->text().toStdString();
        return w->toolTip().toStdString();
    };
    for (QWidget* w : walk)
        names.push_back(name(w));
    for (QWidget* w : expected)
        wanted.push_back(name(w));
    EXPECT_EQ(names, wanted);
    ExpectUniqueMnemonics(*form, {form->rgStatus});

    // F1 opens the help (there is none here: the box says so); F11 tells the focused
    // control's hint, a radio button of the status group the group's caption.
    sltest::MessageLog boxes;
    sl::InstallUserMessageBox();
    form->edAccount->setFocus();
    QTest::keyClick(form->edAccount, Qt::Key_F1);
    QTest::keyClick(form->edAccount, Qt::Key_F11);
    form->rbStatus[1]->setFocus();
    QTest::keyClick(form->rbStatus[1], Qt::Key_F11);
    // One box for each of the three keys above, in the order they were pressed. The assertion also
    // guards the indexing that follows.
    ASSERT_EQ(boxes.Lines.size(), 3u) << ::testing::PrintToString(boxes.Lines);
    EXPECT_NE(boxes.Lines[0].find("Help is not available"), std::string::npos) << boxes.Lines[0];
    EXPECT_NE(boxes.Lines[1].find(form->edAccount->toolTip().toStdString()), std::string::npos)
        << boxes.Lines[1];
    EXPECT_NE(boxes.Lines[2].find("Status window"), std::string::npos) << boxes.Lines[2];
    EXPECT_TRUE(form->close());
}

TEST(RunbellDialogs, KeysOfBothDialogs) {
    // Escape closes each dialog without a change; every caption has its own key.
    {
        TShortcutDialog dialog;
        // Both strings are passed to Execute, so the comparison after Escape would notice an edit
        // that leaked out of a cancelled dialog.
        std::string line = "A /end:restart", name = "n";
        const bool ok = sltest::WithDialog<TShortcutDialog>(
            [](TShortcutDialog& d) {
                ExpectUniqueMnemonics(d, {});
                sltest::PressKey(d, Qt::Key_Escape);
            },
            [&] { return dialog.Execute("t", "Name of task:", "", line, name, "A,B", true); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(line, "A /end:restart");
    }
    {
        TAppDialog dialog;
        // The command starts empty and has to be empty after Escape as well; a cancelled dialog
        // hands nothing to the caller.
        std::string account = "a", password = "p", command;
        const bool ok = sltest::WithDialog<TAppDialog>(
            [](TAppDialog& d) {
                ExpectUniqueMnemonics(d, {});
                sltest::PressKey(d, Qt::Key_Escape);
            },
            [&] { return dialog.Execute(account, password, command); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(command.empty());
    }
}

TEST_F(WindowTest, Pictures) {
    TStarterSettings settings;
    TTaskProperties nightly("Nightly to the NAS");
    // The caller's own account: the run starts the stand-in directly.
    nightly.User = getpwuid(geteuid())->pw_name;
    nightly.Pwd = "secret";
    // Nothing in this test would answer a password question during the run, so the group carries a
    // fixed password.
    nightly.PwdPrompt = false;
    nightly.ParProc = true;
    nightly.StartDelay = 20;
    nightly.Status = stError;
    nightly.AltLogDir = "/var/log/stowline";
    nightly.AddTask(Task("a.buj"), true);
    // This entry is unchecked and does not run, which is why the probe below waits for three
    // status rows although the group has four entries.
    nightly.AddTask(Task("b.buj"), false);
    nightly.AddTask(Task("c c.buj"), true);
    nightly.AddTask(Task("four.buj"), true);
    settings.Groups = {nightly, TTaskProperties("Weekly full"), TTaskProperties("Office")};
    settings.Mail.Enabled = false;
    SaveStarterSettings(IniName(), settings);
    // Slow enough to be caught in the act: the probe ticks every 50 ms, so about 30 ticks fit into
    // one process of 1500 ms.
    sltest::EnvGuard slow("STANDIN_SLEEP_MS", "1500");
    // One task file ends with exit code 4, so the picture after the run has a failed row beside
    // the finished ones.
    sltest::EnvGuard exits("STANDIN_EXITS", "four.buj=4");
    sltest::MessageLog boxes;
    // SettingsDir is shared by the whole test program. The old value is kept here and put back at
    // the end, so that later tests do not work in this test's folder.
    const std::string settingsDir = sl::SettingsDir;
    sl::SettingsDir = Cfg + "/";

    sltest::InBothStyles([&](bool dark) {
        auto form = Open();
        form->lbTasks->setCurrentRow(1);
        Pictures(*form, "runbell-main", dark);

        bool taken = false;
        QTimer probe;
        probe.setInterval(50);
        // bbStartClick comes back when the run is over, so the picture during the run has to be
        // taken from a timer that ticks while it is still inside that call.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const auto rows = form->StatusRows();
            // Only the first row has to be running, because with a start delay of 20 the later
            // task files may still be waiting for their turn.
            if (taken || rows.size() != 3 || rows[0].second != "Running")
                return;
            taken = true;
            Pictures(*form, "runbell-running", dark);
        });
        probe.start();
        form->bbStartClick();
        probe.stop();
        // Fails if the run went by without a tick that met the condition, in which case the
        // running picture would be missing unnoticed.
        EXPECT_TRUE(taken);
        Pictures(*form, "runbell-after-run", dark);

        std::string line = "\"Nightly to the NAS\" /force /logmode:1 /end:restart /term";
        std::string name = "Nightly backups";
        sltest::WithDialog<TShortcutDialog>(
            [&](TShortcutDialog& d) {
                Pictures(d, "runbell-shortcut", dark);
                // Once the picture is taken the dialog is cancelled, which ends the Execute call
                // below.
                d.reject();
            },
            [&] {
                return form->ShortcutDialog->Execute("Create Desktop shortcut",
                                                     "Name of shortcut:", "", line, name,
                                                     "Nightly to the NAS,Weekly full,Office", true);
            });
        std::string account = "backup", password = "secret", command;
        sltest::WithDialog<TAppDialog>(
            [&](TAppDialog& d) {
                d.edFileMgr->setText("/usr/bin/pcmanfm");
                // A quoted program path with a space in it, followed by an argument, shows how the
                // field copes with a long command.
                d.cbApp->setEditText("\"/opt/office suite/bin/writer\" --nologo");
                Pictures(d, "runbell-application", dark);
                d.reject();
            },
            [&] { return form->AppDialog->Execute(account, password, command); });
        // The question of /prompt before an unattended run.
        sltest::WithDialog<sl::TSelectDialog>(
            [&](sl::TSelectDialog& d) {
                Pictures(d, "runbell-end-action", dark);
                // Clicking the last button closes the question and lets the call below return; the
                // answer itself is not looked at.
                d.Buttons().back()->click();
            },
            [&] {
                return AskEndActionDlg("Start configurated backups as different user:\r\n"
                                       "Nightly to the NAS, Office");
            });
        EXPECT_TRUE(form->close());
    });
    sl::SettingsDir = settingsDir;
}

} // namespace runbell
