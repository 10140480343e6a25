/*
 * Turns a Runbell command line into the fields of TShortcutOptions and back, checks what was
 * entered, and fills in a desktop shortcut. Init has to run first, because it sets the group list
 * that the parser matches names against. ParseOptions then applies the words one by one to the
 * same options, and BuildShortcutCommandLine writes them out again in a fixed order. JoinGroupList
 * and SplitGroupList carry group names as one text and do not touch the options.
 */
#include "programs/runbell/core/ShortcutOptions.h"

#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"

#include <cctype>
#include <filesystem>

namespace runbell {

// Selected gets one entry per group here; the parser and the builder index both vectors with the
// same i, so the two must keep the same length.
void TShortcutOptions::Init(std::vector<std::string> groups, bool showLockScreen) {
    Groups = std::move(groups);
    Selected.assign(Groups.size(), false);
    Action = saNone;
    Term = false;
    WriteLog = false;
    LockScreen = false;
    ShowLockScreen = showLockScreen;
    ActErr = 0;
    IniPath.clear();
}

// Term cannot outlive its action: with Action saShutdown and Term set, a change to saPrompt clears
// Term, while a change to saRestart keeps it.
void TShortcutOptions::SetAction(TShortcutAction action) {
    Action = action;
    if (!TermEnabled())
        Term = false;
}

// Words add up in the order they come, and a later action replaces an earlier one. A word that
// matches no option or listed group changes nothing.
void ParseShortcutOption(TShortcutOptions& options, const std::string& word) {
    if (word.empty())
        return;
    if (word[0] != '/' && word[0] != '-') {
        for (size_t i = 0; i < options.Groups.size(); ++i)
            if (sl::SameTextUtf8(options.Groups[i], word))
                options.Selected[i] = true;
        return;
    }
    const std::string option = word.substr(1);
    if (option.empty())
        return;
    // Each further try refills value from option first, so that it does not depend on what an
    // earlier ReadOptionValue left there.
    std::string value = option;
    if (sl::CompareOption(option, "prompt")) {
        options.SetAction(saPrompt);
    } else if (sl::ReadOptionValue(value, "suspend")) {
        if (sl::SameText(value, "standby"))
            options.SetAction(saStandby);
        else if (sl::SameText(value, "hibernate"))
            options.SetAction(saHibernate);
    } else if (value = option; sl::ReadOptionValue(value, "end")) {
        if (sl::SameText(value, "logoff"))
            options.SetAction(saLogoff);
        else if (sl::SameText(value, "restart"))
            options.SetAction(saRestart);
        else if (sl::SameText(value, "poweroff") || sl::SameText(value, "shutdown"))
            options.SetAction(saShutdown);
        else if (sl::SameText(value, "lockdown")) {
            // Shutting down with the screen locked during the run: both controls say so,
            // so building gives the same run back.
            options.SetAction(saShutdown);
            options.LockScreen = true;
        }
    } else if (value = option; sl::ReadOptionValue(value, "erractions")) {
        options.ActErr = static_cast<int>(sl::StrToInt64Def(value, 0));
    } else if (sl::CompareOption(option, "term")) {
        // Term looks at the action set so far, so the order of words counts: "/end:logoff /term"
        // sets it, "/term /end:logoff" does not. BuildOptions therefore writes the action first.
        options.Term = options.TermEnabled();
    } else if (sl::CompareOption(option, "lockscreen")) {
        if (options.ShowLockScreen)
            options.LockScreen = true;
    } else if (value = option; sl::ReadOptionValue(value, "ini")) {
        options.IniPath = value;
    } else if (value = option; sl::ReadOptionValue(value, "logmode")) {
        // Any number but 0 switches the log on. BuildOptions writes 1 for it, so a 3 comes back as
        // 1.
        options.WriteLog = sl::StrToInt64Def(value, 1) != 0;
    }
}

std::string JoinGroupList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty())
            list += ',';
        // The cast to unsigned char is needed because isspace is undefined for negative values,
        // which bytes of UTF-8 letters can be where char is signed.
        const bool outerBlank =
            !name.empty() && (std::isspace(static_cast<unsigned char>(name.front())) ||
                              std::isspace(static_cast<unsigned char>(name.back())));
        if (outerBlank || name.find_first_of(",\"") != std::string::npos)
            list += sl::MakeQuotedStr(name, "");
        else
            list += name;
    }
    return list;
}

// Each call takes the next item off the front of rest, so the loop ends once rest is used up.
std::vector<std::string> SplitGroupList(std::string_view list) {
    std::vector<std::string> names;
    std::string rest(list);
    while (!rest.empty()) {
        std::string name = sl::ReadNxtQuotedStr(rest, ',', '"');
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

// Adds to what the options already hold; nothing is reset between two calls.
void ParseOptions(TShortcutOptions& options, std::string_view commandLine) {
    for (const std::string& word : sl::SplitCommandLine(commandLine))
        ParseShortcutOption(options, word);
}

// With Action saShutdown, Term and WriteLog set, the order is force, logmode, end, term. The
// parser has no branch for force, so reading the line back leaves that word without effect.
std::string BuildOptions(const TShortcutOptions& options) {
    std::string line = "/force";
    if (!options.IniPath.empty())
        line += sl::MakeValueOption("ini", options.IniPath);
    if (options.WriteLog)
        line += sl::MakeIntOption("logmode", 1);
    if (options.LockScreen)
        line += sl::MakeOption("lockscreen");
    switch (options.Action) {
    case saPrompt:
        line += sl::MakeOption("prompt");
        break;
    case saLogoff:
        line += sl::MakeValueOption("end", "logoff");
        break;
    case saShutdown:
        line += sl::MakeValueOption("end", "shutdown");
        break;
    case saRestart:
        line += sl::MakeValueOption("end", "restart");
        break;
    case saStandby:
        line += sl::MakeValueOption("suspend", "standby");
        break;
    case saHibernate:
        line += sl::MakeValueOption("suspend", "hibernate");
        break;
    case saNone:
        break;
    }
    // Action and Term are public fields that can be set without SetAction, so the pair is checked
    // again before it is written.
    if (options.Term && options.TermEnabled())
        line += sl::MakeOption("term");
    if (options.ActErr > 0)
        line += sl::MakeIntOption("erractions", options.ActErr);
    return line;
}

// With groups A, B and C, of which A and C are selected, the line is "A C /force" plus the further
// options.
std::string BuildShortcutCommandLine(const TShortcutOptions& options) {
    std::string line;
    for (size_t i = 0; i < options.Groups.size(); ++i)
        if (options.Selected[i])
            line += sl::QuoteArgument(options.Groups[i]) + " ";
    return line + BuildOptions(options);
}

// Reports the first problem only, in the order groups, name, characters.
std::string CheckShortcutInput(const TShortcutOptions& options, std::string_view name) {
    bool any = false;
    for (bool selected : options.Selected)
        any = any || selected;
    if (!any)
        return sl::_("Please select at least one backup group!");
    if (name.empty())
        return sl::_("Please specify a name for this task!");
    // Read as unsigned, the bytes of UTF-8 letters are 0x80 or more and pass; as negative chars
    // they would fall below 0x20 and be refused.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F ||
            std::string_view("\"*?<>:/\\|").find(static_cast<char>(c)) != std::string_view::npos) {
            return sl::SafeFormat(sl::_("\"%s\" contains invalid characters (%s)!"), name,
                                  InvalidNameCharsText);
        }
    }
    return {};
}

sl::TDesktopShortcut StarterShortcut(const std::string& programPath, const std::string& iconFile,
                                     const std::string& name, const std::string& commandLine) {
    sl::TDesktopShortcut shortcut;
    shortcut.Name = name;
    shortcut.Description = name;
    shortcut.Program = programPath;
    shortcut.Arguments = commandLine;
    // The program's folder is there whenever the program is: it is named, never made.
    const std::string folder = sl::GetParentDir(programPath);
    std::error_code ec;
    // The error_code overload makes a folder that cannot be examined count as missing instead of
    // throwing; WorkingFolder then keeps its default.
    if (std::filesystem::is_directory(folder, ec))
        shortcut.WorkingFolder = folder;
    shortcut.Icon = iconFile;
    return shortcut;
}

} // namespace runbell
