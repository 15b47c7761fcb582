/*
 * Produces repeatable random numbers: every draw advances one 64-bit state, so the same seed and
 * order of calls give the same results.
 */
#include "engine/core/random.h"

namespace engine {

void Random::set_seed(std::uint64_t seed) {
  state_ = 0;
  // The increment must be odd for the state to run through its full period of 2^64.
  inc_ = (seed << 1u) | 1u;
  next_u32();
  state_ += seed ^ 0x853c49e6748fea9bULL;
  next_u32();
}

std::uint32_t Random::next_u32() {
  std::uint64_t old = state_;
  state_ = old * 6364136223846793005ULL + inc_;
  auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
  auto rot = static_cast<std::uint32_t>(old >> 59u);
  return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

int Random::range(int lo, int hi) {
  if (hi <= lo) return lo;
  auto span = static_cast<std::uint32_t>(static_cast<std::int64_t>(hi) - lo);
  // Rejection keeps every value equally likely.
  std::uint32_t limit = static_cast<std::uint32_t>(-span) % span;
  std::uint64_t m;
  do {
    // The high word gives the result and the low word decides rejection: for range(0, 6), limit is
    // 2^32 mod 6 = 4, so low words 0 to 3 draw again.
    m = static_cast<std::uint64_t>(next_u32()) * span;
  } while (static_cast<std::uint32_t>(m) < limit);
  return static_cast<int>(lo + static_cast<std::int64_t>(m >> 32));
}

float Random::range(float lo, float hi) {
  // 24 bits over 2^24 - 1 steps reaches both ends exactly.
  constexpr std::uint32_t steps = (1u << 24) - 1;
  float t = static_cast<float>(next_u32() >> 8) / static_cast<float>(steps);
  return lo + (hi - lo) * t;
}

}  // namespace engine
