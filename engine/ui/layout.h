#pragma once
// Layout and hit-testing of the interface: canvases and their RectTransform elements, laid out in a
// 1280 x 720 reference resolution scaled to the screen. The window draws from it and the event
// system hit-tests against it, so a headless run (a screen of the reference size) presses exactly
// what a window of that size would.
//
// Layout of an element inside its parent's rectangle (reference units, y up): the anchors pick a
// span of the parent (a point when min equals max), `size` is added to that span, the pivot's place
// is the span point at `pivot` moved by `anchored_position`, and the object's local rotation about
// z and its x/y scale turn and scale the element about its pivot. A root canvas fills the screen.
//
// Popups (objects with an enabled `Popup`) are laid out after everything else, in the order they
// were shown, so the last one shown is drawn on top; while one is shown only its own elements take
// the pointer.
#include <cstdint>
#include <utility>
#include <vector>

#include <glm/mat3x3.hpp>

#include "engine/core/object.h"

namespace engine {

class World;
class Component;
class Button;

/// The resolution interface layouts are made for (and the screen of a headless run).
inline constexpr Vec2 kReferenceResolution = Vec2(1280, 720);

/// Reference units to screen points for a screen of `screen` points (the whole reference fits).
float interface_scale(const Vec2& screen);

/// One laid-out element, as drawn.
struct UiElement {
  SceneObject* object = nullptr;
  /// Element-local point (reference units, y up, origin at the pivot) to screen point (y down).
  glm::mat3 to_screen = glm::mat3(1);
  /// The element's rectangle in its local frame.
  Vec2 min = Vec2(0), max = Vec2(0);
  /// Alpha of the canvas groups above it, multiplied.
  float alpha = 1;
  /// False under a canvas group that is not interactable.
  bool interactable = true;
  /// False under a canvas group that lets the pointer through.
  bool blocks_raycasts = true;
  /// 0 outside popups; n inside the n-th popup laid out (the highest is the top one).
  int popup = 0;
  /// True under a `RectMask`: the element is drawn and pressed only inside `clip_min`..`clip_max`
  /// (screen points, the masks' rectangles intersected).
  bool clipped = false;
  Vec2 clip_min = Vec2(0), clip_max = Vec2(0);

  /// A screen point of the rectangle, `at` 0..1 across it (0, 0: bottom left).
  Vec2 screen_point(const Vec2& at) const;
  /// True when the screen point falls inside the (possibly turned) rectangle and its clip.
  bool contains(const Vec2& screen_point) const;
};

/// Receives the elements of a layout walk in drawing order (parents before children, later
/// siblings above earlier ones, canvases by sort order, popups last).
class UiVisitor {
 public:
  virtual ~UiVisitor() = default;
  /// One element, after its parent and before its children.
  virtual void element(const UiElement& element) = 0;
};

/// What a pointer at a screen point reaches.
struct UiHit {
  /// The component that handles the pointer there (a `PointerHandler`), or null.
  Component* handler = nullptr;
  /// The handler's element as laid out.
  UiElement element;
};

/// Walks the interface of a world. Keeps its scratch lists between walks.
class InterfaceLayout {
 public:
  /// Visits every active element of every enabled canvas on an active object. The root canvases
  /// are found once a frame: a root canvas first shown within a frame is laid out from the next.
  void walk(const World& world, const Vec2& screen, UiVisitor& visitor);
  /// What takes a press at `point` (screen points, y down): the topmost raycast target there (an
  /// enabled image marked as a target, or an element with a pointer handler) passes the press to the
  /// nearest enabled pointer handler on it or above it. While a popup is shown only the top popup's
  /// elements are targets. No handler when the topmost target has none, or it (a button) is not
  /// interactable, or nothing is hit.
  UiHit hit(const World& world, const Vec2& screen, const Vec2& point);
  /// The button `hit` finds at `point`, or null (no handler there, or one that is not a button).
  Button* button_at(const World& world, const Vec2& screen, const Vec2& point);
  /// The laid-out element of `object`, when it is shown; false otherwise.
  bool find(const World& world, const Vec2& screen, const SceneObject& object, UiElement& out);

 private:
  void visit(SceneObject& object, const UiElement& parent, UiVisitor& visitor, bool root);
  struct Root {
    int sort_order;
    std::uint64_t order;  // the object's place in the world's objects
    Ref<SceneObject> object;
  };
  std::vector<Root> roots_;  // root canvases, in drawing order
  std::uint64_t roots_frame_ = 0;                      // the frame they were looked for in
  bool roots_valid_ = false;
  struct Deferred {
    SceneObject* object;
    UiElement parent;
    std::uint64_t order;
    bool root;
  };
  std::vector<Deferred> popups_;  // popups met in the walk, laid out after everything else
  SceneObject* laying_ = nullptr;  // the popup being laid out in its own turn
};

}  // namespace engine
