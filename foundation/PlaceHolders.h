#pragma once
// Placeholders: words between percent signs in paths, log names, destinations and mail
// texts that stand for a value when the text is used ("%date%", "%username%",
// "%perspath%"). This unit keeps the token tables (their order is the order of expansion
// and of the placeholder picker) and expands the date, time, counter, user and folder
// placeholders. Tokens are found ignoring case; tokens of no table stay as they are.

#include "foundation/ExtSysUtils.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sl {

// ---- token tables --------------------------------------------------------------------

inline constexpr std::array<std::string_view, 14> DateVars = {
    "%date%", "%yaw%", "%dow%",   "%ldow%",   "%dnw%",  "%day%",  "%week%",
    "%dom%",  "%wom%", "%month%", "%lmonth%", "%year%", "%user%", "%computer%"};
inline constexpr std::array<std::string_view, 11> TimeVars = {
    "%time%", "%hour%",     "%minute%",       "%d#?%",    "%w#?%", "%m#?%",
    "%v#?%",  "%username%", "%computername%", "%volume%", "%mode%"};
inline constexpr std::array<std::string_view, 11> PathVars = {
    "%perspath%", "%apppath%",  "%profile%",      "%desktop%", "%favorites%", "%progfiles%",
    "%progpath%", "%username%", "%computername%", "%user%",    "%computer%"};
inline constexpr std::array<std::string_view, 10> EnvPathVars = {
    "%appdata%",      "%localappdata%",       "%allusersprofile%",   "%public%",
    "%programfiles%", "%commonprogramfiles%", "%programfiles(x86)%", "%commonprogramfiles(x86)%",
    "%programdata%",  "%userprofile%"};
inline constexpr std::array<std::string_view, 10> LogNameVars = {
    "%date%",     "%time%",         "%yaw%",  "%yam%",   "%year%",
    "%username%", "%computername%", "%dest%", "%drive%", "%volume%"};
inline constexpr std::array<std::string_view, 8> MailVars = {
    "%taskname%", "%username%", "%computername%", "%start%",
    "%end%",      "%duration%", "%status%",       "%computer%"};
// %device% and the first twelve tokens of the date table.
inline constexpr std::array<std::string_view, 13> DeviceVars = {
    "%device%", "%date%", "%yaw%", "%dow%",   "%ldow%",   "%dnw%", "%day%",
    "%week%",   "%dom%",  "%wom%", "%month%", "%lmonth%", "%year%"};
// Written into the main program's task files; the main program expands them.
inline constexpr std::array<std::string_view, 10> ProgramCallVars = {
    "%taskname%", "%dest%",     "%zipname%",  "%sysdir%",  "%taskdir%",
    "%progpath%", "%username%", "%password%", "%logfile%", "%status%"};

// The placeholder of an environment variable: "%evar(" + name + ")%".
inline constexpr std::string_view EnvVarPrefix = "%evar(";

// ---- text helpers --------------------------------------------------------------------

// Every occurrence of the word, found ignoring case, replaced by the value.
std::string ReplaceTextNoCase(std::string_view text, std::string_view word, std::string_view value);
// Whether the text begins with the word, ignoring case.
bool StartsTextNoCase(std::string_view text, std::string_view word);

// ---- single values -------------------------------------------------------------------

// "yyyy-mm-dd", "hhnnss".
std::string DateText(TDateTime time);
std::string TimeText(TDateTime time);
// The ISO 8601 week-based year, "-" and the week with two digits: the days of a week
// that straddles the turn of the year all go to the same year (2024-12-30 gives 2025-01).
std::string YearAndWeekText(TDateTime time);
// The year, "-" and the month with two digits.
std::string YearAndMonthText(TDateTime time);

// ---- expansion -----------------------------------------------------------------------

// The date, time, counter, user and computer placeholders replaced, at the present
// moment (the clock of DateTimeUtils). Counters (%d#n%, %w#n%, %m#n%, %v#n%: day of the
// year, week, month and run number cycling through 1 to n) only for a run number above 0.
std::string ReplaceDateTimeVars(std::string_view text, int64_t runNumber);
// The same at a given moment.
std::string ReplaceDateTimeVarsAt(std::string_view text, int64_t runNumber, TDateTime time);

// The path and environment-folder placeholders replaced; folders come without a
// trailing "/". %user% and %computer% have no value here: they are removed.
std::string ReplacePathVars(std::string_view text);

// The path cut before its first component that still holds "%"; a path without "%"
// comes back unchanged ("/mnt/b/%taskname%/x" gives "/mnt/b/").
std::string RemovePathVars(std::string_view path);

} // namespace sl
