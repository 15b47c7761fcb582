#pragma once
// The device's wall clock (calendar time), as opposed to the game's frame clock. Reward waits that
// run while the game is closed count on it. Tests and scenarios move it with an offset or replace it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/component.h"

namespace engine {

/// Instants as 100-nanosecond ticks since 0001-01-01 00:00:00 UTC (proleptic Gregorian calendar).
using CalendarTicks = std::int64_t;
/// Ticks per second.
inline constexpr CalendarTicks kTicksPerSecond = 10'000'000;
/// The last representable tick: 9999-12-31 23:59:59.9999999 UTC.
inline constexpr CalendarTicks kMaxCalendarTicks = 3'155'378'975'999'999'999;
/// 1970-01-01 00:00:00 UTC in ticks.
inline constexpr CalendarTicks kUnixEpochTicks = 621'355'968'000'000'000;

/// The device clock's current instant (UTC), moved by the offset below.
CalendarTicks wall_now();
/// Moves the wall clock by `seconds` (positive: later) from the device clock; 0 restores the device clock.
void set_wall_clock_offset(double seconds);
/// Moves the wall clock on by `seconds` more, as a player setting the device clock would.
void move_wall_clock(double seconds);
/// Replaces the device clock (tests); an empty function restores it.
void set_wall_clock(std::function<CalendarTicks()> clock);
/// The instant as local date and time, "YYYY-MM-DD hh:mm:ss", in the device's time zone.
std::string local_date_time_text(CalendarTicks ticks);

/// A debug panel's control of the wall clock: moves it an hour on (reward waits without waiting).
class WallClockControls : public Component {
 public:
  void forward_one_hour() { move_wall_clock(3600); }
};

}  // namespace engine
