#pragma once
#include <array>
#include <cstdint>

#include "engine/core/object.h"

namespace engine {

/// Keys the game reads.
enum class Key : std::uint8_t { Escape, Left, Right, Up, Down, Space, Enter, Count };

/// Keyboard and pointer state for the current frame. The window (or a test) feeds it in the
/// frame's event step; `key_pressed` / `key_released` hold for the one frame of the change.
class Input {
 public:
  bool key(Key k) const { return down_[index(k)]; }
  bool key_pressed(Key k) const { return down_[index(k)] && !was_down_[index(k)]; }
  bool key_released(Key k) const { return !down_[index(k)] && was_down_[index(k)]; }
  /// Sets a key's state (window events, tests).
  void set_key(Key k, bool down) { down_[index(k)] = down; }
  /// Makes this frame's state the previous one; called once per frame before new events.
  void next_frame() { was_down_ = down_; }

  Vec2 pointer = Vec2(0);
  bool pointer_down = false;

 private:
  static std::size_t index(Key k) { return static_cast<std::size_t>(k); }
  std::array<bool, static_cast<std::size_t>(Key::Count)> down_{};
  std::array<bool, static_cast<std::size_t>(Key::Count)> was_down_{};
};

/// The process's input state.
Input& input();

}  // namespace engine
