#pragma once
// The name filter of a run: a list of file masks or one regular expression, used to take
// only the matching names (include) or all but them (exclude).
//
// Mask list: masks separated by Separator() ("|"), empty masks skipped. A leading "+" on
// the list means every mask must match; without it the first matching mask decides. A
// leading "!" negates a mask. In a file filter, a mask without an extension gets ".*"
// appended when it is set ("readme" is kept as "readme.*"), and a mask ending in "." or
// ".*" also matches a name without extension ("readme.*" takes the file "readme").
//
// A filter that cannot be set raises EFilterError and leaves the match-all filter, so a
// bad setting never drops files. Matching never raises; masks and expressions are
// compiled when they are set, so a set filter may be matched from several threads.

#include "foundation/Exceptions.h"
#include "transfer/FileMask.h"
#include "transfer/RegEx.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

class TMemIniFile;

class EFilterError : public Exception {
public:
    explicit EFilterError(const std::string& message) : Exception(message) {}
};

enum class TFilterMode { fmOff = 0, fmInclude = 1, fmExclude = 2 };

// How the regular-expression flag is kept in a settings section. fkRegularKey: a Boolean
// key "Regular" beside "FilterMode" (Gadgetsave, and the main program's task files).
// fkModeFlag: no "Regular" key; "FilterMode" holds the mode plus 8 for a regular
// expression (Fetchback).
enum class TFilterKeys { fkRegularKey, fkModeFlag };

class TTextFilter : public TRegEx {
public:
    explicit TTextFilter(bool isFileFilter, bool ignoreCase = true);

    // Mask mode, mode off, mask list "*".
    void Reset();
    // Copies the mode, the regular-expression flag, the mask list, the separator and the
    // regular expression of the source.
    void Assign(const TTextFilter& source);

    // Sets the mask list or, in regular-expression mode, the expression. An empty text
    // sets MatchAll(). Raises EFilterError ("Illegal mask!" or "Illegal regular
    // expression!") and then holds MatchAll().
    void SetFilter(std::string_view text);
    // The expression in regular-expression mode, else the mask list.
    std::string Filter() const;
    // The filter that takes every name: "." for an expression, "*" for masks.
    std::string MatchAll() const { return FRegExp ? "." : "*"; }

    TFilterMode Mode() const { return FMode; }
    void SetMode(TFilterMode mode) { FMode = mode; }
    bool Regular() const { return FRegExp; }
    void SetRegular(bool regular) { FRegExp = regular; }
    char Separator() const { return FSep; }
    void SetSeparator(char separator);
    bool IsFileFilter() const { return FIsFileFilter; }

    // Whether the name passes the filter. Never raises.
    bool MatchesFilter(std::string_view text) const;

    // Reads the keys Regular, FilterMode and Filter of the section. A missing or empty
    // Filter, and the old default "*.*", give MatchAll(); a filter that cannot be set
    // leaves MatchAll() with the mode off; a mode outside 0 to 2 reads as off; a mask
    // filter of "*" turns the mode off. The result is the message of a stored filter that was on
    // but could not be set (empty otherwise): the filter then takes every file, and the caller can
    // say that it was meant to take fewer.
    std::string ReadFromIni(const TMemIniFile& ini, std::string_view section,
                            TFilterKeys keys = TFilterKeys::fkRegularKey);
    void WriteToIni(TMemIniFile& ini, std::string_view section,
                    TFilterKeys keys = TFilterKeys::fkRegularKey) const;

private:
    struct TMaskItem {
        bool Negate = false;
        bool NoExtToo = false;         // ends in "." or ".*": a name without extension is
                                       // matched with a "." appended
        std::optional<TFileMask> Mask; // none: the mask cannot be read and never matches
    };

    // Compiles FMask into FItems with the current separator.
    void BuildMasks();
    void SetMaskList(std::string list);

    bool FIsFileFilter;
    bool FRegExp = false;
    TFilterMode FMode = TFilterMode::fmOff;
    std::string FMask = "*";
    char FSep = '|';
    bool FIgnoreCase;
    bool FAllMode = false;
    std::vector<TMaskItem> FItems;
};

} // namespace sl
