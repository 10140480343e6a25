#pragma once
// Calendar arithmetic on civil dates of the proleptic Gregorian calendar, counted in days
// from 1970-01-01. The task service, the date-time routines and the file times all count
// days this one way.

#include <cstdint>

namespace sl {

int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);
bool IsLeapYear(int year);
// 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);
// Whether the month has that day (years of any sign).
bool ValidCivilDate(int year, int month, int day);

} // namespace sl
