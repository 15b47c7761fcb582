#pragma once
#include <cstdint>

namespace engine {

/// The game's one seedable random generator (PCG32). Results depend only on the seed,
/// never on the standard library's distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed = 1) { set_seed(seed); }
  void set_seed(std::uint64_t seed);
  /// Uniform 32-bit value.
  std::uint32_t next_u32();
  /// Uniform integer in [lo, hi); returns lo when hi <= lo.
  int range(int lo, int hi);
  /// Uniform float in [lo, hi], both ends included.
  float range(float lo, float hi);
  /// Uniform float in [0, 1].
  float value() { return range(0.0f, 1.0f); }

 private:
  std::uint64_t state_ = 0;
  std::uint64_t inc_ = 0;
};

}  // namespace engine
