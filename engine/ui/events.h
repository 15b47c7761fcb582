#pragma once
// The event system: every platform event (pointer down, move and up, keys, tilt, gamepad axes and
// buttons) from the window, from an input script or from a replay is posted here, queued, and
// handled in step 4 of the frame: pointer presses are hit-tested against the interface as laid out
// and dispatched to pointer handlers (buttons, the steering wheel) with press, drag and click;
// keys set the key state and work their key buttons; the back key closes the top popup.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/input.h"
#include "engine/core/world.h"
#include "engine/ui/layout.h"
#include "engine/ui/pointer.h"

namespace engine {

/// Kinds of platform event.
enum class InputKind : std::uint8_t {
  PointerDown,
  PointerMove,
  PointerUp,
  KeyDown,
  KeyUp,
  Tilt,
  GamepadAxis,
  GamepadButtonDown,
  GamepadButtonUp,
  /// Everything held lets go without clicking (the window lost the focus).
  Cancel,
};

/// One platform event. Pointer positions are screen points from the top left, y down.
struct InputEvent {
  InputKind kind = InputKind::PointerMove;
  /// Which finger (0: the mouse, or the first finger).
  int pointer = 0;
  Vec2 position = Vec2(0);
  Key key = Key::Escape;
  /// Tilt: the device's acceleration in g.
  Vec3 tilt = Vec3(0);
  /// Gamepad: the axis or button number (`PadAxis`, `PadButton`), and the axis value (-1..1; triggers 0..1).
  int index = 0;
  float value = 0;

  /// Shorthands.
  static InputEvent pointer_event(InputKind kind, const Vec2& at, int pointer = 0);
  static InputEvent key_event(Key key, bool down);
  static InputEvent tilt_event(const Vec3& g);
  static InputEvent gamepad_axis(int axis, float value);
  static InputEvent gamepad_button(int button, bool down);
};

/// The event system as a frame service: queues events and handles them in step 4.
class InputEvents : public FrameService {
 public:
  /// Fingers followed at once.
  static constexpr int kPointers = 10;

  InputEvents();
  ~InputEvents() override;
  InputEvents(const InputEvents&) = delete;
  InputEvents& operator=(const InputEvents&) = delete;

  /// The event system that exists now, or null.
  static InputEvents* current() { return current_; }

  /// Something that posts events at the start of each step 4 (the window, an input script).
  using Source = std::function<void(InputEvents&)>;
  /// Adds a source, polled in the order added; returns a handle for `remove_source`.
  int add_source(Source source);
  void remove_source(int handle);
  /// Hears every event as it is handled, with the frame it is handled in (recording).
  std::function<void(std::uint64_t frame, const InputEvent&)> on_event;

  /// Queues an event for the next step 4 (or this one, when posted by a source). The one entry
  /// point for every platform: the window posts its pointer, keys and game controllers here
  /// (gamepad events land in `Input`'s controller state, numbered as `PadButton` and `PadAxis`),
  /// a sensor reader posts `InputEvent::tilt_event`.
  void post(const InputEvent& event);
  /// The screen the pointer positions refer to (the window's size; the reference resolution headless).
  void set_screen(const Vec2& screen) { screen_ = screen; }
  const Vec2& screen() const { return screen_; }
  /// The interface as the event system lays it out (for finding elements on the screen).
  InterfaceLayout& layout() { return layout_; }

  /// True while a finger is down.
  bool pointer_held(int pointer) const;

  /// Step 4: polls the sources, then handles the queued events in order.
  void poll_events() override;

 private:
  struct Press {
    bool down = false;
    bool dragged = false;
    Vec2 at = Vec2(0), last = Vec2(0);
    Ref<Component> handler;
    Vec2 centre = Vec2(0);
    float scale = 1;
  };
  struct HeldKey {
    Key key;
    Ref<Component> button;
  };
  void handle(const InputEvent& e);
  void pointer_down(const InputEvent& e);
  void pointer_move(const InputEvent& e);
  void pointer_up(const InputEvent& e, bool cancel);
  void key_down(Key key);
  void key_up(Key key);
  void gamepad(const InputEvent& e);
  /// A key went down (keyboard or controller): the back key closes the top popup, others press
  /// their key buttons; and the matching release.
  void press_keys(Key key);
  void release_keys(Key key);
  /// After the interface changed: a finger held still on nothing presses the element that is now
  /// under it, and a held key the key buttons of its key now shown, as if pressed just now.
  void press_what_appeared();
  float drag_threshold() const;
  PointerEvent pointer_event(const Press& p, int pointer, const Vec2& at) const;

  static InputEvents* current_;
  std::vector<InputEvent> queue_, handling_;
  std::vector<std::pair<int, Source>> sources_;
  int next_source_ = 1;
  Vec2 screen_ = kReferenceResolution;
  InterfaceLayout layout_;
  std::array<Press, kPointers> presses_{};
  std::vector<HeldKey> held_keys_;
  std::uint64_t seen_changes_ = 0;  // the world's lifecycle changes when `press_what_appeared` last looked
};

}  // namespace engine
