#pragma once
#include <array>
#include <cstdint>

#include "engine/core/object.h"

namespace engine {

/// Keys the game reads. The letters work the driving buttons of the same names: C camera, R rewind,
/// P pause, L lights, H horn.
enum class Key : std::uint8_t { Escape, Left, Right, Up, Down, Space, Enter, C, R, P, L, H, Count };

/// Buttons of a game controller, in the order of SDL's game controller layout.
enum class PadButton : std::uint8_t {
  A, B, X, Y, Back, Guide, Start, LeftStick, RightStick, LeftShoulder, RightShoulder,
  DpadUp, DpadDown, DpadLeft, DpadRight, Count
};

/// Axes of a game controller, in SDL's order: sticks -1..1 (x to the right), triggers 0..1.
enum class PadAxis : std::uint8_t { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger, Count };

/// What a game controller does, in one table: a button or a pulled trigger holds a key down, as if
/// that key were held on the keyboard, so every key binding of the interface serves the controller too.
struct PadBinding {
  PadButton button = PadButton::Count;  // Count: the entry is a trigger
  PadAxis trigger = PadAxis::Count;
  Key key = Key::Count;
};
/// The controller's bindings.
inline constexpr PadBinding kPadBindings[] = {
    {PadButton::A, PadAxis::Count, Key::Up},               // GO
    {PadButton::Count, PadAxis::RightTrigger, Key::Up},    // GO
    {PadButton::B, PadAxis::Count, Key::Down},             // STOP, then reverse
    {PadButton::Count, PadAxis::LeftTrigger, Key::Down},   // STOP, then reverse
    {PadButton::DpadLeft, PadAxis::Count, Key::Left},      // steer
    {PadButton::DpadRight, PadAxis::Count, Key::Right},    // steer
    {PadButton::Y, PadAxis::Count, Key::C},                // camera
    {PadButton::X, PadAxis::Count, Key::R},                // rewind
    {PadButton::Start, PadAxis::Count, Key::P},            // pause
    {PadButton::RightShoulder, PadAxis::Count, Key::L},    // lights
    {PadButton::LeftShoulder, PadAxis::Count, Key::H},     // horn
    {PadButton::Back, PadAxis::Count, Key::Escape},        // back
    {PadButton::DpadUp, PadAxis::Count, Key::Enter},       // continue (the tutorial)
};
/// The stick that steers, analog; inside the dead zone it reads 0.
inline constexpr PadAxis kPadSteering = PadAxis::LeftX;
inline constexpr float kPadDeadZone = 0.15f;
/// A trigger holds its key from this far pulled until it is let back below the release point.
inline constexpr float kPadTriggerPress = 0.5f;
inline constexpr float kPadTriggerRelease = 0.3f;

/// Keyboard, game controller and pointer state for the current frame. The window (or a test) feeds
/// it in the frame's event step; `key_pressed` / `key_released` hold for the one frame of the change.
/// A key is down while the keyboard or a controller binding holds it.
class Input {
 public:
  bool key(Key k) const { return down_[index(k)] || pad_keys_[index(k)]; }
  bool key_pressed(Key k) const { return key(k) && !was_down_[index(k)]; }
  bool key_released(Key k) const { return !key(k) && was_down_[index(k)]; }
  /// Sets a keyboard key's state (window events, tests).
  void set_key(Key k, bool down) { down_[index(k)] = down; }
  /// The keyboard's own state of a key (without what a controller holds).
  bool keyboard_key(Key k) const { return down_[index(k)]; }
  /// Makes this frame's state the previous one; called once per frame before new events.
  void next_frame();

  /// A controller button went down or up.
  void set_pad_button(PadButton b, bool down);
  /// A controller axis moved (sticks -1..1, triggers 0..1; clamped).
  void set_pad_axis(PadAxis a, float value);
  /// An axis as last set.
  float pad_axis(PadAxis a) const { return axes_[static_cast<std::size_t>(a)]; }
  /// The controller's analog steering, -1..1, 0 inside the dead zone and rescaled outside it.
  float pad_steering() const;
  /// Lets go of every controller button and axis (a controller unplugged).
  void release_pad();

  Vec2 pointer = Vec2(0);
  bool pointer_down = false;
  /// Zoom asked for this frame: mouse wheel notches and pinches, positive to zoom in; the frame's
  /// `next_frame` clears it.
  float zoom = 0;
  /// The device's acceleration in g, x to the device's right, as the last tilt event gave it (the
  /// desktop has no sensor: 0 until an event or a test sets it). It stays until the next one.
  Vec3 tilt = Vec3(0);

 private:
  static std::size_t index(Key k) { return static_cast<std::size_t>(k); }
  void update_pad_keys();
  static constexpr std::size_t kKeys = static_cast<std::size_t>(Key::Count);
  std::array<bool, kKeys> down_{};
  std::array<bool, kKeys> was_down_{};
  std::array<bool, kKeys> pad_keys_{};
  std::array<bool, static_cast<std::size_t>(PadButton::Count)> buttons_{};
  std::array<float, static_cast<std::size_t>(PadAxis::Count)> axes_{};
  std::array<bool, static_cast<std::size_t>(PadAxis::Count)> triggers_held_{};
};

/// The process's input state.
Input& input();

}  // namespace engine
