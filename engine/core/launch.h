#pragma once
// Class-wide values that a new launch of the game starts from afresh (run state, "shown once"
// flags, the audio log). Each is reset by a function registered next to its definition; one call
// resets them all, for the executable, the test harness and the benchmarks alike.

namespace engine {

/// Adds a function that puts some class-wide values back to their launch values; returns true.
bool add_launch_reset(void (*reset)());
/// Runs every registered reset, in registration order (`setup` calls it).
void reset_launch_values();

}  // namespace engine

/// Defines and registers a reset of class-wide values: `STOPLINE_LAUNCH_RESET(Name) { ... }`.
#define STOPLINE_LAUNCH_RESET(Name)                                                                        \
  static void stopline_launch_reset_##Name();                                                             \
  [[maybe_unused]] static const bool stopline_launch_reset_added_##Name =                                 \
      engine::add_launch_reset(&stopline_launch_reset_##Name);                                             \
  static void stopline_launch_reset_##Name()
