#include "engine/core/number_format.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace engine {

int round_half_even(double value) {
  double floor = std::floor(value);
  double diff = value - floor;
  double result = floor;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(floor, 2.0) != 0.0)) result = floor + 1;
  // Beyond the int range the result stops at its ends (a cash figure near the limit); nan gives 0.
  if (!(result == result)) return 0;
  if (result >= 2147483647.0) return INT_MAX;
  if (result <= -2147483648.0) return INT_MIN;
  return static_cast<int>(result);
}

std::string format_general(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(value));
  return buffer;
}

}  // namespace engine
