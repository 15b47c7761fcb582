#pragma once
// Drawing of the interface into ImGui draw lists, from the layout of engine/ui/layout.h.
#include <string_view>

#include "engine/ui/layout.h"

struct ImFont;
struct ImDrawList;

namespace engine {

class World;
class Image;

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
  /// The size (screen points) `text` takes drawn at `px` points and wrapped to `width` (0: not
  /// wrapped), as `paint` lays it out; zero before the fonts are loaded.
  Vec2 measure(std::string_view text, float px, float width) const;
  /// Draws the world's interface into `list` for a screen of `screen` points.
  void paint(const World& world, InterfaceLayout& layout, const Vec2& screen, ImDrawList& list);

 private:
  static constexpr int kFonts = 3;
  ImFont* fonts_[kFonts] = {};
  float sizes_[kFonts] = {};
  SpriteSource* sprites_ = nullptr;
};

}  // namespace engine
