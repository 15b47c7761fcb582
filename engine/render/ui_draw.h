#pragma once
// Layout, drawing and pointer hit-testing of the interface: canvases and their RectTransform
// elements, laid out in a 1280 x 720 reference resolution scaled to the window.
//
// Layout of an element inside its parent's rectangle (reference units, y up): the anchors pick a
// span of the parent (a point when min equals max), `size` is added to that span, the pivot's place
// is the span point at `pivot` moved by `anchored_position`, and the object's local rotation about
// z and its x/y scale turn and scale the element about its pivot. A root canvas fills the screen.
#include <string_view>
#include <utility>
#include <vector>

#include <glm/mat3x3.hpp>

#include "engine/core/object.h"

struct ImFont;
struct ImDrawList;

namespace engine {

class World;
class Button;
class Image;

/// The resolution interface layouts are made for.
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

  /// A screen point of the rectangle, `at` 0..1 across it (0, 0: bottom left).
  Vec2 screen_point(const Vec2& at) const;
  /// True when the screen point falls inside the (possibly turned) rectangle.
  bool contains(const Vec2& screen_point) const;
};

/// Receives the elements of a layout walk in drawing order (parents before children, later
/// siblings above earlier ones, canvases by sort order).
class UiVisitor {
 public:
  virtual ~UiVisitor() = default;
  /// One element, after its parent and before its children.
  virtual void element(const UiElement& element) = 0;
};

/// Walks the interface of a world. Keeps its scratch list between frames.
class InterfaceLayout {
 public:
  /// Visits every active element of every enabled canvas on an active object.
  void walk(const World& world, const Vec2& screen, UiVisitor& visitor);
  /// The button that takes a press at `point` (screen points, y down): the topmost raycast target
  /// there (an image marked as a target, or a button) passes the press to the nearest button on it or
  /// above it. Null when the topmost target has no button, it is not interactable, or nothing is hit.
  Button* button_at(const World& world, const Vec2& screen, const Vec2& point);

 private:
  void visit(SceneObject& object, const UiElement& parent, UiVisitor& visitor, bool root);
  std::vector<std::pair<int, SceneObject*>> roots_;  // root canvases with their sort order
};

/// A sprite's texture as the painter draws it.
struct SpriteTexture {
  /// The OpenGL texture name (0: none).
  unsigned id = 0;
  int width = 0, height = 0;
};

/// Where the painter finds the textures of sprites by name.
class SpriteSource {
 public:
  virtual ~SpriteSource() = default;
  /// Fills `out` and returns true when the sprite can be drawn.
  virtual bool sprite(std::string_view name, SpriteTexture& out) = 0;
};

/// How an image is drawn: its sprite (empty: a plain rectangle) and colour, after the look of a
/// button on the same object (buttons that cannot be pressed are tinted and may swap their sprite).
struct ImageLook {
  std::string_view sprite;
  Color color = Color(1);
};
/// The look of `image` on laid-out element `e`.
ImageLook image_look(const UiElement& e, const Image& image);

/// Draws the interface into an ImGui draw list: images as their sprites tinted by their colour, or
/// as rectangles in their colour without one (filled images cut off horizontally at their fill
/// amount), texts placed in their rectangles by their alignment.
class InterfacePainter {
 public:
  /// Where sprites come from (null: every image is a plain rectangle).
  void set_sprites(SpriteSource* sprites) { sprites_ = sprites; }
  /// Adds the fonts to the current ImGui context's atlas; call before the atlas is built.
  void load_fonts();
  /// Draws the world's interface into `list` for a screen of `screen` points.
  void paint(const World& world, InterfaceLayout& layout, const Vec2& screen, ImDrawList& list);

 private:
  static constexpr int kFonts = 3;
  ImFont* fonts_[kFonts] = {};
  float sizes_[kFonts] = {};
  SpriteSource* sprites_ = nullptr;
};

}  // namespace engine
