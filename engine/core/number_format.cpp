/*
 * Rounds numbers and turns them into text.
 */
#include "engine/core/number_format.h"

#include <cmath>
#include <cstdio>

namespace engine {

int round_half_even(double value) {
  double floor = std::floor(value);
  double diff = value - floor;
  double result = floor;
  // An exact half goes up only from an odd floor: -2.5 has floor -3, so it gives -2.
  if (diff > 0.5 || (diff == 0.5 && std::fmod(floor, 2.0) != 0.0)) result = floor + 1;
  return static_cast<int>(result);
}

std::string format_general(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(value));
  return buffer;
}

}  // namespace engine
