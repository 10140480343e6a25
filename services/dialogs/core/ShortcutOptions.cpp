/*
 * Translates between a shortcut's option text and the TShortcutOptions record, and supplies the
 * name check and the list of automatic tasks for the dialog. ReadShortcutOptions takes the text
 * word by word, sets a field for a word it knows and collects the others in Other;
 * BuildShortcutOptions writes the fields in a fixed order and appends Other. Both use the same
 * action table and prompt list, so an index in the record means the same in each direction.
 * AutoTaskChoice depends on the layout that AutoTaskListItems gives the list.
 */
#include "services/dialogs/core/ShortcutOptions.h"

#include "foundation/MainProgram.h"
#include "foundation/SlUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"

#include <array>

namespace sl {

namespace {

namespace Opt = MainProgram::Option;

// A word's position here is the number kept in TShortcutOptions::Prompt, so the order has to agree
// with TShortcutPrompt.
constexpr const auto& PromptWords = MainProgram::Prompt::QuietFirst;

struct TActionWord {
    std::string_view Caption;
    std::string_view Option; // end or suspend; empty for none
    std::string_view Value;
};
// Indexed by TShortcutAction: scRestart is 4 and finds the fifth row. A new action needs its row
// at the same position and a higher ShortcutActionCount.
const std::array<TActionWord, ShortcutActionCount> Actions = {{
    {"None", {}, {}},
    {"Standby", Opt::Suspend, "standby"},
    {"Hibernate", Opt::Suspend, "hibernate"},
    {"Logoff", Opt::End, "logoff"},
    {"Restart", Opt::End, "restart"},
    {"Shutdown", Opt::End, "shutdown"},
    {"Lock and shutdown", Opt::End, "lockdown"},
    {"Hybrid shutdown", Opt::End, "hybrid"},
}};

// The action the option and value stand for, or -1.
int FindAction(std::string_view option, std::string_view value) {
    // Only the value is compared without regard to case, so "LogOff" finds row 3; the option has
    // to be one of the Opt names as it stands.
    const std::string v = LowerCaseAscii(value);
    // Row 0 has neither option nor value and would match two empty texts, so the search starts at
    // 1. Callers can therefore test for a result above 0.
    for (size_t i = 1; i < Actions.size(); ++i)
        if (Actions[i].Option == option && Actions[i].Value == v)
            return static_cast<int>(i);
    return -1;
}

} // namespace

std::string_view ShortcutActionCaption(int action) {
    return action >= 0 && action < ShortcutActionCount
               ? Actions[static_cast<size_t>(action)].Caption
               : std::string_view();
}

TShortcutOptions ReadShortcutOptions(std::string_view options) {
    TShortcutOptions o;
    std::string rest(options);
    while (!Trim(rest).empty()) {
        const std::string word = ReadNxtQuotedStr(rest, ' ', '"');
        if (word.empty() || (word[0] != '/' && word[0] != '-'))
            continue;
        const std::string original = word.substr(1);
        std::string w = original;
        // ReadOptionValue works on w and leaves the option's value there on a match. Each try
        // starts again from original, so an earlier try cannot spoil the next one.
        auto value = [&](std::string_view name) {
            w = original;
            return ReadOptionValue(w, name);
        };
        // A lone "/" leaves original empty; such a word must not count as a flag.
        auto is = [&](std::string_view name) {
            return !original.empty() && CompareOption(original, name);
        };
        // The first match wins, so abbreviations read as the dialog always read them.
        if (value(Opt::End) && FindAction(Opt::End, w) > 0) {
            // w still holds the value from the test above. An end value missing from the table
            // fails that test, and the word goes on to the branches below.
            o.Action = FindAction(Opt::End, w);
        } else if (value(Opt::Suspend) && FindAction(Opt::Suspend, w) > 0) {
            o.Action = FindAction(Opt::Suspend, w);
        } else if (value(Opt::Prompt)) {
            const std::string v = LowerCaseAscii(w);
            for (size_t i = 0; i < PromptWords.size(); ++i)
                if (v == PromptWords[i])
                    o.Prompt = static_cast<int>(i);
        } else if (is(Opt::Hide)) {
            o.NoSplash = true;
        } else if (is(Opt::Parallel)) {
            o.Parallel = true;
        } else if (is(Opt::NoAction)) {
            o.ActionChangeable = false;
        } else if (value(Opt::ErrActions)) {
            o.ActErr = static_cast<int>(ReadNxtInt(w, ' ', 0));
        } else {
            // A word with a blank keeps its quotes, or it would fall apart on the next read.
            o.Other += " " + MakeQuotedStr("/" + original, " \"");
        }
    }
    return o;
}

std::string BuildShortcutOptions(const TShortcutOptions& options) {
    std::string s;
    if (options.Prompt >= 0 && options.Prompt < static_cast<int>(PromptWords.size()))
        s += MakeValueOption(Opt::Prompt, PromptWords[static_cast<size_t>(options.Prompt)]);
    if (options.Parallel)
        s += MakeOption(Opt::Parallel);
    if (options.NoSplash)
        s += MakeOption(Opt::Hide);
    if (!options.ActionChangeable && !options.Parallel)
        s += MakeOption(Opt::NoAction);
    if (options.Action > scNone && options.Action < ShortcutActionCount) {
        const auto& a = Actions[static_cast<size_t>(options.Action)];
        s += MakeValueOption(a.Option, a.Value);
    }
    if (options.ActErr > 0)
        s += MakeIntOption(Opt::ErrActions, options.ActErr);
    // Each word in Other brings its own leading blank, so it can be appended directly.
    return s + options.Other;
}

std::string ShortcutNameError(std::string_view name) {
    if (Trim(name).empty())
        return _("Please enter a name for the desktop shortcut!");
    const std::string shown = EscapeControlChars(name);
    if (name.find('/') != std::string_view::npos)
        return SafeFormat(_("\"%s\" contains invalid characters (%s)!"), shown, "/");
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative and
    // count as control characters.
    for (const char ch : name)
        if (static_cast<unsigned char>(ch) < 32 || ch == 127)
            return SafeFormat(_("\"%s\" contains control characters!"), shown);
    // front() needs a name that is not empty, which the first test has ensured.
    if (name.front() == '.')
        return SafeFormat(_("\"%s\" must not begin with \".\": the file would be hidden!"), shown);
    return {};
}

std::vector<std::string> AutoTaskListItems(std::string_view autoTasks) {
    std::vector<std::string> items{_("Automatic backups") + ":",
                                   "0: " + _("All tasks started by request")};
    std::string rest(autoTasks);
    while (!Trim(rest).empty()) {
        std::string entry = Trim(ReadNxtQuotedStr(rest, ',', '"'));
        if (!entry.empty())
            items.push_back(entry);
    }
    // Has to stay the last item, because AutoTaskChoice recognises "None" by its position and not
    // by its text.
    items.push_back(_("None"));
    return items;
}

TAutoTaskChoice AutoTaskChoice(const std::vector<std::string>& items, int index) {
    TAutoTaskChoice c;
    // In a list of four items, 1 and 2 are tasks, while 0 (the heading) and 3 ("None") return the
    // default -1. An empty list and an index outside the list end here too.
    if (index <= 0 || index >= static_cast<int>(items.size()) - 1)
        return c;
    std::string rest = items[static_cast<size_t>(index)];
    // Takes the number off the front and leaves the name in rest: "3: Home" gives Number 3 and,
    // untranslated, the text "Automatic backup 3: Home".
    c.Number = static_cast<int>(ReadNxtInt(rest, ':', 1));
    if (c.Number == 0)
        c.Text = _("Automatic backups") + ":" + rest;
    else
        c.Text = SafeFormat(_("Automatic backup %u: "), c.Number) + Trim(rest);
    return c;
}
} // namespace sl
