#pragma once
#include <cstdint>

/// Values that pass between scenes and between components during one run. Never saved;
/// every field starts at 0 or false when the application starts.
struct GlobalConstant {
  static std::int32_t CarIndex;
  static std::int32_t hits;
  /// Why the last level failed: 0 too few gems, 1 too few stars, 2 too many hits, 3 out of time.
  static std::int32_t failReason;
  static bool isPressed;
  static bool iscamera;
  static bool sitInBus;
  static std::int32_t tempPassangerSit;

  /// Back to the launch values (the test harness calls this between tests).
  static void reset();
};
