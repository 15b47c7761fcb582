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

float interface_scale(const Vec2& screen) {
  float s = std::min(screen.x / kReferenceResolution.x, screen.y / kReferenceResolution.y);
  return s > 0 ? s : 1;
}

Vec2 UiElement::screen_point(const Vec2& at) const {
  Vec2 local = min + (max - min) * at;
  return Vec2(to_screen * glm::vec3(local, 1));
}

bool UiElement::contains(const Vec2& point) const {
  float det = glm::determinant(to_screen);
  if (std::abs(det) < 1e-12f) return false;  // scaled to nothing
  Vec2 local = Vec2(glm::inverse(to_screen) * glm::vec3(point, 1));
  return local.x >= std::min(min.x, max.x) && local.x <= std::max(min.x, max.x) &&
         local.y >= std::min(min.y, max.y) && local.y <= std::max(min.y, max.y);
}

// ---- layout ------------------------------------------------------------------------------------

namespace {

bool has_canvas_above(const SceneObject& object) {
  for (const SceneObject* p = object.transform().parent(); p; p = p->transform().parent())
    if (p->get_component<Canvas>()) return true;
  return false;
}

/// The 2D part of an object's local rotation and scale, as drawn on the screen plane.
glm::mat3 local_turn_and_scale(const Transform& t) {
  glm::mat3 r = glm::mat3_cast(t.local_rotation);
  glm::mat3 m(1);
  m[0] = glm::vec3(r[0][0] * t.local_scale.x, r[0][1] * t.local_scale.x, 0);
  m[1] = glm::vec3(r[1][0] * t.local_scale.y, r[1][1] * t.local_scale.y, 0);
  return m;
}

}  // namespace

void InterfaceLayout::walk(const World& world, const Vec2& screen, UiVisitor& visitor) {
  roots_.clear();
  for (const auto& o : world.objects()) {
    if (!o->active_in_hierarchy() || o->destroyed() || o->staged()) continue;
    const Canvas* canvas = o->get_component<Canvas>();
    if (!canvas || !canvas->enabled() || has_canvas_above(*o)) continue;
    roots_.emplace_back(canvas->sort_order, o.get());
  }
  // Insertion sort: stable (load order breaks ties) and free of the scratch buffer std::stable_sort takes.
  for (std::size_t i = 1; i < roots_.size(); ++i)
    for (std::size_t j = i; j > 0 && roots_[j - 1].first > roots_[j].first; --j) std::swap(roots_[j - 1], roots_[j]);

  // A root canvas covers the screen; its frame maps reference units (y up, origin at the centre)
  // to screen points (y down, origin at the top left).
  float s = interface_scale(screen);
  UiElement root;
  root.to_screen = glm::mat3(glm::vec3(s, 0, 0), glm::vec3(0, -s, 0), glm::vec3(screen * 0.5f, 1));
  root.max = screen / (2 * s);
  root.min = -root.max;
  for (auto& [order, object] : roots_) visit(*object, root, visitor, true);
}

void InterfaceLayout::visit(SceneObject& object, const UiElement& parent, UiVisitor& visitor, bool root) {
  if (!object.active_in_hierarchy() || object.destroyed()) return;
  if (const Canvas* nested = object.get_component<Canvas>(); nested && !nested->enabled()) return;
  UiElement e = parent;
  e.object = &object;
  const RectTransform* rt = root ? nullptr : object.get_component<RectTransform>();
  if (rt) {
    Vec2 span = parent.max - parent.min;
    Vec2 lo = parent.min + rt->anchor_min * span;
    Vec2 hi = parent.min + rt->anchor_max * span;
    Vec2 size = (hi - lo) + rt->size;
    Vec2 pivot = lo + (hi - lo) * rt->pivot + rt->anchored_position;
    glm::mat3 local = local_turn_and_scale(object.transform());
    local[2] = glm::vec3(pivot, 1);
    e.to_screen = parent.to_screen * local;
    e.min = -rt->pivot * size;
    e.max = (Vec2(1) - rt->pivot) * size;
  }
  if (const CanvasGroup* g = object.get_component<CanvasGroup>(); g && g->enabled()) {
    e.alpha *= std::clamp(g->alpha, 0.0f, 1.0f);
    e.interactable = e.interactable && g->interactable;
    e.blocks_raycasts = e.blocks_raycasts && g->blocks_raycasts;
  }
  visitor.element(e);
  for (SceneObject* child : object.transform().children()) visit(*child, e, visitor, false);
}

Button* InterfaceLayout::button_at(const World& world, const Vec2& screen, const Vec2& point) {
  struct Hit : UiVisitor {
    Vec2 point;
    SceneObject* top = nullptr;
    bool interactable = false;
    void element(const UiElement& e) override {
      if (!e.blocks_raycasts) return;
      const Image* image = e.object->get_component<Image>();
      const Button* button = e.object->get_component<Button>();
      bool target = (image && image->enabled() && image->raycast_target) || (button && button->enabled());
      if (!target || !e.contains(point)) return;
      top = e.object;  // later elements are drawn above earlier ones
      interactable = e.interactable;
    }
  } hit;
  hit.point = point;
  walk(world, screen, hit);
  // The press goes to the nearest enabled button on the hit element or above it.
  for (SceneObject* o = hit.top; o; o = o->transform().parent()) {
    Button* b = o->get_component<Button>();
    if (!b || !b->enabled()) continue;
    return hit.interactable && b->interactable ? b : nullptr;
  }
  return nullptr;
}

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

/// Text placed at `anchor` (a screen point of its rectangle) as `at` says where that point lies
/// (0..1 across and up): each line on its own, wrapped to `width`.
void aligned_text(ImDrawList& list, const ImFont& font, float px, const char* text, const char* end,
                  const Vec2& anchor, const Vec2& at, float width, ImU32 colour, ImU32 shadow) {
  float scale = px / font.FontSize;
  int lines = 0;
  for (const char* s = text; s < end; s = next_line(line_end(font, scale, s, end, width), end)) ++lines;
  float y = anchor.y - static_cast<float>(lines) * px * (1.0f - at.y);
  float drop = std::max(1.0f, px / 22.0f);
  for (const char* s = text; s < end; s = next_line(line_end(font, scale, s, end, width), end)) {
    const char* e = line_end(font, scale, s, end, width);
    const char* trimmed = e;
    while (trimmed > s && (trimmed[-1] == ' ' || trimmed[-1] == '\t')) --trimmed;
    float w = font.CalcTextSizeA(px, FLT_MAX, 0, s, trimmed).x;
    ImVec2 pos(std::round(anchor.x - w * at.x), std::round(y));
    list.AddText(&font, px, ImVec2(pos.x + drop, pos.y + drop), shadow, s, trimmed);
    list.AddText(&font, px, pos, colour, s, trimmed);
    y += px;
  }
}

class Painter : public UiVisitor {
 public:
  Painter(ImDrawList& list, ImFont* const* fonts, const float* sizes, int count, SpriteSource* sprites)
      : list_(list), fonts_(fonts), sizes_(sizes), count_(count), sprites_(sprites) {}

  void element(const UiElement& e) override {
    if (e.alpha <= 0.001f) return;
    if (const Image* image = e.object->get_component<Image>(); image && image->enabled()) image_rect(e, *image);
    if (const Text* text = e.object->get_component<Text>(); text && text->enabled() && !text->text.empty())
      text_block(e, *text);
  }

 private:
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
    int pick = count_ - 1;
    for (int i = 0; i < count_; ++i)
      if (fonts_[i] && sizes_[i] >= px * 0.9f) {
        pick = i;
        break;
      }
    const ImFont* font = fonts_[pick] ? fonts_[pick] : fonts_[0];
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

void InterfacePainter::paint(const World& world, InterfaceLayout& layout, const Vec2& screen, ImDrawList& list) {
  Painter painter(list, fonts_, sizes_, kFonts, sprites_);
  layout.walk(world, screen, painter);
}

}  // namespace engine
