/*
 * Expands percent-sign tokens by running through a token table and an array of values in step,
 * with one replacing pass per token. A pass works on the result of the one before it, so table
 * order decides whether a token inside an inserted value is expanded too. A text without a percent
 * sign returns before dates, names or folders are looked up. ReplaceTextNoCase does the replacing
 * for tables and counters alike; it counts positions from 1 for TextPosEx, while string offsets
 * count from 0.
 */
#include "foundation/PlaceHolders.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/InitProg.h"
#include "foundation/NumberUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/WinApiUtils.h"
#include "foundation/WinShell.h"
#include "platform/UserDirs.h"

namespace sl {

// ---- text helpers --------------------------------------------------------------------

std::string ReplaceTextNoCase(std::string_view text, std::string_view word,
                              std::string_view value) {
    if (word.empty())
        return std::string(text);
    std::string out;
    size_t from = 1; // 1-based, as TextPosEx counts
    // The search runs over the original text, so an inserted value is not scanned again within one
    // call, even if it contains the word.
    for (;;) {
        const size_t pos = TextPosEx(word, text, from);
        if (pos == 0)
            break;
        // For "a%DATE%b" and "%date%" pos is 2: "a" and the value are appended, from becomes 8,
        // and the code after the loop adds "b".
        out.append(text.substr(from - 1, pos - from));
        out.append(value);
        // The match may differ in length from the word when letters change their length
        // with case; the match ends where the word's characters end in the text.
        from = pos + Utf8Head(text.substr(pos - 1), Utf8Length(word)).size();
        if (from > text.size())
            break;
    }
    if (from <= text.size())
        out.append(text.substr(from - 1));
    return out;
}

bool StartsTextNoCase(std::string_view text, std::string_view word) {
    // Only as many characters as the word has are compared; a shorter text gives a shorter head
    // and so no match.
    return SameTextUtf8(Utf8Head(text, Utf8Length(word)), word);
}

// ---- single values -------------------------------------------------------------------

std::string DateText(TDateTime time) {
    const TDateParts p = DecodeDateTime(time);
    return ZeroPad(4, p.Year) + "-" + ZeroPad(2, p.Month) + "-" + ZeroPad(2, p.Day);
}

std::string TimeText(TDateTime time) {
    const TDateParts p = DecodeDateTime(time);
    return ZeroPad(2, p.Hour) + ZeroPad(2, p.Minute) + ZeroPad(2, p.Second);
}

std::string YearAndWeekText(TDateTime time) {
    int year = 0;
    // The call sets the year that owns the week, which near New Year can differ from the calendar
    // year.
    const int week = WeekOfTheYear(time, year);
    return ZeroPad(4, year) + "-" + ZeroPad(2, week);
}

std::string YearAndMonthText(TDateTime time) {
    const TDateParts p = DecodeDateTime(time);
    return ZeroPad(4, p.Year) + "-" + ZeroPad(2, p.Month);
}

// ---- expansion -----------------------------------------------------------------------

namespace {

// A counter %k#n%: the first such token of the kind is read, and its value replaces
// every occurrence of that token.
std::string ReplaceCounter(std::string_view text, char kind, int64_t x) {
    const std::string head = std::string("%") + kind + "#";
    const size_t start = TextPos(head, text);
    if (start == 0)
        return std::string(text);
    const size_t close = text.find('%', start - 1 + head.size());
    if (close == std::string_view::npos)
        return std::string(text);
    const std::string_view token = text.substr(start - 1, close - (start - 1) + 1);
    const std::string_view lengthText = token.substr(head.size(), token.size() - head.size() - 1);
    std::string value;
    int64_t n = 0;
    // A length of 0 or below has no cycle: the value is empty, as for a length that is
    // not a number.
    if (TryStrToInt64(lengthText, n) && n > 0) {
        const int digits = n < 10 ? 1 : n < 100 ? 2 : 3;
        // Cycling from 1 needs the shift down and up again: x 45 with n 7 gives 44 % 7 = 2, hence
        // 3. A negative remainder stays negative in C++, so x 0 gives -1, is moved to 6 and ends
        // as 7.
        const int64_t r = (x - 1) % n;
        value = ZeroPad(digits, (r < 0 ? r + n : r) + 1);
    }
    return ReplaceTextNoCase(text, token, value);
}

std::string Folder(std::string folder) {
    // A token is usually followed by its own slash, as in "%desktop%/x"; one left here would
    // double it.
    return RemoveTrailingChar(folder, '/');
}

} // namespace

std::string ReplaceDateTimeVarsAt(std::string_view text, int64_t runNumber, TDateTime time) {
    std::string s(text);
    if (s.find('%') == std::string::npos)
        return s;
    const TFormatSettings& names = UserFormatSettings();
    const TDateParts p = DecodeDateTime(time);
    const int dow = DayOfTheWeek(time); // Monday 1
    const int week = WeekOfTheYear(time);
    // Order as in DateVars. A value missing at the end would still compile and become an empty
    // text, so table and array must change together. The day names begin with Sunday: % 7 turns
    // its 7 into index 0 and leaves Monday at 1.
    const std::string dateValues[DateVars.size()] = {
        DateText(time),
        YearAndWeekText(time),
        RemoveDots(names.ShortDayNames[dow % 7]),
        RemoveDots(names.LongDayNames[dow % 7]),
        std::to_string(dow),
        ZeroPad(3, DayOfTheYear(time)),
        ZeroPad(2, week),
        ZeroPad(2, p.Day),
        std::to_string(WeekOfTheMonth(time)),
        ZeroPad(2, p.Month),
        RemoveDots(names.LongMonthNames[p.Month - 1]),
        ZeroPad(4, p.Year),
        UserName(),
        ComputerName(),
    };
    for (size_t i = 0; i < DateVars.size(); ++i)
        s = ReplaceTextNoCase(s, DateVars[i], dateValues[i]);

    // Without a run number the counters stay in the text: TimeVars holds them with a literal
    // question mark, which "%d#7%" does not match.
    if (runNumber > 0) {
        s = ReplaceCounter(s, 'd', DayOfTheYear(time));
        s = ReplaceCounter(s, 'w', week);
        s = ReplaceCounter(s, 'm', p.Month);
        s = ReplaceCounter(s, 'v', runNumber);
    }

    // Empty values delete their tokens. %volume% is one of them, so a caller that knows the volume
    // has to insert it first, as ExpandDestination does.
    const std::string timeValues[TimeVars.size()] = {
        TimeText(time),
        ZeroPad(2, p.Hour),
        ZeroPad(2, p.Minute),
        {},
        {},
        {},
        {},
        UserName(),
        ComputerName(),
        {},
        {},
    };
    for (size_t i = 0; i < TimeVars.size(); ++i)
        s = ReplaceTextNoCase(s, TimeVars[i], timeValues[i]);
    return s;
}

std::string ReplaceDateTimeVars(std::string_view text, int64_t runNumber) {
    return ReplaceDateTimeVarsAt(text, runNumber, Now());
}

std::string ReplacePathVars(std::string_view text) {
    std::string s(text);
    if (s.find('%') == std::string::npos)
        return s;
    const std::string pathValues[PathVars.size()] = {
        Folder(GetPersonalDir()),
        Folder(GetAppDataDir()),
        Folder(GetKnownFolder(TKnownFolder::Profile)),
        Folder(GetKnownFolder(TKnownFolder::Desktop)),
        Folder(GetKnownFolder(TKnownFolder::Favorites)),
        Folder(GetProgramFilesDir(0)),
        Folder(PrgPath),
        UserName(),
        ComputerName(),
        {},
        {},
    };
    for (size_t i = 0; i < PathVars.size(); ++i)
        s = ReplaceTextNoCase(s, PathVars[i], pathValues[i]);

    const std::string envValues[EnvPathVars.size()] = {
        Folder(GetAppDataDir()),       Folder(GetKnownFolder(TKnownFolder::LocalAppData)),
        Folder(GetAllUsersDir()),      Folder(GetPublicDir()),
        Folder(GetProgramFilesDir(4)), Folder(GetProgramFilesDir(5)),
        Folder(GetProgramFilesDir(2)), Folder(GetProgramFilesDir(3)),
        Folder(GetAllUsersDir()),      Folder(HomeDir()),
    };
    for (size_t i = 0; i < EnvPathVars.size(); ++i)
        s = ReplaceTextNoCase(s, EnvPathVars[i], envValues[i]);
    return s;
}

std::string RemovePathVars(std::string_view path) {
    if (path.find('%') == std::string_view::npos)
        return std::string(path);
    std::string result;
    std::string rest(path);
    // The test above ensures that some component ends the loop, so each "/" added stands for one
    // in the path. A leading "/" yields an empty first component and comes back as "/"; a "%" in
    // the first component gives an empty result.
    while (!rest.empty()) {
        const std::string component = ReadNxtStr(rest, '/');
        if (component.find('%') != std::string::npos)
            break;
        result += component + "/";
    }
    return result;
}

} // namespace sl
