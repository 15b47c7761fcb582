#pragma once
#include <string>

namespace engine {

/// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
int round_half_even(double value);
/// The general number format: up to seven significant digits, no trailing zeros ("%.7g").
std::string format_general(float value);

}  // namespace engine
