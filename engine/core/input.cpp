/*
 * Merges keyboard and controller into one set of keys. Controller events update buttons, axes and
 * held triggers, from which the keys held by the pad are worked out anew.
 */
#include "engine/core/input.h"

#include "engine/core/launch.h"
#include <algorithm>
#include <cmath>

namespace engine {

Input& input() {
  static Input i;
  return i;
}

void Input::next_frame() {
  // Both sources are joined, so a key passing from keyboard to pad counts as neither released nor
  // pressed.
  for (std::size_t k = 0; k < kKeys; ++k) was_down_[k] = down_[k] || pad_keys_[k];
  zoom = 0;
}

void Input::set_pad_button(PadButton b, bool down) {
  if (b >= PadButton::Count) return;
  buttons_[static_cast<std::size_t>(b)] = down;
  update_pad_keys();
}

void Input::set_pad_axis(PadAxis a, float value) {
  if (a >= PadAxis::Count || !std::isfinite(value)) return;
  bool trigger = a == PadAxis::LeftTrigger || a == PadAxis::RightTrigger;
  auto i = static_cast<std::size_t>(a);
  axes_[i] = std::clamp(value, trigger ? 0.0f : -1.0f, 1.0f);
  if (trigger) {
    // Hysteresis: a trigger resting near one point does not flicker its key.
    if (axes_[i] >= kPadTriggerPress) triggers_held_[i] = true;
    if (axes_[i] < kPadTriggerRelease) triggers_held_[i] = false;
    update_pad_keys();
  }
}

float Input::pad_steering() const {
  float v = pad_axis(kPadSteering);
  if (std::abs(v) <= kPadDeadZone) return 0;
  // Rescaled so steering starts from 0 at the dead zone's edge: 0.575 gives (0.575 - 0.15) / 0.85
  // = 0.5.
  return std::copysign((std::abs(v) - kPadDeadZone) / (1 - kPadDeadZone), v);
}

void Input::release_pad() {
  buttons_.fill(false);
  axes_.fill(0);
  triggers_held_.fill(false);
  update_pad_keys();
}

void Input::update_pad_keys() {
  // Rebuilt from nothing because bindings share keys: letting go of A keeps Up down while the
  // right trigger holds it.
  pad_keys_.fill(false);
  for (const PadBinding& b : kPadBindings) {
    bool held = b.button != PadButton::Count ? buttons_[static_cast<std::size_t>(b.button)]
                                             : triggers_held_[static_cast<std::size_t>(b.trigger)];
    if (held) pad_keys_[index(b.key)] = true;
  }
}

}  // namespace engine

STOPLINE_LAUNCH_RESET(Input) { engine::input() = engine::Input{}; }
