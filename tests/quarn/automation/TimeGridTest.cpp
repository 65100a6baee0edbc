// The "Wait until" rule on given clock readings: which grid point a step
// waits for and at which reading the wait is over, across midnight, the end
// of a year and a clock that is set back or jumps forward.
#include "automation/TimeGrid.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

using namespace quarn;

namespace {

// Local minute of "yyyy-mm-dd hh:mm".
int64_t At(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return LocalMinuteOf(t);
}

} // namespace

TEST(TimeGrid, LocalMinuteCountsDaysAcrossMonthsYearsAndLeapDays) {
    struct Case {
        int y, mo, d, h, mi;
    };
    const Case cases[] = {{1970, 1, 1, 0, 0},     {2024, 2, 29, 23, 59}, {2024, 3, 1, 0, 0},
                          {2026, 12, 31, 23, 59}, {2027, 1, 1, 0, 0},    {2100, 3, 1, 12, 30},
                          {1969, 12, 31, 23, 59}};
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_year = c.y - 1900;
        t.tm_mon = c.mo - 1;
        t.tm_mday = c.d;
        t.tm_hour = c.h;
        t.tm_min = c.mi;
        std::tm copy = t;
        // Seconds are 0, so the epoch seconds divide exactly.
        EXPECT_EQ(LocalMinuteOf(t), static_cast<int64_t>(::timegm(&copy)) / 60)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi;
        EXPECT_EQ(MinuteOfDay(LocalMinuteOf(t)), c.h * 60 + c.mi);
    }
    // A minute field of 60 is the next hour, as the calendar functions read it.
    std::tm overflow{};
    overflow.tm_year = 126;
    overflow.tm_mon = 11;
    overflow.tm_mday = 31;
    overflow.tm_hour = 23;
    overflow.tm_min = 60;
    EXPECT_EQ(LocalMinuteOf(overflow), At(2027, 1, 1, 0, 0));
}

TEST(TimeGrid, TargetIsTheNextFullPeriodOfTheClock) {
    struct Case {
        int64_t now;
        int period;
        int64_t target;
    };
    const Case cases[] = {
        {At(2026, 12, 14, 23, 30), 60, At(2026, 12, 15, 0, 0)},   // across midnight
        {At(2026, 12, 14, 13, 45), 1440, At(2026, 12, 15, 0, 0)}, // a day: midnight
        {At(2026, 12, 14, 0, 0), 1440, At(2026, 12, 15, 0, 0)},   // at midnight: the next one
        {At(2026, 12, 14, 10, 0), 60, At(2026, 12, 14, 11, 0)},   // on a grid point: a whole period
        {At(2026, 12, 14, 10, 7), 15, At(2026, 12, 14, 10, 15)},
        {At(2026, 12, 14, 10, 7), 1, At(2026, 12, 14, 10, 8)},
        {At(2026, 12, 14, 22, 30), 720, At(2026, 12, 15, 0, 0)},
        {At(2026, 12, 14, 5, 59), 360, At(2026, 12, 14, 6, 0)},
        {At(2026, 12, 31, 23, 50), 30, At(2027, 1, 1, 0, 0)},     // a new year
        {At(2026, 12, 14, 20, 0), 1000, At(2026, 12, 15, 9, 20)}, // not a listed period
        {At(2026, 12, 14, 10, 7), 0, At(2026, 12, 14, 10, 8)},    // damaged period: a minute
        {At(2026, 12, 14, 10, 7), -5, At(2026, 12, 14, 10, 8)},
    };
    for (const Case& c : cases) {
        const TimeGridWait wait = BeginTimeGridWait(c.now, c.period);
        EXPECT_EQ(wait.target, c.target) << "period " << c.period << " from " << MinuteOfDay(c.now);
        EXPECT_FALSE(TimeGridWaitOver(wait, c.now));
        EXPECT_FALSE(TimeGridWaitOver(wait, c.target - 1));
        EXPECT_TRUE(TimeGridWaitOver(wait, c.target));
    }
}

TEST(TimeGrid, ClockChangesDuringTheWait) {
    struct Case {
        const char* what;
        int64_t start;
        int period;
        std::vector<std::pair<int64_t, bool>> readings; // reading, over
    };
    const Case cases[] = {
        {"set back an hour: waits for the grid point again",
         At(2026, 12, 14, 10, 50),
         60,
         {{At(2026, 12, 14, 9, 50), false},
          {At(2026, 12, 14, 10, 59), false},
          {At(2026, 12, 14, 11, 0), true}}},
        {"set back a day: over when the clock shows the grid point's time",
         At(2026, 12, 14, 23, 30),
         60,
         {{At(2026, 12, 13, 23, 31), false},
          {At(2026, 12, 13, 23, 59), false},
          {At(2026, 12, 14, 0, 0), true}}},
        {"set back to the day before at midnight with the period of a day",
         At(2026, 12, 14, 12, 0),
         1440,
         {{At(2026, 12, 13, 18, 0), false}, {At(2026, 12, 14, 0, 0), true}}},
        {"jumps forward past the grid point",
         At(2026, 3, 29, 1, 59),
         30,
         {{At(2026, 3, 29, 3, 0), true}}},
    };
    for (const Case& c : cases) {
        const TimeGridWait wait = BeginTimeGridWait(c.start, c.period);
        for (const auto& [reading, over] : c.readings)
            EXPECT_EQ(TimeGridWaitOver(wait, reading), over)
                << c.what << ": reading at minute " << MinuteOfDay(reading);
    }
}
