#pragma once
// Trigonometry for what drives the simulation, the same float on every platform. Each C library
// rounds its float functions (tanf, atan2f, ...) its own way, now and then one unit in the last
// place apart (the browser's library against the desktop's), and one such unit in a physics step
// grows into a different drive. Evaluated in double and rounded to float once, the result is the
// float nearest the true value on both (up to a rounding of a rounding, far rarer still).
#include <cmath>

namespace engine::steady {

inline float sin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float cos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
inline float tan(float x) { return static_cast<float>(std::tan(static_cast<double>(x))); }
inline float atan(float x) { return static_cast<float>(std::atan(static_cast<double>(x))); }
inline float atan2(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

}  // namespace engine::steady
