#pragma once
// Drawing of the interface into ImGui draw lists, from the layout of engine/ui/layout.h.
#include "engine/ui/layout.h"

struct ImFont;
struct ImDrawList;

namespace engine {

class World;

/// Draws the interface into an ImGui draw list: images as filled rectangles in their colour
/// (filled images cut off horizontally at their fill amount), texts centred in their rectangles.
class InterfacePainter {
 public:
  /// Adds the fonts to the current ImGui context's atlas; call before the atlas is built.
  void load_fonts();
  /// Draws the world's interface into `list` for a screen of `screen` points.
  void paint(const World& world, InterfaceLayout& layout, const Vec2& screen, ImDrawList& list);

 private:
  static constexpr int kFonts = 3;
  ImFont* fonts_[kFonts] = {};
  float sizes_[kFonts] = {};
};

}  // namespace engine
