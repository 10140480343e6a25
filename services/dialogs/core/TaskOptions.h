#pragma once
// The kinds of run a scheduled task performs and the settings page of the task wizard as
// a plain record: the command line of the main backup program that the page stands for
// is built from the record, and an existing task's command line is read back into it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

enum TSlAction { paBackup, paRestore, paCleanup, paSchedule, paVerify, paStarter, paQuillsafe };

// What the wizard shows and writes per kind.
struct TSlActionInfo {
    std::string_view Extension;   // task files, empty for none
    std::string_view Tag;         // the task's user data
    std::string_view ActionText;  // untranslated
    std::string_view TaskLabel;   // untranslated; "%s" takes the action text
    bool SettingsPage;            // the settings page is shown
    bool TaskFileButton;          // task files can be chosen
    std::string_view OptionsHead; // written before the page's options
    std::string_view NamePrefix;  // of a new task's name
};
const TSlActionInfo& SlActionInfo(TSlAction kind);
// The user data that marks a task of the kind: the bare tag, or for schedules, starter
// runs and mail profiles the tag, "-" and the task's subject.
std::string SlActionUserData(TSlAction kind, std::string_view task);

// Items of the page's lists, in their order.
enum TPromptItem { piWait, piDelay, piQuiet, piError, piSilent };
enum TPriorityItem { priNormal, priLow, priHigh };
enum TSubActionItem { saNone, saStandby, saHibernate, saLogoff, saShutdown, saRestart };
// Untranslated captions of the subsequent actions (for the error-action dialog).
std::string_view SubActionCaption(int item);

struct TTaskOptionsPage {
    std::string Tasks; // task files joined by ",", each quoted when it holds a blank or comma
    bool Hide = true;
    bool Parallel = false;
    int Prompt = piDelay;
    int Wait = 3;   // seconds, 1 to 99
    int ActErr = 0; // error mask
    int Priority = priNormal;
    std::string IniFile;
    int LogMode = 0; // "As in task", "Short", "Long", "Verbose"
    int SubAction = saNone;
    std::string UserOptions;
    // Whether the "Close after:" field is in use for the prompt item.
    bool WaitEnabled() const { return Prompt == piDelay || Prompt == piError; }
};

// The kind's head and then the page's options, each " /word"; the ini option only
// withIni (the task's own command line).
std::string BuildTaskOptions(TSlAction kind, const TTaskOptionsPage& page, bool withIni);

// Reads a task's argument text into the page: task files (made relative to `folder`)
// into Tasks, known options into their controls, everything else into UserOptions. An
// option that names the kind of run (/restore, /clean...) changes `kind`.
class TTaskOptionsReader {
public:
    TTaskOptionsReader(TSlAction& kind, TTaskOptionsPage& page, std::string folder)
        : FKind(kind), FPage(page), FFolder(std::move(folder)) {}
    // The whole text: Tasks and UserOptions are replaced.
    void ParseTaskOptions(std::string_view arguments);
    // One word (already unquoted).
    void ParseTaskOption(std::string word);
    const std::vector<std::string>& TaskNames() const { return FTasks; }

private:
    TSlAction& FKind;
    TTaskOptionsPage& FPage;
    std::string FFolder;
    std::vector<std::string> FTasks;
    std::string FUser;
};

// The task files of the page's task field, quotes removed (double quotes protect commas).
std::vector<std::string> TaskFieldItems(std::string_view tasks);
// One task file as the task field shows it: relative to the folder, quoted when it holds
// a blank, a comma or a quote.
std::string TaskFieldItem(std::string_view folder, std::string_view file);
// One item (a task file or a schedule name) as a word of a task's command line and of
// the task field: quoted, inner quotes doubled, when it holds a blank, a tab, a comma
// or a quote, so that both the field's reader and the command-line splitter give it
// back whole.
std::string TaskItemWord(std::string_view item);

} // namespace sl
