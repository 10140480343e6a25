#pragma once
// The run options of a desktop shortcut that starts backups unattended, as the shortcut
// dialog shows them, and their option text for the main backup program. Every option the
// dialog has a control for is read into that control, so it is written once and can be
// switched off; only words the dialog does not know travel through unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace sl {

// Items of the "Status window" group, in their order.
enum TShortcutPrompt { spQuiet, spDelay, spWait, spError, spSilent };
// Choices of "Action after backup", in their order.
enum TShortcutAction {
    scNone,
    scStandby,
    scHibernate,
    scLogoff,
    scRestart,
    scShutdown,
    scLockdown,
    scHybrid
};
inline constexpr int ShortcutActionCount = 8;
// Untranslated caption of an action choice; empty for another number.
std::string_view ShortcutActionCaption(int action);

struct TShortcutOptions {
    int Prompt = spDelay;
    bool NoSplash = true;
    bool Parallel = false;
    bool ActionChangeable = true;
    int Action = scNone;
    int ActErr = 0;    // error mask, 0 = none
    std::string Other; // words not handled here, each as " /word"
};

// Reads an existing shortcut's option text over the defaults. Words without a leading
// "/" or "-" are dropped; a prompt value not known changes nothing. Kept words with a
// blank are quoted again.
TShortcutOptions ReadShortcutOptions(std::string_view options);
// The option text: prompt, parallel, splash, noaction (only while parallel processing is
// off), the action, the error mask when above 0, then the other words.
std::string BuildShortcutOptions(const TShortcutOptions& options);

// What is wrong with a shortcut's name, which becomes a file name in the desktop folder
// (empty when nothing): empty, a "/", a control character or a leading ".".
std::string ShortcutNameError(std::string_view name);

// The automatic tasks of the main program offered instead of the listed tasks.
struct TAutoTaskChoice {
    int Number = -1;  // -1 none, 0 every task run by request, n the automatic task n
    std::string Text; // for the task and description fields (translated); empty for -1
};
// The drop-down list: the heading, the entry for every task run by request, the
// entries of the comma text (each "n: name") and "None"; translated.
std::vector<std::string> AutoTaskListItems(std::string_view autoTasks);
// What choosing the list item gives; the heading and "None" give number -1.
TAutoTaskChoice AutoTaskChoice(const std::vector<std::string>& items, int index);

} // namespace sl
