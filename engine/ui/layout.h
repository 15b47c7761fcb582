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
// Modal layers (objects with an enabled `Popup`, on any canvas) are laid out after everything else,
// in the order of the stack of layers (`kLayerRules`), so the top one is drawn on top; while a
// blocking layer is shown only its own elements, and those of the layers above it, take the pointer.
#include <cstdint>
#include <utility>
#include <vector>

#include <glm/mat3x3.hpp>

#include "engine/core/object.h"

namespace engine {

class World;
class Canvas;
class Component;
class Button;
class CanvasGroup;
class Image;
class RectTransform;
class Popup;

/// The resolution interface layouts are made for (and the screen of a headless run).
inline constexpr Vec2 kReferenceResolution = Vec2(1280, 720);

/// Reference units to screen points for a screen of `screen` points (the whole reference fits).
float interface_scale(const Vec2& screen);

/// A strip along the top or the bottom of the screen kept for something drawn over the game (the
/// advert banner), in reference units of the whole screen: the interface lays out in the screen
/// minus the strips (its safe area, as around a phone's notch), but for canvases marked
/// `ignores_safe_area`.
struct ReservedStrips {
  float top = 0, bottom = 0;
};
void reserve_strips(const ReservedStrips& strips);
const ReservedStrips& reserved_strips();
/// The safe area of a screen: its top left and size in screen points.
void safe_area(const Vec2& screen, Vec2& origin, Vec2& size);
/// Reference units to screen points in the safe area (the scale every canvas but those that
/// ignore it is laid out at).
float safe_area_scale(const Vec2& screen);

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
  /// The topmost target at the point (what a press there lands on), or null.
  SceneObject* target = nullptr;
};

/// Walks the interface of a world. The elements are laid out in one walk of the interface tree and
/// kept: each later walk, hit test or look-up checks the kept layout against the world and redoes
/// only what changed. The interface tree is walked again (its components looked up anew) after any
/// lifecycle change of the world (objects and components made, switched on or off, destroyed), a
/// change of any element's children or of the root canvases; an element is placed again when its
/// transform, its `RectTransform` or its `CanvasGroup` changed (or one above it did), and every
/// element when the screen size changed. Image raycast targets, and buttons' interactable flags,
/// are read at each hit test.
class InterfaceLayout {
 public:
  /// Visits every active element of every enabled canvas on an active object. The root canvases
  /// are found at most once a frame (and kept while no object or component was made, switched on or
  /// off or destroyed, no parent changed and no sort order): a root canvas first shown within a frame
  /// is laid out from the next.
  void walk(const World& world, const Vec2& screen, UiVisitor& visitor);
  /// What takes a press at `point` (screen points, y down): the topmost raycast target there (an
  /// enabled image marked as a target, or an element with a pointer handler) passes the press to the
  /// nearest enabled pointer handler on it or above it. While a blocking layer is shown only its
  /// elements and those of the layers above it are targets. No handler when the topmost target has
  /// none, or it (a button) is not interactable, or nothing is hit; `target` is the topmost target
  /// all the same.
  UiHit hit(const World& world, const Vec2& screen, const Vec2& point);
  /// The button `hit` finds at `point`, or null (no handler there, or one that is not a button).
  Button* button_at(const World& world, const Vec2& screen, const Vec2& point);
  /// The laid-out element of `object`, when it is shown; false otherwise.
  bool find(const World& world, const Vec2& screen, const SceneObject& object, UiElement& out);

 private:
  /// What an element's place is made of besides its parent's place: its transform's version and
  /// the values of its `RectTransform` and `CanvasGroup` (kept as they were when it was placed).
  struct Inputs {
    std::uint64_t version = 0;
    Vec2 rect[5] = {};
    float alpha = 0;
    bool interactable = false, blocks_raycasts = false;
  };
  /// One laid-out element and what it was laid out from.
  struct Node {
    SceneObject* object = nullptr;
    int parent = -1;  // the node it is laid out in; -1: the screen (a root canvas)
    bool whole_screen = false;  // a root canvas that ignores the safe area
    int popup = 0;
    const RectTransform* rect = nullptr;  // null for a root canvas
    const CanvasGroup* group = nullptr;   // enabled when laid out
    bool mask = false;                    // an enabled `RectMask`
    const Image* image = nullptr;
    Component* handler = nullptr;  // the first enabled pointer handler on the object
    bool moved = false;    // placed again in the last update
    std::uint32_t children = 0, child_count = 0;  // its object's children, in `children_`
    Inputs inputs;
    UiElement element;  // as drawn
    UiElement frame;    // what its children are laid out in (clipped by its mask)
  };
  struct Root {
    const Canvas* canvas;
    int sort_order;
    std::uint64_t order;  // the object's place in the world's objects
    Ref<SceneObject> object;
  };
  struct Deferred {
    SceneObject* object;
    const Popup* layer;
    int parent;
    bool root;
  };
  /// Brings the kept layout up to date with the world and the screen.
  void update(const World& world, const Vec2& screen);
  /// Looks for the root canvases, once a frame unless nothing they depend on changed.
  void find_roots(const World& world);
  /// True when the root canvases looked for last are still the ones there are.
  bool roots_still(const World& world) const;
  /// True when the tree may still be the one laid out: no lifecycle change, the same roots (each
  /// element's children are compared as it is checked).
  bool same_roots(const World& world) const;
  /// Walks the interface tree anew.
  void build(const World& world);
  /// Adds the node of `object` and those below it (popups: put off to their own turn).
  void add(SceneObject& object, int parent, bool root, int popup);
  /// Places a node in its parent's frame.
  void place(Node& node) const;
  /// Takes the node's inputs as they are now; true when they changed (bit for bit).
  static bool take_inputs(Node& node);
  static bool is_target(const Node& node);
  /// The node of `object`, or null.
  const Node* node_of(const SceneObject& object) const;

  std::vector<Root> roots_;  // root canvases, in drawing order
  std::uint64_t roots_frame_ = 0;  // the frame they were looked for in
  const World* roots_world_ = nullptr;
  std::uint64_t roots_changes_ = 0, roots_parents_ = 0;  // the world's lifecycle changes, the parent changes then
  struct LaidRoot {
    Ref<SceneObject> object;
    SceneObject* was;  // what it was then (null: gone already)
  };
  std::vector<LaidRoot> laid_roots_;  // the roots the nodes were laid out from
  const World* laid_world_ = nullptr;
  std::uint64_t laid_changes_ = 0;  // the world's lifecycle changes when the tree was walked
  bool laid_ = false;
  Vec2 screen_ = Vec2(-1);
  UiElement screen_frame_;  // a root canvas's frame: the whole screen
  UiElement safe_frame_;    // the frame of those that keep to the safe area
  ReservedStrips strips_{-1, -1};  // the strips the frames were made for
  std::vector<Node> nodes_;  // in drawing order; parents before their children
  std::vector<SceneObject*> children_;  // each node's children when laid out, one run per node
  std::vector<Deferred> popups_;  // popups met in the walk, laid out after everything else
  std::vector<bool> layer_blocks_;  // by popup number (0: no layer): whether it blocks what lies under it
  SceneObject* laying_ = nullptr;  // the popup being laid out in its own turn
};

}  // namespace engine
