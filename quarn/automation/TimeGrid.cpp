/*
 * Turns broken-down local times into a running count of local minutes, and works out and checks
 * the grid point that a "Wait until" step waits for. BeginTimeGridWait fixes the start and the
 * target once, and TimeGridWaitOver is then asked at each new reading.
 */
#include "automation/TimeGrid.h"

#include <algorithm>

namespace quarn {

namespace {

constexpr int64_t kMinutesPerDay = 1440;

// Rounds toward minus infinity, where plain / rounds toward zero. For example, FloorDiv(-1, 1440)
// gives 0 - 1 = -1, so a negative minute falls in the day before.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as months 11 and 12 of the year before, so that a leap day is the
    // last day of its year.
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

int64_t LocalMinuteOf(const std::tm& t) {
    int64_t year = int64_t{t.tm_year} + 1900;
    int64_t month = t.tm_mon;
    year += FloorDiv(month, 12);
    month -= FloorDiv(month, 12) * 12;
    const int64_t days = DaysFromCivil(year, month + 1, 1) + (int64_t{t.tm_mday} - 1);
    return days * kMinutesPerDay + int64_t{t.tm_hour} * 60 + t.tm_min;
}

int MinuteOfDay(int64_t localMinute) {
    return static_cast<int>(localMinute - FloorDiv(localMinute, kMinutesPerDay) * kMinutesPerDay);
}

TimeGridWait BeginTimeGridWait(int64_t now, int32_t periodMinutes) {
    const int64_t n = std::max<int32_t>(periodMinutes, 1);
    const int64_t m = MinuteOfDay(now);
    // Example: m = 810 (13:30) with n = 60 gives 810 / 60 + 1 = 14, so the target is 840, which is
    // 14:00. At exactly 14:00 (m = 840) it gives 15:00.
    return {now, now - m + n * (m / n + 1)};
}

bool TimeGridWaitOver(const TimeGridWait& wait, int64_t now) {
    if (now >= wait.target) return true;
    // A reading before the start means the clock went back, so only the time of day is compared.
    return now < wait.start && MinuteOfDay(now) == MinuteOfDay(wait.target);
}

} // namespace quarn
