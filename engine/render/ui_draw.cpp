#include "engine/render/ui_draw.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <glm/gtc/quaternion.hpp>
#include <imgui.h>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace engine {

// ---- drawing -----------------------------------------------------------------------------------

ImageLook image_look(const UiElement& e, const Image& image) {
  ImageLook look{image.sprite, image.color};
  const Button* button = e.object ? e.object->get_component<Button>() : nullptr;
  if (button && button->enabled() && !(button->interactable && e.interactable)) {
    look.color *= button->disabled_color;
    if (!button->disabled_sprite.empty()) look.sprite = button->disabled_sprite;
  }
  return look;
}

namespace {

ImU32 to_u32(const Color& c, float alpha) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, std::clamp(c.w * alpha, 0.0f, 1.0f)));
}

ImVec2 im(const Vec2& v) { return ImVec2(v.x, v.y); }

/// The end of the line that starts at `s`, wrapped to `width` (0: no wrapping); at least one character.
const char* line_end(const ImFont& font, float scale, const char* s, const char* end, float width) {
  const char* e = width > 0 ? font.CalcWordWrapPositionA(scale, s, end, width) : end;
  // ImGui's wrap search runs on past line breaks; a line ends at the first one.
  for (const char* c = s; c < e; ++c)
    if (*c == '\n') {
      e = c;
      break;
    }
  if (e == s && s < end && *s != '\n') ++e;  // a word wider than the rectangle still gets drawn
  return e;
}

/// Skips the blanks and the one line break that end a line.
const char* next_line(const char* s, const char* end) {
  while (s < end) {
    if (*s == ' ' || *s == '\t') {
      ++s;
    } else {
      if (*s == '\n') ++s;
      break;
    }
  }
  return s;
}

/// Calls `line(begin, end, width)` for each line of `text` wrapped to `width` (0: no wrapping),
/// without the blanks that end it.
template <class Line>
void each_line(const ImFont& font, float px, const char* text, const char* end, float width, Line line) {
  float scale = px / font.FontSize;
  for (const char* s = text; s < end; s = next_line(line_end(font, scale, s, end, width), end)) {
    const char* e = line_end(font, scale, s, end, width);
    const char* trimmed = e;
    while (trimmed > s && (trimmed[-1] == ' ' || trimmed[-1] == '\t')) --trimmed;
    line(s, trimmed, font.CalcTextSizeA(px, FLT_MAX, 0, s, trimmed).x);
  }
}

/// Text placed at `anchor` (a screen point of its rectangle) as `at` says where that point lies
/// (0..1 across and up): each line on its own, wrapped to `width`.
void aligned_text(ImDrawList& list, const ImFont& font, float px, const char* text, const char* end,
                  const Vec2& anchor, const Vec2& at, float width, ImU32 colour, ImU32 shadow) {
  int lines = 0;
  each_line(font, px, text, end, width, [&](const char*, const char*, float) { ++lines; });
  float y = anchor.y - static_cast<float>(lines) * px * (1.0f - at.y);
  float drop = std::max(1.0f, px / 22.0f);
  each_line(font, px, text, end, width, [&](const char* s, const char* e, float w) {
    ImVec2 pos(std::round(anchor.x - w * at.x), std::round(y));
    list.AddText(&font, px, ImVec2(pos.x + drop, pos.y + drop), shadow, s, e);
    list.AddText(&font, px, pos, colour, s, e);
    y += px;
  });
}

/// The font a text of `px` points is drawn in: the smallest at least about that size, else the largest.
const ImFont* font_for(ImFont* const* fonts, const float* sizes, int count, float px) {
  int pick = count - 1;
  for (int i = 0; i < count; ++i)
    if (fonts[i] && sizes[i] >= px * 0.9f) {
      pick = i;
      break;
    }
  return fonts[pick] ? fonts[pick] : fonts[0];
}

class Painter : public UiVisitor {
 public:
  Painter(ImDrawList& list, ImFont* const* fonts, const float* sizes, int count, SpriteSource* sprites)
      : list_(list), fonts_(fonts), sizes_(sizes), count_(count), sprites_(sprites) {}

  void element(const UiElement& e) override {
    if (e.alpha <= 0.001f) return;
    if (e.clipped) {
      if (e.clip_max.x <= e.clip_min.x || e.clip_max.y <= e.clip_min.y) return;
      list_.PushClipRect(im(e.clip_min), im(e.clip_max), true);
    }
    if (const Image* image = e.object->get_component<Image>(); image && image->enabled()) image_rect(e, *image);
    if (const UiLines* lines = e.object->get_component<UiLines>(); lines && lines->enabled()) line_set(e, *lines);
    if (const Text* text = e.object->get_component<Text>(); text && text->enabled() && !text->text.empty())
      text_block(e, *text);
    if (e.clipped) list_.PopClipRect();
  }

 private:
  /// Each run of joined segments is stroked as one path (ImGui keeps the path's buffer between frames);
  /// a segment joins the one before when it starts within `kJoin` reference units of its end.
  void line_set(const UiElement& e, const UiLines& lines) {
    constexpr float kJoin = 0.5f;
    float px = lines.width * glm::length(glm::vec2(e.to_screen[0]));
    ImU32 colour = to_u32(lines.color, e.alpha);
    if (px <= 0 || (colour & IM_COL32_A_MASK) == 0) return;
    const std::vector<Vec2>& p = lines.points;
    for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
      if (i == 0 || glm::distance(p[i], p[i - 1]) > kJoin) {
        list_.PathStroke(colour, 0, px);
        list_.PathLineTo(im(Vec2(e.to_screen * glm::vec3(p[i], 1))));
      }
      list_.PathLineTo(im(Vec2(e.to_screen * glm::vec3(p[i + 1], 1))));
    }
    list_.PathStroke(colour, 0, px);
  }

  void image_rect(const UiElement& e, const Image& image) {
    ImageLook look = image_look(e, image);
    float right = image.image_type == ImageType::Filled ? std::clamp(image.fill_amount, 0.0f, 1.0f) : 1.0f;
    if (right <= 0 || look.color.w * e.alpha <= 0.001f) return;
    Vec2 p[4] = {e.screen_point(Vec2(0, 1)), e.screen_point(Vec2(right, 1)), e.screen_point(Vec2(right, 0)),
                 e.screen_point(Vec2(0, 0))};
    SpriteTexture texture;
    if (sprites_ && sprites_->sprite(look.sprite, texture)) {
      // A horizontal fill shows the left part of the picture, not a squeezed whole.
      ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture.id));
      list_.AddImageQuad(id, im(p[0]), im(p[1]), im(p[2]), im(p[3]), ImVec2(0, 0), ImVec2(right, 0), ImVec2(right, 1),
                         ImVec2(0, 1), to_u32(look.color, e.alpha));
      return;
    }
    // ImGui's anti-aliased fill wants clockwise corners on the screen; a mirrored element turns them.
    Vec2 a = p[1] - p[0], b = p[2] - p[1];
    if (a.x * b.y - a.y * b.x < 0) std::swap(p[1], p[3]);
    list_.AddQuadFilled(im(p[0]), im(p[1]), im(p[2]), im(p[3]), to_u32(look.color, e.alpha));
  }

  void text_block(const UiElement& e, const Text& text) {
    if (count_ == 0 || !fonts_[0]) return;
    float sx = glm::length(glm::vec2(e.to_screen[0]));
    float sy = glm::length(glm::vec2(e.to_screen[1]));
    float px = static_cast<float>(text.font_size) * sy;
    if (px < 1) return;
    const ImFont* font = font_for(fonts_, sizes_, count_, px);
    float width = std::abs(e.max.x - e.min.x) * sx;
    const char* begin = text.text.data();
    Color shadow(0, 0, 0, 0.55f);
    Vec2 at = text.anchor_point();
    aligned_text(list_, *font, px, begin, begin + text.text.size(), e.screen_point(at), at, width,
                 to_u32(text.color, e.alpha), to_u32(shadow, e.alpha * text.color.w));
  }

  ImDrawList& list_;
  ImFont* const* fonts_;
  const float* sizes_;
  int count_;
  SpriteSource* sprites_;
};

/// Reads a font file into memory the ImGui atlas may own; null when it cannot be read.
void* read_font(const std::filesystem::path& path, int& size) {
  std::error_code ec;
  auto bytes = std::filesystem::file_size(path, ec);
  if (ec || bytes == 0 || bytes > (64u << 20)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  void* data = IM_ALLOC(bytes);
  if (!in.read(static_cast<char*>(data), static_cast<std::streamsize>(bytes))) {
    IM_FREE(data);
    return nullptr;
  }
  size = static_cast<int>(bytes);
  return data;
}

}  // namespace

void InterfacePainter::load_fonts() {
  // A clear sans-serif face from the system when there is one; ImGui's own font otherwise.
  static const char* const kCandidates[] = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
      "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
      "/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
      "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf",
  };
  static constexpr float kSizes[kFonts] = {20, 40, 80};
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  std::filesystem::path face;
  for (const char* c : kCandidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(c, ec)) {
      face = c;
      break;
    }
  }
  if (face.empty()) log_warning("window: no system font found; the interface uses ImGui's built-in font");
  for (int i = 0; i < kFonts; ++i) {
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 1;
    sizes_[i] = kSizes[i];
    fonts_[i] = nullptr;
    int bytes = 0;
    if (!face.empty()) {
      if (void* data = read_font(face, bytes)) fonts_[i] = atlas.AddFontFromMemoryTTF(data, bytes, kSizes[i], &config);
    }
    if (!fonts_[i]) {
      config.SizePixels = kSizes[i];
      fonts_[i] = atlas.AddFontDefault(&config);
    }
  }
}

Vec2 InterfacePainter::measure(std::string_view text, float px, float width) const {
  const ImFont* font = fonts_[0] ? font_for(fonts_, sizes_, kFonts, px) : nullptr;
  if (!font || text.empty() || px < 1) return Vec2(0);
  Vec2 size(0);
  each_line(*font, px, text.data(), text.data() + text.size(), width, [&](const char*, const char*, float w) {
    size.x = std::max(size.x, w);
    size.y += px;
  });
  return size;
}

void InterfacePainter::paint(const World& world, InterfaceLayout& layout, const Vec2& screen, ImDrawList& list) {
  Painter painter(list, fonts_, sizes_, kFonts, sprites_);
  layout.walk(world, screen, painter);
}

}  // namespace engine
