#include "engine/ui/events.h"

#include <algorithm>

#include "engine/ui/ui.h"

namespace engine {

InputEvents* InputEvents::current_ = nullptr;

InputEvent InputEvent::pointer_event(InputKind kind, const Vec2& at, int pointer) {
  InputEvent e;
  e.kind = kind;
  e.position = at;
  e.pointer = pointer;
  return e;
}
InputEvent InputEvent::key_event(Key key, bool down) {
  InputEvent e;
  e.kind = down ? InputKind::KeyDown : InputKind::KeyUp;
  e.key = key;
  return e;
}
InputEvent InputEvent::tilt_event(const Vec3& g) {
  InputEvent e;
  e.kind = InputKind::Tilt;
  e.tilt = g;
  return e;
}
InputEvent InputEvent::gamepad_axis(int axis, float value) {
  InputEvent e;
  e.kind = InputKind::GamepadAxis;
  e.index = axis;
  e.value = value;
  return e;
}
InputEvent InputEvent::gamepad_button(int button, bool down) {
  InputEvent e;
  e.kind = down ? InputKind::GamepadButtonDown : InputKind::GamepadButtonUp;
  e.index = button;
  return e;
}

InputEvents::InputEvents() {
  current_ = this;
  queue_.reserve(64);
  handling_.reserve(64);
}

InputEvents::~InputEvents() {
  // A newer instance may have taken over current_, and it must stay registered when an older one
  // goes.
  if (current_ == this) current_ = nullptr;
}

int InputEvents::add_source(Source source) {
  sources_.emplace_back(next_source_, std::move(source));
  // Returns the number just stored, then moves on; handles start at 1 and are not reused after a
  // removal.
  return next_source_++;
}

void InputEvents::remove_source(int handle) {
  std::erase_if(sources_, [handle](const auto& s) { return s.first == handle; });
}

void InputEvents::post(const InputEvent& event) { queue_.push_back(event); }

bool InputEvents::pointer_held(int pointer) const {
  return pointer >= 0 && pointer < kPointers && presses_[static_cast<std::size_t>(pointer)].down;
}

void InputEvents::poll_events() {
  press_what_appeared();
  for (std::size_t i = 0; i < sources_.size(); ++i) sources_[i].second(*this);
  if (queue_.empty()) return;
  handling_.swap(queue_);
  const std::uint64_t frame = World::exists() ? World::current().frame_count() : 0;
  for (const InputEvent& e : handling_) {
    if (on_event) on_event(frame, e);
    handle(e);
  }
  handling_.clear();
}

void InputEvents::handle(const InputEvent& e) {
  switch (e.kind) {
    case InputKind::PointerDown: pointer_down(e); break;
    case InputKind::PointerMove: pointer_move(e); break;
    case InputKind::PointerUp: pointer_up(e, false); break;
    case InputKind::KeyDown: key_down(e.key); break;
    case InputKind::KeyUp: key_up(e.key); break;
    case InputKind::Tilt: input().tilt = e.tilt; break;
    case InputKind::GamepadAxis:
    case InputKind::GamepadButtonDown:
    case InputKind::GamepadButtonUp: gamepad(e); break;
    case InputKind::Cancel: {
      for (int p = 0; p < kPointers; ++p)
        if (presses_[static_cast<std::size_t>(p)].down)
          pointer_up(InputEvent::pointer_event(InputKind::PointerUp, presses_[static_cast<std::size_t>(p)].last, p), true);
      // Every key lets go, the keyboard's and the controller's.
      Input& in = input();
      std::array<bool, static_cast<std::size_t>(Key::Count)> held{};
      for (std::size_t k = 0; k < held.size(); ++k) held[k] = in.key(static_cast<Key>(k));
      in.release_pad();
      for (std::size_t k = 0; k < held.size(); ++k) {
        in.set_key(static_cast<Key>(k), false);
        if (held[k]) release_keys(static_cast<Key>(k));
      }
      break;
    }
  }
}

float InputEvents::drag_threshold() const {
  const EventSystem* settings = EventSystem::current.get();
  return static_cast<float>(settings ? settings->pixel_drag_threshold : 10);
}

PointerEvent InputEvents::pointer_event(const Press& p, int pointer, const Vec2& at) const {
  PointerEvent pe;
  pe.pointer = pointer;
  pe.position = at;
  pe.press_position = p.at;
  pe.element_centre = p.centre;
  pe.scale = p.scale;
  return pe;
}

namespace {
/// The pointer's place as the game reads it: from the bottom left, y up.
void show_pointer(int pointer, const Vec2& at, const Vec2& screen, int down) {
  if (pointer != 0) return;
  // Flips y: on a screen 720 high, a point at y 100 from the top reads as 620 from the bottom. A
  // negative `down` leaves the pressed state as it was, which is what a move needs.
  input().pointer = Vec2(at.x, screen.y - at.y);
  if (down >= 0) input().pointer_down = down != 0;
}
}  // namespace

void InputEvents::pointer_down(const InputEvent& e) {
  if (e.pointer < 0 || e.pointer >= kPointers) return;
  Press& p = presses_[static_cast<std::size_t>(e.pointer)];
  if (p.down) pointer_up(InputEvent::pointer_event(InputKind::PointerUp, p.last, e.pointer), true);
  show_pointer(e.pointer, e.position, screen_, 1);
  p = Press{};
  p.down = true;
  p.at = p.last = e.position;
  if (!World::exists()) return;
  UiHit hit = layout_.hit(World::current(), screen_, e.position);
  if (!hit.handler) return;
  p.handler = hit.handler;
  p.centre = hit.element.screen_point(Vec2(0.5f));
  p.scale = safe_area_scale(screen_);
  if (auto* h = dynamic_cast<PointerHandler*>(hit.handler)) h->pointer_down(pointer_event(p, e.pointer, e.position));
}

void InputEvents::pointer_move(const InputEvent& e) {
  if (e.pointer < 0 || e.pointer >= kPointers) return;
  show_pointer(e.pointer, e.position, screen_, -1);
  Press& p = presses_[static_cast<std::size_t>(e.pointer)];
  p.last = e.position;
  if (!p.down) return;
  // The flag stays set once raised: with a threshold of 10, moving 15 away and back to the start
  // still rules out a click.
  if (glm::distance(e.position, p.at) > drag_threshold()) p.dragged = true;
  if (auto* h = dynamic_cast<PointerHandler*>(p.handler.get())) h->pointer_drag(pointer_event(p, e.pointer, e.position));
}

void InputEvents::pointer_up(const InputEvent& e, bool cancel) {
  if (e.pointer < 0 || e.pointer >= kPointers) return;
  show_pointer(e.pointer, e.position, screen_, 0);
  Press& p = presses_[static_cast<std::size_t>(e.pointer)];
  if (!p.down) return;
  // Distance is measured again because the release may lie far from the press with no move event
  // before it.
  bool dragged = p.dragged || glm::distance(e.position, p.at) > drag_threshold();
  Ref<Component> handler = std::move(p.handler);
  Press ended = p;
  // The slot is cleared before any handler runs, so code called from the release already sees this
  // pointer as up.
  p = Press{};
  auto* h = dynamic_cast<PointerHandler*>(handler.get());
  if (!h) return;
  // The handler pressed hears the release wherever it happens; a click also needs the release on
  // that element (still what the pointer reaches there) and no drag in between.
  h->pointer_up(pointer_event(ended, e.pointer, e.position));
  if (cancel || dragged || !handler || !World::exists()) return;  // the release may have removed it
  if (layout_.hit(World::current(), screen_, e.position).handler == handler.get())
    h->pointer_click(pointer_event(ended, e.pointer, e.position));
}

void InputEvents::gamepad(const InputEvent& e) {
  // A controller's buttons and triggers hold keys (Input's binding table); a key they take down or
  // let go works the key buttons as the keyboard's would.
  Input& in = input();
  constexpr int kKeys = static_cast<int>(Key::Count);
  std::array<bool, kKeys> before{};
  // Comparing all keys before and after avoids knowing the bindings here. A key also held on the
  // keyboard stays down when its controller button is let go, so it shows no change and its
  // buttons hear nothing.
  for (int k = 0; k < kKeys; ++k) before[static_cast<std::size_t>(k)] = in.key(static_cast<Key>(k));
  if (e.kind == InputKind::GamepadAxis) {
    if (e.index >= 0 && e.index < static_cast<int>(PadAxis::Count)) in.set_pad_axis(static_cast<PadAxis>(e.index), e.value);
  } else if (e.index >= 0 && e.index < static_cast<int>(PadButton::Count)) {
    in.set_pad_button(static_cast<PadButton>(e.index), e.kind == InputKind::GamepadButtonDown);
  }
  for (int k = 0; k < kKeys; ++k) {
    bool now = in.key(static_cast<Key>(k));
    if (now && !before[static_cast<std::size_t>(k)]) press_keys(static_cast<Key>(k));
    if (!now && before[static_cast<std::size_t>(k)]) release_keys(static_cast<Key>(k));
  }
}

void InputEvents::key_down(Key key) {
  Input& in = input();
  // Repeated downs of a held key stop here, so a key button is pressed once per hold.
  if (in.keyboard_key(key)) return;  // held already
  bool held = in.key(key);            // by a controller
  in.set_key(key, true);
  if (!held) press_keys(key);
}

void InputEvents::key_up(Key key) {
  input().set_key(key, false);
  // The key may still be held by the controller; its buttons are then released later, by gamepad.
  if (!input().key(key)) release_keys(key);
}

void InputEvents::press_what_appeared() {
  // Only after objects or components came, went or were switched (a button shown, a panel
  // closed): otherwise what lies under a finger and which key buttons are shown stay the same.
  if (!World::exists() || World::current().lifecycle_changes() == seen_changes_) return;
  World& world = World::current();
  seen_changes_ = world.lifecycle_changes();
  for (int f = 0; f < kPointers; ++f) {
    Press& p = presses_[static_cast<std::size_t>(f)];
    // A finger that slid about (a drag, a pinch) presses nothing it comes upon.
    if (!p.down || p.handler || p.dragged) continue;
    UiHit hit = layout_.hit(world, screen_, p.last);
    if (!hit.handler) continue;
    p.handler = hit.handler;
    p.centre = hit.element.screen_point(Vec2(0.5f));
    p.scale = safe_area_scale(screen_);
    if (auto* h = dynamic_cast<PointerHandler*>(hit.handler)) h->pointer_down(pointer_event(p, f, p.last));
  }
  // The back key is left out: held, it would close each layer as it opens.
  for (std::size_t k = 0; k < static_cast<std::size_t>(Key::Count); ++k)
    if (static_cast<Key>(k) != Key::Escape && input().key(static_cast<Key>(k))) press_keys(static_cast<Key>(k));
}

void InputEvents::press_keys(Key key) {
  if (key == Key::Escape)
    if (Popup* top = Popup::back_target()) {
      top->back();
      return;
    }
  if (!World::exists()) return;
  for (KeyButton* kb : World::current().find_objects_of_type<KeyButton>()) {
    if (!kb->enabled() || kb->key != static_cast<int>(key) || Popup::blocks(kb->object())) continue;
    Button* button = kb->object().get_component<Button>();
    if (!button || std::any_of(held_keys_.begin(), held_keys_.end(), [&](const HeldKey& h) {
          return h.key == key && h.button.get() == button;
        }))
      continue;  // pressed by this key already
    held_keys_.push_back(HeldKey{key, button});
    button->press();
  }
}

void InputEvents::release_keys(Key key) {
  // Buttons the key pressed hear the release even when hidden since (a pedal never sticks); the
  // click only counts where the button can still take it.
  for (std::size_t i = 0; i < held_keys_.size();) {
    if (held_keys_[i].key != key) {
      ++i;
      continue;
    }
    Ref<Component> held = held_keys_[i].button;
    // The entry goes before the callbacks, so they cannot meet it again. The next entry slides
    // into place i, which is why i does not advance here.
    held_keys_.erase(held_keys_.begin() + static_cast<long>(i));
    auto* button = dynamic_cast<Button*>(held.get());
    if (!button) continue;
    button->release();
    // `held` is tested again because release() may have destroyed the button, which empties the
    // reference.
    if (held && !Popup::blocks(button->object())) button->click();
  }
}

}  // namespace engine
