/*
 * Turns task date-time and duration texts into numbers and back, and wall-clock times into
 * instants. The date-time parsers share ParseParts, which gives the written numbers and the zone
 * offset; they differ only in whether and how they convert these afterwards. Both directions of
 * conversion go through a count of days times 86400, corrected by an offset that is either given
 * or asked of localtime_r. No state is kept between calls, so local results follow the process's
 * time zone.
 */
#include "platform/TaskServiceTime.h"

#include <cctype>
#include <cstdio>
#include <limits>

namespace sl {

namespace {

// The next run of digits as a number (saturating at 32 bits); the text is consumed up
// to its end. False when no digit is left.
bool ReadNumber(std::string_view& text, int64_t& value) {
    // Signs are skipped like other separators, so "-5" reads as 5.
    size_t i = 0;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == text.size()) {
        text = {};
        return false;
    }
    value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Tested before multiplying, so value stays near ten times the 32-bit limit at most and
        // cannot overflow; the remaining digits are still consumed, or the next call would take
        // them for a number of its own.
        if (value < std::numeric_limits<int32_t>::max())
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (value > std::numeric_limits<int32_t>::max())
        value = std::numeric_limits<int32_t>::max();
    text.remove_prefix(i);
    return true;
}

// Reads at most `most` digits from position i and moves i past them. -1 means no digit was there,
// which keeps a missing number apart from a written 0.
int64_t Digits(std::string_view text, size_t& i, size_t most) {
    int64_t v = 0;
    size_t n = 0;
    while (i < text.size() && n < most && std::isdigit(static_cast<unsigned char>(text[i]))) {
        v = v * 10 + (text[i] - '0');
        ++i;
        ++n;
    }
    return n == 0 ? -1 : v;
}

} // namespace

bool ValidTaskTime(const TTaskTime& t) {
    // The month is tested before DaysInMonth is asked about it. A second of 60 is refused, and a
    // valid time has a non-zero year, so IsSet holds for it.
    return t.Year >= 1 && t.Year <= 9999 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 &&
           t.Day <= DaysInMonth(t.Year, t.Month) && t.Hour >= 0 && t.Hour < 24 &&
           t.Minute >= 0 && t.Minute < 60 && t.Second >= 0 && t.Second < 60;
}

TTaskTime InstantToLocal(time_t instant) {
    struct tm tm {};
    localtime_r(&instant, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

long LocalOffsetAt(time_t instant) {
    struct tm tm {};
    localtime_r(&instant, &tm);
    return tm.tm_gmtoff;
}

time_t LocalToInstant(const TTaskTime& local) {
    // The wall-clock time read as UTC, then corrected by the offsets around it: each
    // offset that maps back onto the same wall-clock time is a real reading.
    const time_t asUtc =
        static_cast<time_t>(DaysFromCivil(local.Year, local.Month, local.Day) * 86400 +
                            local.Hour * 3600 + local.Minute * 60 + local.Second);
    // A day to either side brackets a clock change close to the wanted time, so the two offsets
    // are those in force before and after it; without a change they are equal.
    const long before = LocalOffsetAt(asUtc - 86400);
    const long after = LocalOffsetAt(asUtc + 86400);
    time_t best = 0;
    bool found = false;
    for (long offset : {before, after}) {
        const time_t candidate = asUtc - offset;
        // Autumn example, from +2 h back to +1 h at 01:00 UTC: 02:30 gives the candidates 00:30
        // and 01:30 UTC, both map back, and the smaller is kept.
        if (LocalOffsetAt(candidate) == offset && (!found || candidate < best)) {
            best = candidate;
            found = true;
        }
    }
    // Spring example, from +1 h to +2 h at 01:00 UTC: for 02:30 neither 01:30 nor 00:30 UTC maps
    // back, so the old offset gives 01:30 UTC, which local clocks show as 03:30.
    if (found)
        return best;
    // Skipped by the clocks: read with the offset before the change.
    return asUtc - before;
}

namespace {

// The wall-clock numbers of a text and its zone offset (seconds), when it has a zone.
bool ParseParts(std::string_view text, TTaskTime& t, bool& zoned, long& offset) {
    t = {};
    zoned = false;
    offset = 0;
    // All six numbers are required; a date without a time fails at the fourth.
    int64_t v[6];
    for (auto& n : v)
        if (!ReadNumber(text, n))
            return false;
    // The casts lose nothing, because ReadNumber saturates at the 32-bit maximum.
    t = {int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]), int(v[5])};
    if (!ValidTaskTime(t)) {
        t = {};
        return false;
    }
    // ReadNumber has cut the text down to what follows the seconds.
    size_t i = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
    }
    // Whatever is left after the fraction counts as a zone; without a sign, as with "Z", the
    // offset stays 0.
    zoned = i < text.size();
    if (zoned && (text[i] == '+' || text[i] == '-')) {
        const int sign = text[i] == '-' ? -1 : 1;
        ++i;
        // Two digits at most, so "+0530" splits like "+05:30": 5 * 3600 + 30 * 60 = 19800. Missing
        // minutes count as 0.
        const int64_t h = Digits(text, i, 2);
        if (i < text.size() && text[i] == ':')
            ++i;
        const int64_t m = Digits(text, i, 2);
        offset = sign * ((h < 0 ? 0 : h) * 3600 + (m < 0 ? 0 : m) * 60);
    }
    return true;
}

} // namespace

time_t FixedOffsetToInstant(const TTaskTime& t, long offset) {
    return static_cast<time_t>(DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 +
                               t.Minute * 60 + t.Second) -
           offset;
}

TTaskTime InstantToFixedOffset(time_t instant, long offset) {
    const int64_t shifted = static_cast<int64_t>(instant) + offset;
    // Rounds down for instants before 1970 too, so the second of the day stays in 0..86399: -1
    // gives day -1 and second 86399, that is 23:59:59.
    const int64_t days = shifted >= 0 ? shifted / 86400 : -((-shifted + 86399) / 86400);
    const int64_t second = shifted - days * 86400;
    TTaskTime t;
    CivilFromDays(days, t.Year, t.Month, t.Day);
    t.Hour = static_cast<int>(second / 3600);
    t.Minute = static_cast<int>(second % 3600 / 60);
    t.Second = static_cast<int>(second % 60);
    return t;
}

bool ParseTaskTimeAsWritten(std::string_view text, TTaskTime& written, bool& zoned, long& offset) {
    return ParseParts(text, written, zoned, offset);
}

bool ParseTaskTime(std::string_view text, TTaskTime& local, bool& zoned) {
    long offset = 0;
    TTaskTime t;
    if (!ParseParts(text, t, zoned, offset)) {
        local = {};
        return false;
    }
    // A text without a zone is passed on as written, even if local clocks skip that time.
    local = zoned ? InstantToLocal(FixedOffsetToInstant(t, offset)) : t;
    return true;
}

bool ParseTaskInstant(std::string_view text, time_t& instant) {
    long offset = 0;
    TTaskTime t;
    bool zoned = false;
    if (!ParseParts(text, t, zoned, offset))
        return false;
    instant = zoned ? FixedOffsetToInstant(t, offset) : LocalToInstant(t);
    return true;
}

std::string FormatTaskTime(const TTaskTime& t, bool withZone) {
    if (!t.IsSet())
        return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                  t.Minute, t.Second);
    std::string out = buf;
    if (withZone) {
        // For a time that happens twice this is the offset of the first.
        const long offset = LocalOffsetAt(LocalToInstant(t));
        if (offset == 0) {
            out += 'Z';
        } else {
            // The sign is written separately, so hours and minutes are split from the magnitude:
            // -12600 gives "-03:30".
            const long a = offset < 0 ? -offset : offset;
            std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600,
                          (a % 3600) / 60);
            out += buf;
        }
    }
    return out;
}

int64_t ParseTaskDuration(std::string_view text) {
    if (text.empty() || text[0] != 'P')
        return 0;
    int64_t total = 0;
    // Tells the two meanings of "M" apart: months before the "T", minutes after it. "P1DT2H30M"
    // gives 86400 + 7200 + 1800 = 95400.
    bool timePart = false;
    size_t i = 1;
    while (i < text.size()) {
        if (text[i] == 'T') {
            timePart = true;
            ++i;
            continue;
        }
        const int64_t n = Digits(text, i, 10);
        if (n < 0)
            break;
        if (i < text.size() && text[i] == '.') { // fractions of the last part are dropped
            ++i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                ++i;
        }
        // A number without a unit adds nothing; the parts before it still count.
        if (i >= text.size())
            break;
        const char unit = text[i++];
        int64_t factor = 0;
        if (!timePart) {
            factor = unit == 'Y'   ? 365 * 86400
                     : unit == 'M' ? 30 * 86400
                     : unit == 'W' ? 7 * 86400
                     : unit == 'D' ? 86400
                                   : 0;
        } else {
            factor = unit == 'H' ? 3600 : unit == 'M' ? 60 : unit == 'S' ? 1 : 0;
        }
        if (factor == 0)
            break;
        total += n * factor;
    }
    return total;
}

std::string FormatTaskDuration(int64_t seconds) {
    if (seconds <= 0)
        return {};
    std::string out = "P";
    if (seconds >= 86400)
        out += std::to_string(seconds / 86400) + "D";
    seconds %= 86400;
    // "T" is written only when a time part follows: 86400 gives "P1D", 300 gives "PT5M".
    if (seconds > 0) {
        out += 'T';
        if (seconds / 3600)
            out += std::to_string(seconds / 3600) + "H";
        if (seconds % 3600 / 60)
            out += std::to_string(seconds % 3600 / 60) + "M";
        if (seconds % 60)
            out += std::to_string(seconds % 60) + "S";
    }
    return out;
}

} // namespace sl
