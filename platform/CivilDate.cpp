/*
 * Turns civil dates into day counts and back with integer arithmetic alone, both ways on years
 * that begin in March, so that the leap day comes last in its year.
 */
#include "platform/CivilDate.h"

namespace sl {

// H. Hinnant's algorithms: eras of 400 years, each 146,097 days long.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // January and February belong to the year before: 1970-01-01 is day 306 of the March year
    // 1969.
    y -= m <= 2;
    // Rounds down for negative years too: year -1 falls in era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// A bad month has 0 days, so no day passes.
bool ValidCivilDate(int year, int month, int day) {
    return day >= 1 && day <= DaysInMonth(year, month);
}

} // namespace sl
