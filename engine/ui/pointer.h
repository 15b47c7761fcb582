#pragma once
// What a pointer handler is: the interface that buttons, the steering wheel and other elements
// that take the pointer implement, and the pointer as they hear it. The event system
// (engine/ui/events.h) calls the handlers, the layout (engine/ui/layout.h) finds them on the
// screen, and the interface components (engine/ui/ui.h) implement them; all three include this,
// so that the controls need nothing of the event system.
#include "engine/core/object.h"

namespace engine {

/// A pointer as a handler hears it.
struct PointerEvent {
  int pointer = 0;
  /// Where the pointer is now, and where it went down (screen points, y down).
  Vec2 position = Vec2(0), press_position = Vec2(0);
  /// The centre of the handler's element on the screen when the press began.
  Vec2 element_centre = Vec2(0);
  /// Screen points per reference unit.
  float scale = 1;
};

/// Implemented by interface components that take the pointer (buttons, the steering wheel).
class PointerHandler {
 public:
  virtual ~PointerHandler() = default;
  /// The pointer went down on the element.
  virtual void pointer_down(const PointerEvent&) {}
  /// The pointer that went down on it moved (anywhere).
  virtual void pointer_drag(const PointerEvent&) {}
  /// The pointer that went down on it went up (anywhere), or was cancelled.
  virtual void pointer_up(const PointerEvent&) {}
  /// Up on the same element, without having moved farther than the drag threshold.
  virtual void pointer_click(const PointerEvent&) {}
};

}  // namespace engine
