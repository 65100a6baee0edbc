// The time grid of the "Wait until" step: wait for the next full period of
// the clock (the next full hour, the next quarter of an hour, midnight). The
// rule works on given local clock readings so that it is tested with any
// clock time and the runner alone reads the wall clock.
//
// A reading is a "local minute": days since 1 January 1970 times 1440 plus
// the minute of the day, both of the local time, so a day change is just the
// next number and the date still counts when the clock jumps.
#pragma once

#include <cstdint>
#include <ctime>

namespace quarn {

// Local minute of a broken-down local time (tm_year, tm_mon, tm_mday,
// tm_hour, tm_min; seconds ignored). Out-of-range fields are normalised the
// way a calendar would (minute 60 is the next hour).
int64_t LocalMinuteOf(const std::tm& localTime);
// Minute of the day 0 … 1439 of a local minute.
int MinuteOfDay(int64_t localMinute);

struct TimeGridWait {
    int64_t start = 0;  // local minute when the step ran
    int64_t target = 0; // local minute of the grid point waited for
};

// The grid point after now for a period of n minutes: the day's start plus
// n × (m ÷ n + 1), m the minute of the day. 23:30 with 60 gives 00:00 of the
// next day; 1440 always gives the next midnight. A period below 1 (only a
// damaged file holds one) counts as 1.
TimeGridWait BeginTimeGridWait(int64_t nowLocalMinute, int32_t periodMinutes);

// Whether the wait is over at a new reading: once the clock has reached the
// grid point, also when it jumped past it; after the clock was set back to
// before the start (to another day, say), as soon as it shows the grid
// point's time of day again, because the user waits for the clock face, not
// for a date.
bool TimeGridWaitOver(const TimeGridWait& wait, int64_t nowLocalMinute);

} // namespace quarn
