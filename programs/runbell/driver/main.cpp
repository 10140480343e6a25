// runbell-groups: sets one group of Runbell's settings file as the window's controls
// would and saves the file as the window does, so that tests and benchmarks can prepare
// groups without a display. Without --group it lists the groups. Not installed.
#include "foundation/InitProg.h"
#include "foundation/PrintLine.h"
#include "platform/Exceptions.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "programs/runbell/core/StarterSettings.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Returns the exit code 2, so that callers can report and leave in one statement. Failures while
// writing the settings give 1 instead.
int Usage(const char* problem) {
    std::fprintf(stderr,
                 "runbell-groups: %s\n"
                 "usage: runbell-groups --ini FILE [--group NAME [--user ACCOUNT]\n"
                 "       [--password-file F] [--log-dir DIR] [--status 0-4] [--wait N]\n"
                 "       [--parallel] [--start-delay N] [--no-splash] [--sound] [--elevate]\n"
                 "       [--task FILE | --unchecked FILE]...]\n",
                 problem);
    return 2;
}

// The settings file's folder, made when missing as the window makes the settings folder
// (mode 0700, with its parents). Empty when it is there; else which folder is missing and
// why it cannot be made, instead of a bare "Error writing" when the file is saved.
std::string MakeSettingsFolder(const std::string& ini) {
    // A bare file name lies in the current folder and "/x.ini" in the root, so neither needs a
    // folder made.
    const size_t slash = ini.rfind('/');
    if (slash == std::string::npos || slash == 0 || sl::ForceDirectories(ini.substr(0, slash)))
        return {};
    const std::string folder = ini.substr(0, slash);
    // The first part of the path that is not a folder, and the system's reason.
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        // Grows the path part by part: for "/a/b/c" it tries "/a", "/a/b" and, once find returns
        // npos, the whole path. Starting the search at 1 passes over the leading slash.
        const std::string part = folder.substr(0, end);
        struct stat st {};
        if (stat(part.c_str(), &st) != 0 && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return "the folder \"" + folder + "\" is missing and \"" + part +
                   "\" cannot be made: " + sl::SystemErrorMessage(errno);
        // Catches a part that exists but is something else, such as a plain file where a folder is
        // needed.
        if (stat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return "the folder \"" + folder + "\" is missing: \"" + part + "\" is no folder";
        if (end == std::string::npos)
            break;
    }
    return "the folder \"" + folder + "\" cannot be made";
}

// The range is checked in 64 bits before narrowing, so a huge number cannot wrap into the allowed
// range. On failure value keeps what it had.
bool ReadNumber(const std::string& text, int low, int high, int& value) {
    int64_t number = 0;
    if (!sl::TryStrToInt64(text, number) || number < low || number > high)
        return false;
    value = static_cast<int>(number);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string ini, group, user, passwordFile, logDir;
    bool hasUser = false, hasPassword = false, hasLogDir = false, hasTasks = false;
    bool parallel = false, noSplash = false, sound = false, elevate = false;
    // -1 means not given. The ranges accepted below start at 0 or 1, so no argument can produce
    // it.
    int status = -1, wait = -1, startDelay = -1;
    std::vector<runbell::TTaskFile> tasks;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // These four stand alone, while the other arguments take the next one as their value. They
        // are therefore handled before the check that a value follows.
        const bool flag =
            arg == "--parallel" || arg == "--no-splash" || arg == "--sound" || arg == "--elevate";
        if (flag) {
            parallel = parallel || arg == "--parallel";
            noSplash = noSplash || arg == "--no-splash";
            sound = sound || arg == "--sound";
            elevate = elevate || arg == "--elevate";
            continue;
        }
        // An unknown word at the very end also lands here, before its name is looked at, which is
        // why the message covers both cases.
        if (i + 1 >= args.size())
            return Usage(("missing value or unknown argument: " + arg).c_str());
        const std::string& value = args[++i];
        if (arg == "--ini") {
            ini = value;
        } else if (arg == "--group") {
            group = value;
        } else if (arg == "--user") {
            user = value;
            hasUser = true;
        } else if (arg == "--password-file") {
            passwordFile = value;
            hasPassword = true;
        } else if (arg == "--log-dir") {
            logDir = value;
            hasLogDir = true;
        } else if (arg == "--status") {
            if (!ReadNumber(value, 0, 4, status))
                return Usage("--status takes 0 to 4");
        } else if (arg == "--wait") {
            if (!ReadNumber(value, 1, 99, wait))
                return Usage("--wait takes 1 to 99");
        } else if (arg == "--start-delay") {
            if (!ReadNumber(value, 0, 3600, startDelay))
                return Usage("--start-delay takes 0 to 3600");
        } else if (arg == "--task" || arg == "--unchecked") {
            // Both kinds go into one list, so the files keep their order on the command line
            // whether checked or not.
            tasks.push_back({value, arg == "--task"});
            hasTasks = true;
        } else {
            return Usage(("unknown argument: " + arg).c_str());
        }
    }
    if (ini.empty())
        return Usage("--ini is needed");
    try {
        // The whole file is loaded even to change one group, because saving writes all groups anew
        // and would lose those not in memory.
        runbell::TStarterSettings settings = runbell::ReadStarterSettings(ini);
        if (group.empty()) {
            // Without a group the program just lists, so options that would have no effect are
            // rejected instead of being ignored.
            if (hasUser || hasPassword || hasLogDir || hasTasks || status >= 0 || wait >= 0 ||
                startDelay >= 0 || parallel || noSplash || sound || elevate)
                return Usage("group options need --group");
            for (const runbell::TTaskProperties& g : settings.Groups)
                sl::PrintLine(stdout, g.Desc);
            return 0;
        }
        // An existing group is changed in place, and an unknown name adds one at the end with the
        // default options. Its Index is its position, as it is for groups read from the file.
        int index = settings.FindGroup(group);
        if (index < 0) {
            settings.Groups.emplace_back(group);
            index = static_cast<int>(settings.Groups.size()) - 1;
            settings.Groups.back().Index = index;
        }
        // Taken after a possible emplace_back, which may move the groups in memory and leave an
        // earlier reference dangling.
        runbell::TTaskProperties& g = settings.Groups[static_cast<size_t>(index)];
        // The flag, not the text, decides: an empty value for --user clears the account, while
        // leaving the option out keeps it.
        if (hasUser)
            g.User = user;
        if (hasPassword) {
            std::ifstream in(passwordFile);
            if (!in)
                return Usage(("cannot read " + passwordFile).c_str());
            std::string line;
            // Just the first line counts, without its line break. An empty file gives an empty
            // password, and the group then asks for one.
            std::getline(in, line);
            g.Pwd = line;
        }
        // A group with a password uses it; one without asks.
        g.PwdPrompt = g.Pwd.empty();
        if (hasLogDir)
            g.AltLogDir = logDir;
        if (status >= 0)
            g.Status = status;
        if (wait >= 0)
            g.Delay = wait;
        if (startDelay >= 0)
            g.StartDelay = startDelay;
        // The switches can turn an option on but not off: a group that already runs in parallel
        // stays so without --parallel.
        g.ParProc = g.ParProc || parallel;
        g.NoSplash = g.NoSplash || noSplash;
        g.PlaySound = g.PlaySound || sound;
        g.RunAs = g.RunAs || elevate;
        // The files given replace the group's list as a whole. With none given the old list stays.
        if (hasTasks)
            g.Tasks = tasks;
        // Uses the name as stored in the group, which can differ in case from the one given.
        settings.LastTask = g.Desc;
        // Done right before saving, so that listing groups or a rejected argument creates no
        // folder.
        if (const std::string problem = MakeSettingsFolder(ini); !problem.empty()) {
            std::fprintf(stderr, "runbell-groups: cannot write \"%s\": %s\n",
                         sl::EscapeControlChars(ini).c_str(),
                         sl::EscapeControlChars(problem).c_str());
            return 1;
        }
        runbell::SaveStarterSettings(ini, settings);
    } catch (const sl::Exception& e) {
        std::fprintf(stderr, "runbell-groups: %s\n", e.what());
        return 1;
    }
    return 0;
}
