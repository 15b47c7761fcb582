/*
 * Gives calendar time as the device clock, or a function set in its place, plus an offset. Both
 * are plain globals without a lock.
 */
#include "engine/core/clock.h"

#include <cstdio>
#include <ctime>

namespace engine {

namespace {

std::function<CalendarTicks()> replaced;
CalendarTicks offset_ticks = 0;

}  // namespace

CalendarTicks wall_now() {
  // The offset counts on top of a replaced clock too.
  if (replaced) return replaced() + offset_ticks;
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>;
  auto since_epoch = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpochTicks + since_epoch.count() + offset_ticks;
}

void set_wall_clock_offset(double seconds) { offset_ticks = static_cast<CalendarTicks>(seconds * kTicksPerSecond); }

// Adds to the offset where the setter above overwrites it: setting 60 and then moving 3600 leaves
// 3660 seconds.
void move_wall_clock(double seconds) { offset_ticks += static_cast<CalendarTicks>(seconds * kTicksPerSecond); }

void set_wall_clock(std::function<CalendarTicks()> clock) { replaced = std::move(clock); }

std::string local_date_time_text(CalendarTicks ticks) {
  std::time_t t = static_cast<std::time_t>((ticks - kUnixEpochTicks) / kTicksPerSecond);
  std::tm local{};
  // A time the C library cannot convert yields "?".
  if (!localtime_r(&t, &local)) return "?";
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

STOPLINE_COMPONENT(WallClockControls) { t.operation<&WallClockControls::forward_one_hour>("forward_one_hour"); }

}  // namespace engine
