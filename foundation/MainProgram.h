#pragma once
// The main backup program as the suite uses it: its names, the options the suite
// passes on its command line and its exit codes. Every caller builds from these.

#include <array>
#include <string>
#include <string_view>

namespace sl::MainProgram {

// The executable (no extension on this platform) and the files the suite reads.
inline constexpr std::string_view ExeName = "Stowline";
inline constexpr std::string_view IniName = "Stowline.ini";
inline constexpr std::string_view CfgName = "Stowline.cfg";
// Where IniPath (current user) and Program (machine) are kept in the registry layer.
inline constexpr std::string_view RegistryKey = "Software\\Stowline6";
inline constexpr std::string_view SettingsFolder = "Stowline6";
// Source name of the main program's event-log entries.
inline constexpr std::string_view EventSource = "Stowline";
// Marks in the main program's logs: a section starts with the product name and " -",
// an error line with "  *** ".
inline constexpr std::string_view LogSectionMark = "Stowline -";
inline constexpr std::string_view LogErrorMark = "  *** ";

// Task files of the main program, by extension.
inline constexpr std::string_view BackupTaskExt = ".buj";
inline constexpr std::string_view RestoreTaskExt = ".rsj";
inline constexpr std::string_view CleanupTaskExt = ".cuj";
inline constexpr std::string_view VerifyTaskExt = ".vfj";

// Option names, as MakeOption and MakeValueOption take them.
namespace Option {
inline constexpr std::string_view StartApp = "startapp"; // value: a StartApp word
inline constexpr std::string_view Prompt = "prompt";     // value: a Prompt word
inline constexpr std::string_view Wait = "wait";         // value: seconds
inline constexpr std::string_view Status = "status";     // value: a Status word
inline constexpr std::string_view Hide = "hide";
inline constexpr std::string_view Force = "force";
inline constexpr std::string_view NoAction = "noaction";
inline constexpr std::string_view Edit = "edit";
inline constexpr std::string_view Restore = "restore";
inline constexpr std::string_view Clean = "clean";
inline constexpr std::string_view Verify = "verify";
inline constexpr std::string_view Mode = "mode"; // value: a Mode word
inline constexpr std::string_view BackupDir = "backupdir";
inline constexpr std::string_view LogMode = "logmode";
inline constexpr std::string_view LogDir = "logdir";
inline constexpr std::string_view Ini = "ini";
inline constexpr std::string_view NoSound = "nosound";
inline constexpr std::string_view Elevate = "elevate";
inline constexpr std::string_view Delay = "delay";
inline constexpr std::string_view XInst = "xinst";
inline constexpr std::string_view Parallel = "parallel";
inline constexpr std::string_view ErrActions = "erractions";
inline constexpr std::string_view Speed = "speed";
inline constexpr std::string_view Suspend = "suspend";
inline constexpr std::string_view End = "end";
} // namespace Option

// Values of /startapp: the suite program that started the run.
namespace StartApp {
inline constexpr std::string_view Quillsafe = "quillsafe";
inline constexpr std::string_view Runbell = "runbell";
inline constexpr std::string_view Timewright = "timewright";
inline constexpr std::string_view Scheduler = "scheduler";
} // namespace StartApp

// Values of /prompt:.
namespace Prompt {
inline constexpr std::string_view Wait = "wait";
inline constexpr std::string_view Delay = "delay";
inline constexpr std::string_view Quiet = "quiet";
inline constexpr std::string_view Error = "error";
inline constexpr std::string_view Silent = "silent";
// The words in the two orders the suite's settings keep them by number: quiet first (the
// shortcut options, Runbell's groups) and wait first (the task wizard, Quillsafe).
inline constexpr std::array<std::string_view, 5> QuietFirst = {Quiet, Delay, Wait, Error, Silent};
inline constexpr std::array<std::string_view, 5> WaitFirst = {Wait, Delay, Quiet, Error, Silent};
// The word a stored number stands for in such a list; "delay" for a number it lacks.
inline std::string WordAt(const std::array<std::string_view, 5>& words, int index) {
    return std::string(index >= 0 && index < int(words.size()) ? words[size_t(index)] : Delay);
}
} // namespace Prompt

// Values of /status:.
namespace Status {
inline constexpr std::string_view OnTop = "ontop";
inline constexpr std::string_view Normal = "normal";
} // namespace Status

// Values of /mode:.
namespace Mode {
inline constexpr std::string_view Full = "full";
inline constexpr std::string_view Differential = "differential";
inline constexpr std::string_view Incremental = "incremental";
} // namespace Mode

// Exit codes; any other non-zero code is an unexpected error. Their texts for the user:
// GetTaskStatusText (SlUtils.h).
enum TExitCode : int {
    ecSuccess = 0,
    ecTaskNotFound = 1,
    ecDestinationNotFound = 2,
    ecSourceNotFound = 3,
    ecBackupErrors = 4,
    ecAborted = 5,
    ecInvalidTask = 6,
};

} // namespace sl::MainProgram
