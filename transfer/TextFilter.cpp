#include "transfer/TextFilter.h"

#include "foundation/IniFileUtils.h"
#include "foundation/LangUtils.h"
#include "platform/StringUtils.h"

namespace sl {

namespace {

// Whether the name has an extension: a "." in its last path part (".profile" has one).
bool HasExtension(std::string_view name) {
    const size_t pos = name.find_last_of("./");
    return pos != std::string_view::npos && name[pos] == '.';
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A mask list without its leading "+", and whether it had one.
std::string_view StripAllMode(std::string_view list, bool& allMode) {
    allMode = !list.empty() && list.front() == '+';
    return allMode ? list.substr(1) : list;
}

constexpr std::string_view kModeKey = "FilterMode";

} // namespace

TTextFilter::TTextFilter(bool isFileFilter, bool ignoreCase)
    : TRegEx(".", ignoreCase ? TRegEx::roCaseless : 0), FIsFileFilter(isFileFilter),
      FIgnoreCase(ignoreCase) {
    Reset();
}

void TTextFilter::Reset() {
    FRegExp = false;
    FMode = TFilterMode::fmOff;
    SetMaskList("*");
}

void TTextFilter::Assign(const TTextFilter& source) {
    FRegExp = source.FRegExp;
    FMode = source.FMode;
    FSep = source.FSep;
    SetMaskList(source.FMask);
    // The expression too: a copy that kept its own old expression would filter
    // differently from its source without any sign of it.
    try {
        SetPattern(source.Pattern());
    } catch (const ERegExError&) {
        SetPattern(".");
    }
}

void TTextFilter::SetSeparator(char separator) {
    FSep = separator;
    BuildMasks();
}

void TTextFilter::SetMaskList(std::string list) {
    FMask = std::move(list);
    BuildMasks();
}

void TTextFilter::BuildMasks() {
    FItems.clear();
    for (std::string_view mask : SplitText(StripAllMode(FMask, FAllMode), FSep)) {
        if (mask.empty())
            continue;
        TMaskItem item;
        item.Negate = mask.front() == '!';
        if (item.Negate)
            mask.remove_prefix(1);
        item.NoExtToo = EndsWith(mask, ".") || EndsWith(mask, ".*");
        try {
            item.Mask.emplace(mask, FIgnoreCase);
        } catch (const EMaskError&) {
            // left empty: never matches, and SetFilter reports it
        }
        FItems.push_back(std::move(item));
    }
}

void TTextFilter::SetFilter(std::string_view text) {
    if (FRegExp) {
        if (text.empty()) {
            SetPattern(MatchAll());
            return;
        }
        try {
            SetPattern(text);
        } catch (const ERegExError&) {
            SetPattern(MatchAll());
            throw EFilterError(_("Illegal regular expression!"));
        }
        return;
    }

    if (text.empty()) {
        SetMaskList(MatchAll());
        return;
    }
    std::string list(text);
    if (FIsFileFilter) {
        // "readme" means "readme.*": a mask without extension names a file of any type.
        bool allMode = false;
        std::string rebuilt;
        for (std::string_view mask : SplitText(StripAllMode(text, allMode), FSep)) {
            if (mask.empty())
                continue;
            const bool negate = mask.front() == '!';
            std::string core(negate ? mask.substr(1) : mask);
            if (!HasExtension(core) && core.find_first_not_of('*') != std::string::npos)
                core += ".*";
            if (!rebuilt.empty())
                rebuilt += FSep;
            rebuilt += (negate ? "!" : "") + core;
        }
        list = rebuilt.empty() ? MatchAll() : (allMode ? "+" : "") + rebuilt;
    }
    SetMaskList(std::move(list));
    for (const TMaskItem& item : FItems) {
        if (!item.Mask) {
            SetMaskList(MatchAll());
            throw EFilterError(_("Illegal mask!"));
        }
    }
}

std::string TTextFilter::Filter() const {
    return FRegExp ? Pattern() : FMask;
}

bool TTextFilter::MatchesFilter(std::string_view text) const {
    if (FMode == TFilterMode::fmOff)
        return true;
    bool result = true;
    if (FRegExp) {
        result = Match(text);
    } else {
        // A name without extension is also tried with a "." appended, for masks such as
        // "*." (names without extension) and "readme.*" (also the bare "readme").
        const bool noExt = FIsFileFilter && !HasExtension(text);
        const std::string dotted = noExt ? std::string(text) + "." : std::string();
        for (const TMaskItem& item : FItems) {
            bool hit = item.Mask && item.Mask->Matches(noExt && item.NoExtToo ? dotted : text);
            if (item.Negate)
                hit = !hit;
            // All-mode stops at the first mask that fails, any-mode at the first that
            // matches.
            result = FAllMode ? (result && hit) : hit;
            if (result != FAllMode)
                break;
        }
    }
    return FMode == TFilterMode::fmExclude ? !result : result;
}

std::string TTextFilter::ReadFromIni(const TMemIniFile& ini, std::string_view section,
                                     TFilterKeys keys) {
    int mode = 0;
    if (keys == TFilterKeys::fkModeFlag) {
        const int value = ini.ReadInteger(section, kModeKey, 0);
        if (value >= 0 && value <= 15) {
            FRegExp = (value & 8) != 0;
            mode = value & 7;
        } else {
            FRegExp = false;
        }
    } else {
        FRegExp = ini.ReadBool(section, "Regular", false);
        mode = ini.ReadInteger(section, kModeKey, 0);
    }
    // An unknown mode must not hide files: it reads as "all files".
    FMode = mode >= 0 && mode <= 2 ? static_cast<TFilterMode>(mode) : TFilterMode::fmOff;

    std::string text = ini.ReadString(section, "Filter", MatchAll());
    if (text.empty() || text == "*.*")
        text = MatchAll();
    std::string failure;
    try {
        SetFilter(text);
    } catch (const EFilterError& e) {
        // the match-all filter stays and takes every file (in either mode: excluding all
        // would drop them): a damaged setting must not stop the program; a filter that was
        // on says so, it takes more files than were asked for
        if (FMode != TFilterMode::fmOff)
            failure = e.what();
        FMode = TFilterMode::fmOff;
    }
    if (!FRegExp && FMask == "*")
        FMode = TFilterMode::fmOff;
    return failure;
}

void TTextFilter::WriteToIni(TMemIniFile& ini, std::string_view section, TFilterKeys keys) const {
    const int mode = static_cast<int>(FMode);
    if (keys == TFilterKeys::fkModeFlag) {
        ini.WriteInteger(section, kModeKey, mode + (FRegExp ? 8 : 0));
    } else {
        ini.WriteBool(section, "Regular", FRegExp);
        ini.WriteInteger(section, kModeKey, mode);
    }
    ini.WriteString(section, "Filter", Filter());
}

} // namespace sl
