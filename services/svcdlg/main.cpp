// svcdlg: the scheduled-task wizard and the task list, shown to a person (--show) or
// driven offscreen as a user would drive them: each option sets its control, Next is
// pressed until the wizard closes, message boxes are printed and answered from the
// command line. The last line tells the result.

#include "platform/DisplayProbe.h"
#include "services/DesktopShortcut.h"
#include "services/dialogs/AdvancedScheduleDlg.h"
#include "services/dialogs/BuMailDlg.h"
#include "services/dialogs/DesktopIconDlg.h"
#include "services/dialogs/MailTestDlg.h"
#include "services/dialogs/SelSchedTaskDlg.h"
#include "services/dialogs/TaskSchedDlg.h"
#include "services/svcdlg/ScriptedBoxes.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/IniFileUtils.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "services/mMailer10.h"
#include "ui/CheckBoxes.h"
#include "ui/InputString.h"
#include "ui/NewPwdDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace sl;

namespace {

// Returns the exit code as well, so a command can end with "return Usage();" wherever an option is
// missing or unknown.
int Usage() {
    std::cerr
        << "usage: svcdlg wizard --kind backup|restore|cleanup|schedule|verify|starter|quillsafe\n"
           "         --program FILE [--index N [--trigger N]] [--path DIR] [--task TEXT]\n"
           "         [--options TEXT] [--name TEXT]... [--cycle daily|weekly|monthly|once|logon]\n"
           "         [--start YYYY-MM-DDTHH:MM:SS] [--every N] [--days sun,mon,..]\n"
           "         [--month-days 1,..,31,last] [--on first,..,fourth,last --weekdays ..]\n"
           "         [--months jan,..] [--expire DATETIME] [--repeat MIN --for MIN] [--limit MIN]\n"
           "       svcdlg tasks --filter NAME [--select NAME] [--press run|stop|delete|edit]\n"
           "       svcdlg shortcut --program FILE --tasks TEXT [--options TEXT] [--auto-tasks "
           "TEXT]\n"
           "         [--name TEXT] [--desc TEXT] [--create]\n"
           "       svcdlg mail --file TASKFILE [--section Mail] [--password-file F]\n"
           "         [--security none|explicit|required|implicit] [--test] [--ok]\n"
           "       all with [--answer yes|no]... [--cancel] [--show]\n";
    return 2;
}

// The parsed command line, filled by main and read by the commands. Repeatable options have their
// own lists; the others sit in Values under their name without the dashes, where a repeated option
// keeps its last value.
struct TOptions {
    std::string Command;
    std::map<std::string, std::string> Values;
    std::deque<std::string> Names;
    std::vector<std::string> Answers;
    bool Cancel = false;
    bool Show = false;
    // Tells an option given with an empty value from one not given; Get returns the empty text for
    // both.
    bool Has(const std::string& key) const { return Values.count(key) != 0; }
    std::string Get(const std::string& key) const {
        const auto it = Values.find(key);
        return it == Values.end() ? std::string() : it->second;
    }
};

// The bits of the comma-separated words in the list of names (case ignored); false for
// an unknown word.
bool Mask(const std::string& text, const std::vector<std::string>& names, uint32_t& mask) {
    // The mask starts empty, so an empty text succeeds with 0. After an unknown word it holds the
    // bits found up to there and is not to be used.
    mask = 0;
    std::string rest = text;
    while (!rest.empty()) {
        // ReadNxtStr takes the word off the front of rest, which is what ends the loop. With Days,
        // "mon,wed" sets bits 0 and 2 and gives 5.
        const std::string word = LowerCaseAscii(Trim(ReadNxtStr(rest, ',')));
        bool found = false;
        for (size_t i = 0; i < names.size(); ++i)
            if (word == names[i]) {
                mask |= 1u << i;
                found = true;
            }
        if (!found)
            return false;
    }
    return true;
}

// Reads year, month, day, hour, minute and second in this order, so "2024-05-06T07:08:09" gives
// the parts 2024, 5, 6, 7, 8, 9. A part that fails or is negative ends the reading before value is
// touched.
bool ReadDateTime(const std::string& text, TDateTime& value) {
    std::string rest = text;
    int parts[6] = {};
    for (int& part : parts) {
        bool error = false;
        part = static_cast<int>(ReadNxtIntDelims(rest, "-T:", error, -1));
        if (error || part < 0)
            return false;
    }
    // The comma expression adds the time to the encoded date and yields true; after a refused date
    // && skips it and the result is false.
    return TryEncodeDate(parts[0], parts[1], parts[2], value) &&
           (value += EncodeTime(parts[3], parts[4], parts[5], 0), true);
}

// The position in these three lists is the bit number in Mask and also the index of the check box
// or list entry in the dialog: mon is bit 0, sun bit 6. Reordering a list would set the wrong
// controls.
const std::vector<std::string> Days = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
const std::vector<std::string> Weeks = {"first", "second", "third", "fourth", "last"};
const std::vector<std::string> Months = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};

// Runs `act` on each dialog of the class once it is the active modal window.
template <typename TDialog> class TDialogHandler {
public:
    // The timer's function holds this, so a handler has to stay at its address; the commands build
    // theirs in place with optional::emplace and keep them until the dialog has returned.
    explicit TDialogHandler(std::function<void(TDialog&)> act) : FAct(std::move(act)) {
        FTimer.setInterval(5);
        // The timer keeps ticking inside a modal dialog's own event loop, which is how the handler
        // gets its turn while the command is still blocked in the call that opened the dialog.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto* dialog = dynamic_cast<TDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog->property("driven").toBool())
                return;
            // Marked before the call is queued: the next tick is 5 ms away and would otherwise
            // start a second run on the same dialog while the first may be waiting in a nested
            // one.
            dialog->setProperty("driven", true);
            // Queued, not called here, so that the timeout function returns first and ticks go on
            // while FAct runs. With the dialog as context, the call is dropped if the dialog is
            // destroyed before it.
            QTimer::singleShot(0, dialog, [this, dialog] { FAct(*dialog); });
        });
        FTimer.start();
    }

private:
    std::function<void(TDialog&)> FAct;
    QTimer FTimer;
};

// Sets the schedule controls as the options say; false with a message for a bad value.
bool SetSchedule(TTaskScheduleDialog& w, const TOptions& o, std::string& error) {
    // The values double as indexes into rbCycle.
    static const std::map<std::string, int> cycles = {{"daily", cyDaily},
                                                      {"weekly", cyWeekly},
                                                      {"monthly", cyMonthly},
                                                      {"once", cyOneTime},
                                                      {"logon", cyLogon}};
    // Starts from the cycle the dialog already shows, because --every below depends on it even
    // when no --cycle is given. The loop covers six buttons, one more than there are words for.
    int cycle = -1;
    for (int i = 0; i < 6; ++i)
        if (w.rbCycle[i]->isChecked())
            cycle = i;
    if (o.Has("cycle")) {
        const auto it = cycles.find(o.Get("cycle"));
        if (it == cycles.end())
            return error = "unknown --cycle " + o.Get("cycle"), false;
        cycle = it->second;
        // click() and not setChecked(): it also emits clicked, as a user's press does, so code
        // tied to that signal runs.
        w.rbCycle[cycle]->click();
    }
    if (o.Has("start")) {
        TDateTime start = 0;
        if (!ReadDateTime(o.Get("start"), start))
            return error = "bad --start " + o.Get("start"), false;
        const TDateParts p = DecodeDateTime(start);
        // The same date and time go into each picker of the two lists, so the value does not
        // depend on which cycle's page is showing.
        for (QDateEdit* picker : w.DatePickers)
            picker->setDate(QDate(p.Year, p.Month, p.Day));
        for (QTimeEdit* picker : w.TimePickers)
            picker->setTime(QTime(p.Hour, p.Minute, p.Second));
    }
    if (o.Has("every")) {
        // Text that is no number counts as 1. For the weekly cycle "--every 3" sets three weeks;
        // for another cycle it picks the "every N days" button and sets 3 there, while 1 or less
        // picks the plain "every day" button.
        const int every = static_cast<int>(StrToInt64Def(o.Get("every"), 1));
        if (cycle == cyWeekly) {
            w.udWeeks->setValue(every);
        } else if (every <= 1) {
            w.rbEveryDay->click();
        } else {
            w.rbEveryNDays->click();
            w.udDays->setValue(every);
        }
    }
    uint32_t mask = 0;
    if (o.Has("days")) {
        if (!Mask(o.Get("days"), Days, mask))
            return error = "bad --days " + o.Get("days"), false;
        // Checked first, then unchecked: the last box never empties the week.
        for (int i = 0; i < 7; ++i)
            if (mask & (1u << i))
                w.cbWeekDays[i]->setChecked(true);
        // The boxes to clear come in a second pass, when the wanted ones are already checked.
        for (int i = 0; i < 7; ++i)
            if (!(mask & (1u << i)))
                w.cbWeekDays[i]->setChecked(false);
    }
    if (o.Has("month-days")) {
        std::string rest = o.Get("month-days");
        mask = 0;
        while (!rest.empty()) {
            const std::string word = LowerCaseAscii(Trim(ReadNxtStr(rest, ',')));
            // "last" is handled as day 32, and day d becomes bit d - 1. So "1,15,last" sets bits
            // 0, 14 and 31, which is 0x80004001. A word that is no number becomes 0 and is refused
            // by the range check, which also keeps the shift within 32 bits.
            const int64_t day = word == "last" ? 32 : StrToInt64Def(word, 0);
            if (day < 1 || day > 32)
                return error = "bad --month-days " + o.Get("month-days"), false;
            mask |= 1u << (day - 1);
        }
        w.rbMonthDays->click();
        w.cbxDays->SetSelected(mask);
    }
    if (o.Has("on")) {
        if (!Mask(o.Get("on"), Weeks, mask))
            return error = "bad --on " + o.Get("on"), false;
        // Comes after the month days, so when both options are given this button is the one
        // pressed last.
        w.rbMonthOn->click();
        w.cbxWeeks->SetSelected(mask);
    }
    // Fills the weekday list that goes with --on but presses no button itself; without --on the
    // choice between month days and weeks stays as it was.
    if (o.Has("weekdays")) {
        if (!Mask(o.Get("weekdays"), Days, mask))
            return error = "bad --weekdays " + o.Get("weekdays"), false;
        w.cbxWeekdays->SetSelected(mask);
    }
    if (o.Has("months")) {
        if (!Mask(o.Get("months"), Months, mask))
            return error = "bad --months " + o.Get("months"), false;
        // Same order as for the week days: check first, then uncheck, so that the selection is not
        // empty in between unless the mask is.
        for (int i = 0; i < 12; ++i)
            if (mask & (1u << i))
                w.cbMonths[i]->setChecked(true);
        for (int i = 0; i < 12; ++i)
            if (!(mask & (1u << i)))
                w.cbMonths[i]->setChecked(false);
    }
    return true;
}

// Fills the advanced dialog while the wizard's handler waits inside the click that opened it; the
// OK at the end lets that click return. An --expire that cannot be read leaves the end date
// controls as they are.
void SetAdvanced(TAdvancedScheduleDialog& d, const TOptions& o) {
    if (o.Has("expire")) {
        TDateTime end = 0;
        if (ReadDateTime(o.Get("expire"), end)) {
            const TDateParts p = DecodeDateTime(end);
            d.cbEndDate->setChecked(true);
            d.dpEndDate->setDate(QDate(p.Year, p.Month, p.Day));
            d.dpEndTime->setTime(QTime(p.Hour, p.Minute, p.Second));
        }
    }
    // Takes minutes and lets LimitUnit or RepetitionUnit choose the unit in which ShowUnitValue
    // shows them; the limit has its own rule for this. Text that is no number counts as 0.
    auto minutes = [](QSpinBox* field, QComboBox* units, const std::string& text, bool limit) {
        const int value = static_cast<int>(StrToInt64Def(text, 0));
        ShowUnitValue(field, units, limit ? LimitUnit(value) : RepetitionUnit(value));
    };
    if (o.Has("repeat")) {
        d.cbRepeat->setChecked(true);
        minutes(d.udInterval, d.cbxInterval, o.Get("repeat"), false);
        // Without --for the repetition lasts 480 minutes, that is 8 hours.
        minutes(d.udDuration, d.cbxDuration, o.Has("for") ? o.Get("for") : "480", false);
    }
    if (o.Has("limit")) {
        d.cbLimit->setChecked(true);
        minutes(d.udLimit, d.cbxLimit, o.Get("limit"), true);
    }
    d.OKBtn->click();
}

// Runs the wizard on one task and prints what Execute returned. The exit code is 0 even after a
// cancel or a bad schedule value, so a caller has to read the result line.
int Wizard(const TOptions& o, TWinTaskScheduler& scheduler) {
    static const std::map<std::string, TSlAction> kinds = {
        {"backup", paBackup},      {"restore", paRestore}, {"cleanup", paCleanup},
        {"schedule", paSchedule},  {"verify", paVerify},   {"starter", paStarter},
        {"quillsafe", paQuillsafe}};
    const auto kind = kinds.find(o.Get("kind"));
    if (kind == kinds.end() || !o.Has("program"))
        return Usage();
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(&scheduler);
    wizard.ProgramPath = o.Get("program");

    // A copy, because the options are const and the handler below uses the names up one by one.
    std::deque<std::string> names = o.Names;
    // Three handlers live side by side since the dialogs nest: a click in the wizard may open the
    // name or the advanced dialog, and its handler has to act while the wizard's is still inside
    // that click. With --show none is built and a person does the work.
    std::optional<TDialogHandler<TInputStringDialog>> nameHandler;
    std::optional<TDialogHandler<TAdvancedScheduleDialog>> advancedHandler;
    std::optional<TDialogHandler<TTaskScheduleDialog>> wizardHandler;
    if (!o.Show) {
        nameHandler.emplace([&](TInputStringDialog& d) {
            // Takes back the mark set by TDialogHandler, so a name box that stays open or is shown
            // again is served once more. With "--name A --name B", B is tried if A is refused;
            // when the names have run out, Cancel ends the round.
            d.setProperty("driven", false);
            if (names.empty())
                return d.CancelBtn->click();
            d.TextFeld->setText(QString::fromStdString(names.front()));
            names.pop_front();
            d.OKBtn->click();
        });
        advancedHandler.emplace([&](TAdvancedScheduleDialog& d) { SetAdvanced(d, o); });
        wizardHandler.emplace([&](TTaskScheduleDialog& w) {
            bool scheduleSet = false;
            // At most eight presses of Next, so a wizard that goes round its pages cannot hold the
            // program; what is still open afterwards is cancelled.
            for (int step = 0; step < 8 && w.isVisible(); ++step) {
                // tsUser is a page of pcTrigger too, but has no schedule controls to set, so it is
                // left out.
                const bool onSchedule = w.pcMain->currentWidget() == w.tsSchedule &&
                                        w.pcTrigger->currentWidget() != w.tsUser;
                if (onSchedule && !scheduleSet) {
                    // Set once per wizard: the schedule may span several steps, and setting it
                    // again would press its buttons anew.
                    scheduleSet = true;
                    std::string error;
                    if (!SetSchedule(w, o, error)) {
                        std::cout << "error: " << error << "\n";
                        // Execute then returns as after a user's cancel, and the result line still
                        // follows the error line.
                        return w.btCancel->click();
                    }
                    // This click comes back when advancedHandler has pressed OK, so the advanced
                    // values are in place before Next.
                    if (o.Has("repeat") || o.Has("limit") || o.Has("expire"))
                        w.AdvancedButtons.front()->click();
                }
                // --cancel takes effect at the user page, after the schedule has been filled in
                // and accepted.
                if (o.Cancel && w.pcTrigger->currentWidget() == w.tsUser)
                    return w.btCancel->click();
                // Names the current page across both stacks. Moving from one trigger page to the
                // next leaves pcMain unchanged, so comparing pcMain alone would look like a
                // refusal.
                QWidget* before = w.pcMain->currentWidget() == w.tsProgram
                                      ? w.tsProgram
                                      : w.pcTrigger->currentWidget();
                w.btNext->click();
                // Next on the last page closes the wizard; there is no page left to compare.
                if (!w.isVisible())
                    return;
                QWidget* after = w.pcMain->currentWidget() == w.tsProgram
                                     ? w.tsProgram
                                     : w.pcTrigger->currentWidget();
                if (after == before) // the page refused Next
                    return w.btCancel->click();
            }
            if (w.isVisible())
                w.btCancel->click();
        });
    }
    int taskNr = 0, trgNr = 0;
    // Blocks until the wizard closes; the handlers above work from inside this call. Without
    // --index the task index is -1, and without --trigger the trigger is 0.
    const int result =
        wizard.Execute(static_cast<int>(StrToInt64Def(o.Get("index"), -1)),
                       static_cast<int>(StrToInt64Def(o.Get("trigger"), 0)), kind->second,
                       o.Get("path"), o.Get("task"), o.Get("options"), taskNr, trgNr);
    std::cout << "result " << result << " task " << taskNr << " trigger " << trgNr << std::endl;
    return 0;
}

// Prints the rows of the task list, then presses at most one action button before Edit or Close.
// As with the wizard, the outcome is in the printed line and not in the exit code.
int Tasks(const TOptions& o, TWinTaskScheduler& scheduler) {
    if (!o.Has("filter"))
        return Usage();
    std::optional<TDialogHandler<TSelectSchedTaskDialog>> handler;
    if (!o.Show)
        handler.emplace([&](TSelectSchedTaskDialog& d) {
            // The rows are printed before a button is pressed, so they show the list as it was
            // when the dialog opened.
            for (int i = 0; i < d.lvTasks->topLevelItemCount(); ++i) {
                QTreeWidgetItem* row = d.lvTasks->topLevelItem(i);
                std::cout << "row: " << row->text(0).toStdString() << " | "
                          << row->text(1).toStdString() << " | " << row->text(2).toStdString()
                          << " | " << row->text(3).toStdString() << " | "
                          << row->toolTip(0).replace('\n', ' ').toStdString() << "\n";
                // With several rows of the same name the last one ends up selected; with no match
                // the dialog's own selection stays.
                if (o.Has("select") && row->text(0).toStdString() == o.Get("select"))
                    d.lvTasks->setCurrentItem(row);
            }
            std::cout.flush();
            // "run" and "stop" press the same button; which of the two happens is up to the
            // dialog, not to the word.
            const std::string press = o.Get("press");
            if (press == "run" || press == "stop")
                d.btRunStop->click();
            else if (press == "delete")
                d.btDelete->click();
            // The press may have closed the dialog already, and then Edit and Close must be left
            // alone.
            if (!d.isVisible())
                return;
            if (press == "edit" && !o.Cancel)
                d.btEdit->click();
            else
                d.btClose->click();
        });
    int trgIndex = 0, taskIndex = 0;
    const int result =
        SelectScheduledTask("svcdlg", scheduler, o.Get("filter"), trgIndex, taskIndex);
    std::cout << "result " << result << " task " << taskIndex << " trigger " << trgIndex
              << std::endl;
    return 0;
}

// Presses OK (or Cancel) in the shortcut dialog and prints what it gives back; with
// --create writes the shortcut as the programs do.
int Shortcut(const TOptions& o) {
    if (!o.Has("program") || !o.Has("tasks"))
        return Usage();
    std::optional<TDialogHandler<TDesktopIconDialog>> handler;
    if (!o.Show)
        handler.emplace([&](TDesktopIconDialog& d) {
            if (o.Cancel)
                return d.CancelBtn->click();
            d.OKBtn->click();
            // A dialog that refused OK is still open and would keep EditShortcutOptionsEx from
            // returning, so it is cancelled.
            if (d.isVisible()) // OK was refused
                d.CancelBtn->click();
        });
    // The last --name counts here, while the wizard uses them from the first on.
    std::string name = o.Names.empty() ? std::string() : o.Names.back();
    std::string desc = o.Get("desc");
    std::string options = o.Get("options");
    int runAs = -1, autoTask = -1;
    // name, desc and options go in as the dialog's start values and come back as edited, so the
    // lines below print the result and not the command line.
    if (!EditShortcutOptionsEx("svcdlg", o.Get("tasks"), o.Get("auto-tasks"), name, desc, options,
                               runAs, autoTask)) {
        std::cout << "result cancel" << std::endl;
        return 0;
    }
    std::cout << "options: " << options << "\nname: " << name << "\ndescription: " << desc
              << "\nauto: " << autoTask << std::endl;
    if (o.Has("create")) {
        try {
            // The shortcut's arguments are the tasks, a blank and the edited options: tasks "T"
            // with options "X" give "T X".
            WriteDesktopShortcut({name, desc, o.Get("program"), o.Get("tasks") + " " + options});
            std::cout << "created: " << DesktopShortcutFile(name) << std::endl;
        } catch (const EDesktopShortcutError& e) {
            std::cout << "box: " << e.what() << std::endl;
            return 1;
        }
    }
    return 0;
}

// Opens Quillsafe's mail dialog on a section of a task file, fills what the options say
// as a user would, tests and presses OK (or Cancel); OK writes the section back.
int Mail(const TOptions& o) {
    // The numbers are the positions of the entries in the dialog's cbSecure list and have to
    // follow its order.
    static const std::map<std::string, int> securities = {
        {"none", 0}, {"explicit", 1}, {"required", 2}, {"implicit", 3}};
    if (!o.Has("file"))
        return Usage();
    const std::string file = o.Get("file");
    const std::string section = o.Has("section") ? o.Get("section") : "Mail";
    // -1 means the option was not given, and the handler then leaves the section's own setting
    // alone.
    int security = -1;
    if (o.Has("security")) {
        const auto it = securities.find(o.Get("security"));
        if (it == securities.end())
            return Usage();
        security = it->second;
    }
    std::string password;
    bool setPassword = false;
    if (o.Has("password-file")) {
        std::ifstream in(o.Get("password-file"));
        if (!in) {
            std::cout << "error: cannot read " << o.Get("password-file") << std::endl;
            return 1;
        }
        // The first line is the password; the '\r' of a file with Windows line ends is cut off, as
        // it would become part of it.
        std::getline(in, password);
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
        // A flag of its own, because an empty password is a value too: an empty file still has the
        // password dialog filled and confirmed.
        setPassword = true;
    }

    TMailData data;
    TMailMode mode = mmNone;
    try {
        // The file is read and let go before the dialog opens; saving opens it again.
        TUnicodeIniFile ini(file, TUnicodeIniFile::ForRead);
        ReadMailData(ini, section, data);
        const int sendMail = ini.ReadInteger("Global", "SendMail", 0);
        // 1 sends always, 2 on errors; any other number, or a missing entry, counts as no mail.
        mode = sendMail == 1 ? mmAlways : sendMail == 2 ? mmError : mmNone;
    } catch (const EReadError& e) {
        std::cout << "box: " << e.what() << std::endl;
        return 1;
    }

    std::optional<TDialogHandler<TMailDialog>> handler;
    std::optional<TDialogHandler<TNewPwdDialog>> pwdHandler;
    std::optional<TDialogHandler<TMailTestDialog>> resultHandler;
    if (!o.Show) {
        pwdHandler.emplace([&](TNewPwdDialog& d) {
            d.edtPwd->setText(QString::fromStdString(password));
            d.OKBtn->click();
        });
        // The outcome of --test comes in a dialog of its own class, so it gets its own handler,
        // which prints it on one line like the message boxes.
        resultHandler.emplace([](TMailTestDialog& d) {
            std::string text =
                d.windowTitle().toStdString() + ": " + d.lbText->text().toStdString();
            for (char& c : text)
                if (c == '\r' || c == '\n')
                    c = ' ';
            std::cout << "box: " << text << std::endl;
            d.OKBtn->click();
        });
        handler.emplace([&](TMailDialog& d) {
            // Opens the password dialog, and pwdHandler answers it before this click returns.
            if (setPassword)
                d.bbPassword->click();
            if (security >= 0) {
                d.cbSecure->setCurrentIndex(security);
                // Qt emits activated when a user picks an entry, not on setCurrentIndex, so it is
                // sent by hand for the dialog to react as to a real choice.
                emit d.cbSecure->activated(security);
            }
            // Tested after the password and the security are set, so the test runs with the new
            // values.
            if (o.Has("test"))
                d.btnTest->click();
            // Without --ok the dialog is cancelled and the task file stays as it was, so --test
            // alone changes nothing in it.
            if (o.Cancel || !o.Has("ok"))
                return d.CancelBtn->click();
            d.OKBtn->click();
            if (d.isVisible()) // OK was refused
                d.CancelBtn->click();
        });
    }
    TmMailer mailer;
    // data and mode carry the settings in and the edited ones out; false means cancelled, and
    // nothing is written.
    if (!EditMailSettings(mailer, "svcdlg: " + file, data, mode)) {
        std::cout << "result cancel" << std::endl;
        return 0;
    }
    try {
        TUnicodeIniFile ini(file, TUnicodeIniFile::ForWrite);
        WriteMailData(ini, section, data);
        // The enum's own number goes to the file, so the values of TMailMode have to agree with
        // the 0, 1 and 2 decoded when reading.
        ini.WriteInteger("Global", "SendMail", mode);
        ini.Save();
    } catch (const EWriteError& e) {
        std::cout << "box: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "result ok" << std::endl;
    return 0;
}

} // namespace

// Parses the options, sets up Qt and hands over to one command, whose return value is the exit
// code: 0 done, 1 failed, 2 usage.
int main(int argc, char** argv) {
    TOptions o;
    if (argc < 2)
        return Usage();
    o.Command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options without a value have to be recognised before the general branch, which would
        // take the next argument as theirs.
        if (arg == "--cancel")
            o.Cancel = true;
        else if (arg == "--create" || arg == "--test" || arg == "--ok")
            o.Values[arg.substr(2)] = "1";
        else if (arg == "--show")
            o.Show = true;
        else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
            // "--kind backup" becomes Values["kind"] = "backup". The next argument is taken as the
            // value whatever it looks like, and an unknown key is stored without complaint. An
            // option at the very end with no value falls through to Usage.
            const std::string key = arg.substr(2);
            const std::string value = argv[++i];
            if (key == "name")
                o.Names.push_back(value);
            else if (key == "answer")
                o.Answers.push_back(value);
            else
                o.Values[key] = value;
        } else {
            return Usage();
        }
    }
    // Qt reads this variable when the QApplication is made, so it has to be set before that.
    // --show without a reachable display also runs offscreen.
    if (!o.Show || !sl::DisplayReachable())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Made after the application, whose event loop drives its timer, and destroyed before it. With
    // --show a person answers the boxes.
    std::optional<TScriptedBoxes> boxes;
    if (!o.Show)
        boxes.emplace(o.Answers,
                      [](const std::string& text) { std::cout << "box: " << text << std::endl; });
    // The shortcut and mail commands need no task scheduler and are served before the connection,
    // so they also work where it fails.
    if (o.Command == "shortcut")
        return Shortcut(o);
    if (o.Command == "mail")
        return Mail(o);
    std::unique_ptr<TWinTaskScheduler> scheduler;
    // A negative code is a failure; a missing scheduler object counts as one too, since both
    // commands below dereference it.
    if (const int32_t code = ConnectTaskScheduler(scheduler); code < 0 || !scheduler) {
        std::cout << "box: " << SchedulerErrorMessage(code) << std::endl;
        return 1;
    }
    if (o.Command == "wizard")
        return Wizard(o, *scheduler);
    if (o.Command == "tasks")
        return Tasks(o, *scheduler);
    // An unknown command is noticed here, after the connection to the scheduler has succeeded.
    return Usage();
}
