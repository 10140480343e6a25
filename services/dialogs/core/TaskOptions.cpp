/*
 * Holds the table of task kinds and converts the wizard's settings page to a command line and
 * back. BuildTaskOptions starts with the kind's head and adds words for the settings that need
 * one; TTaskOptionsReader splits such a text, collects task files and unknown options, and writes
 * known options straight into the caller's page and kind. The reader does not reset the page: a
 * control whose option is missing from the text keeps its former value, so the defaults must be
 * set before parsing. Task items pass through TaskItemWord, which quotes them so that they can be
 * split again.
 */
#include "services/dialogs/core/TaskOptions.h"

#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "platform/StringUtils.h"

#include <array>

namespace sl {

namespace {

namespace Opt = MainProgram::Option;

// Rows are picked by the numeric value of TSlAction, so their order has to follow the enum, from
// paBackup to paQuillsafe. Each OptionsHead begins with a blank, because BuildTaskOptions puts it
// at the start of text that is appended to the task names.
const std::array<TSlActionInfo, 7> Kinds = {{
    {".buj", "Backup", "Backup", "Tasks (%s):", true, true, " /force /startapp:scheduler",
     "Backup-"},
    {".rsj", "Restore", "Restore", "Tasks (%s):", true, true, " /restore", "Restore-"},
    {".cuj", "Cleanup", "Cleanup", "Tasks (%s):", true, true, " /clean", "Cleanup-"},
    {"", "Schedule", "Alternating schedule", "Name of alternating schedule:", true, false, " ",
     "Schedule-"},
    {".vfj", "Verify", "Verify", "Tasks (%s):", true, true, " /verify", "Verify-"},
    {"", "Starter", "Start backups", "", false, false, " ", "Starter-"},
    {".buj", "Quillsafe", "Thunderbird mail backup", "Thunderbird mail profile:", false, false,
     " /force /startapp:scheduler", "Quillsafe-"},
}};

// In the order of TPromptItem, which differs from the shortcut dialog's list: 0 is the wait prompt
// here and the quiet one there, so the two indexes must not be exchanged.
constexpr const auto& PromptWords = MainProgram::Prompt::WaitFirst;

} // namespace

const TSlActionInfo& SlActionInfo(TSlAction kind) {
    // at() throws std::out_of_range for a value beyond the table instead of reading past it.
    return Kinds.at(static_cast<size_t>(kind));
}

std::string SlActionUserData(TSlAction kind, std::string_view task) {
    std::string tag(SlActionInfo(kind).Tag);
    // A schedule "Week" gives "Schedule-Week"; a backup gives just "Backup" and its task is
    // ignored.
    if (kind == paSchedule || kind == paStarter || kind == paQuillsafe)
        tag += "-" + std::string(task);
    return tag;
}

std::string_view SubActionCaption(int item) {
    // In the order of TSubActionItem, where 4 is Shutdown and 5 is Restart; TShortcutAction has
    // these two the other way round.
    static const std::array<std::string_view, 6> captions = {"None",   "Standby",  "Hibernate",
                                                             "Logoff", "Shutdown", "Restart"};
    return item >= 0 && item < 6 ? captions[static_cast<size_t>(item)] : std::string_view();
}

std::string BuildTaskOptions(TSlAction kind, const TTaskOptionsPage& page, bool withIni) {
    std::string s(SlActionInfo(kind).OptionsHead);
    if (page.Hide)
        s += MakeOption(Opt::Hide);
    if (page.Parallel)
        s += MakeOption(Opt::Parallel);
    if (page.Prompt >= 0 && page.Prompt < 5)
        s += MakeValueOption(Opt::Prompt, PromptWords[static_cast<size_t>(page.Prompt)]);
    // The seconds are left out for prompts that do not use them, so a Wait set on the page is not
    // carried by the command line in that case.
    if (page.WaitEnabled())
        s += MakeIntOption(Opt::Wait, page.Wait);
    if (page.ActErr > 0)
        s += MakeIntOption(Opt::ErrActions, page.ActErr);
    // priNormal writes nothing; normal speed is expressed by the missing option. The log mode
    // below treats its 0 in the same way.
    if (page.Priority == priLow)
        s += MakeValueOption(Opt::Speed, "slow");
    else if (page.Priority == priHigh)
        s += MakeValueOption(Opt::Speed, "fast");
    if (withIni && !page.IniFile.empty())
        s += MakeValueOption(Opt::Ini, page.IniFile);
    if (page.LogMode > 0)
        s += MakeIntOption(Opt::LogMode, page.LogMode);
    switch (page.SubAction) {
    case saStandby:
        s += MakeValueOption(Opt::Suspend, "standby");
        break;
    case saHibernate:
        s += MakeValueOption(Opt::Suspend, "hibernate");
        break;
    case saLogoff:
        s += MakeValueOption(Opt::End, "logoff");
        break;
    case saShutdown:
        s += MakeValueOption(Opt::End, "shutdown");
        break;
    case saRestart:
        s += MakeValueOption(Opt::End, "restart");
        break;
    // saNone and numbers outside the list add no option.
    default:
        break;
    }
    return s;
}

std::vector<std::string> TaskFieldItems(std::string_view tasks) {
    std::vector<std::string> items;
    std::string rest(tasks);
    while (!Trim(rest).empty()) {
        // Quotes protect a comma: the text a.buj,"b,c.buj" gives the two items a.buj and b,c.buj.
        std::string item = Trim(ReadNxtQuotedStr(rest, ',', '"'));
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

std::string TaskFieldItem(std::string_view folder, std::string_view file) {
    return TaskItemWord(MakeRelativePath(folder, file));
}

std::string TaskItemWord(std::string_view item) {
    return MakeQuotedStr(item, " \t,\"");
}

void TTaskOptionsReader::ParseTaskOptions(std::string_view arguments) {
    // Clearing both collectors lets one reader parse several texts in turn without mixing their
    // words.
    FTasks.clear();
    FUser.clear();
    std::string rest(arguments);
    while (!Trim(rest).empty())
        ParseTaskOption(ReadNxtQuotedStr(rest, ' ', '"'));
    std::string tasks;
    // TaskFieldItem has already quoted an item that needs it, so a bare comma is enough to keep
    // the items apart for TaskFieldItems.
    for (const auto& task : FTasks)
        tasks += (tasks.empty() ? "" : ",") + task;
    FPage.Tasks = tasks;
    FPage.UserOptions = Trim(FUser);
}

// Sorts one word into the task list, a page control, the kind or the user text. Called on its own
// it adds to FTasks and FUser but leaves the page's Tasks and UserOptions alone; ParseTaskOptions
// copies those over after its last word.
void TTaskOptionsReader::ParseTaskOption(std::string word) {
    if (word.empty())
        return;
    // "/home/u/My Job.buj" is a task file, "/hide" an option.
    if (!IsOptionArgument(word)) {
        FTasks.push_back(TaskFieldItem(FFolder, word));
        return;
    }
    const std::string original = word.substr(1);
    // The tests below consume w, so original keeps the word for the next test and for the user
    // text.
    std::string w = original;
    auto value = [&](std::string_view name) {
        w = original;
        return ReadOptionValue(w, name);
    };
    auto is = [&](std::string_view name) {
        return !original.empty() && CompareOption(original, name);
    };
    // Values this page has no control for stay as the user wrote them.
    bool handled = true;
    // The first branch that matches takes the word. If that branch does not know the value it
    // clears handled, and the word goes to the user text without being offered to later branches:
    // an end value "hybrid" is kept this way.
    if (value(Opt::End)) {
        // "poweroff" and "shutdown" set the same item, so either one is written back as
        // "shutdown".
        const std::string v = LowerCaseAscii(w);
        if (v == "logoff")
            FPage.SubAction = saLogoff;
        else if (v == "restart")
            FPage.SubAction = saRestart;
        else if (v == "poweroff" || v == "shutdown")
            FPage.SubAction = saShutdown;
        else
            handled = false;
    } else if (value(Opt::Suspend)) {
        const std::string v = LowerCaseAscii(w);
        if (v == "standby")
            FPage.SubAction = saStandby;
        else if (v == "hibernate")
            FPage.SubAction = saHibernate;
        else
            handled = false;
    } else if (value(Opt::ErrActions)) {
        FPage.ActErr = static_cast<int>(ReadNxtInt(w, ' ', 0));
    } else if (value(Opt::Speed)) {
        const std::string v = LowerCaseAscii(w);
        if (v == "fast")
            FPage.Priority = priHigh;
        else if (v == "slow")
            FPage.Priority = priLow;
        else
            handled = false;
    } else if (value(Opt::Ini)) {
        FPage.IniFile = w;
    } else if (value(Opt::Wait)) {
        FPage.Wait = static_cast<int>(ReadNxtInt(w, ' ', 5));
    } else if (value(Opt::LogMode)) {
        FPage.LogMode = static_cast<int>(ReadNxtInt(w, ' ', 0));
    } else if (value(Opt::Prompt)) {
        const std::string v = LowerCaseAscii(w);
        // Pairs each word with its item by name, so reading does not depend on the order of
        // PromptWords.
        static const std::array<std::pair<std::string_view, int>, 5> prompts = {{
            {MainProgram::Prompt::Wait, piWait},
            {MainProgram::Prompt::Delay, piDelay},
            {MainProgram::Prompt::Error, piError},
            {MainProgram::Prompt::Quiet, piQuiet},
            {MainProgram::Prompt::Silent, piSilent},
        }};
        // Starts as unknown and is set back on a match, so that a prompt word missing from the
        // table is kept as user text.
        handled = false;
        for (const auto& [name, item] : prompts)
            if (v == name) {
                FPage.Prompt = item;
                handled = true;
                break;
            }
    } else if (is("quiet")) {
        // The short form has no value; BuildTaskOptions writes it back as the prompt option.
        FPage.Prompt = piQuiet;
    } else if (is(Opt::Hide)) {
        FPage.Hide = true;
    } else if (is(Opt::Parallel)) {
        FPage.Parallel = true;
    } else if (is(Opt::Force) && FKind != paQuillsafe) {
        // The mail backup's own head also contains the force option. Without the second test,
        // reading that word would turn such a task into a plain backup. FKind refers to the
        // caller's variable, so the change is visible there at once.
        FKind = paBackup;
    } else if (is(Opt::Clean)) {
        FKind = paCleanup;
    } else if (is(Opt::Restore)) {
        FKind = paRestore;
    } else if (is(Opt::Verify)) {
        FKind = paVerify;
    } else if (is(Opt::Mode)) {
        FKind = paSchedule;
    } else if (value("sched") || value(Opt::StartApp) || is("sched") || is(Opt::StartApp)) {
        // written again by the kind's head
    } else {
        handled = false;
    }
    if (!handled)
        FUser += " /" + original;
}

} // namespace sl
