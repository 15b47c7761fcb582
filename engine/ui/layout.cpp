#include "engine/ui/layout.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "engine/core/world.h"
#include "engine/ui/events.h"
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
  if (clipped && (point.x < clip_min.x || point.y < clip_min.y || point.x > clip_max.x || point.y > clip_max.y))
    return false;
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
  glm::mat3 r = glm::mat3_cast(t.local_rotation());
  glm::mat3 m(1);
  m[0] = glm::vec3(r[0][0] * t.local_scale().x, r[0][1] * t.local_scale().x, 0);
  m[1] = glm::vec3(r[1][0] * t.local_scale().y, r[1][1] * t.local_scale().y, 0);
  return m;
}

}  // namespace

void InterfaceLayout::walk(const World& world, const Vec2& screen, UiVisitor& visitor) {
  // The root canvases are looked for once a frame (among every canvas there is); within the frame
  // each walk only checks that they are still shown.
  if (!roots_valid_ || roots_frame_ != world.frame_count()) {
    roots_valid_ = true;
    roots_frame_ = world.frame_count();
    roots_.clear();
    for (Canvas* canvas : Canvas::all()) {
      if (!canvas->has_object() || &canvas->world() != &world || canvas->destroyed()) continue;
      SceneObject& o = canvas->object();
      if (!o.active_in_hierarchy() || o.destroyed() || o.staged() || o.get_component<Canvas>() != canvas) continue;
      if (!canvas->enabled() || has_canvas_above(o)) continue;
      roots_.push_back(Root{canvas->sort_order, o.order(), Ref<SceneObject>(&o)});
    }
    // By sort order, then by place in the world's objects. Insertion sort: free of the scratch buffer
    // std::sort may take.
    auto before = [](const Root& a, const Root& b) { return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.order < b.order; };
    for (std::size_t i = 1; i < roots_.size(); ++i)
      for (std::size_t j = i; j > 0 && before(roots_[j], roots_[j - 1]); --j) std::swap(roots_[j - 1], roots_[j]);
  }

  // A root canvas covers the screen; its frame maps reference units (y up, origin at the centre)
  // to screen points (y down, origin at the top left).
  float s = interface_scale(screen);
  UiElement root;
  root.to_screen = glm::mat3(glm::vec3(s, 0, 0), glm::vec3(0, -s, 0), glm::vec3(screen * 0.5f, 1));
  root.max = screen / (2 * s);
  root.min = -root.max;
  popups_.clear();
  laying_ = nullptr;
  for (auto& root_canvas : roots_) {
    SceneObject* object = root_canvas.object.get();  // empty once destroyed
    const Canvas* canvas = object ? object->get_component<Canvas>() : nullptr;
    if (canvas && canvas->enabled()) visit(*object, root, visitor, true);
  }
  // Popups above everything, in the order they were shown; a popup inside a popup comes after it.
  for (std::size_t i = 0; i < popups_.size(); ++i) {
    for (std::size_t j = i + 1; j < popups_.size(); ++j)
      if (popups_[j].order < popups_[i].order) std::swap(popups_[i], popups_[j]);
    Deferred d = popups_[i];
    d.parent.popup = static_cast<int>(i) + 1;
    laying_ = d.object;
    visit(*d.object, d.parent, visitor, d.root);
  }
  laying_ = nullptr;
}

void InterfaceLayout::visit(SceneObject& object, const UiElement& parent, UiVisitor& visitor, bool root) {
  if (!object.active_in_hierarchy() || object.destroyed()) return;
  if (const Canvas* nested = object.get_component<Canvas>(); nested && !nested->enabled()) return;
  if (const Popup* popup = object.get_component<Popup>(); popup && popup->enabled()) {
    // Met in the main walk, or inside another popup: laid out later, above what is there.
    if (&object != laying_) {
      popups_.push_back(Deferred{&object, parent, popup->order(), root});
      return;
    }
  }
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
  if (const RectMask* mask = object.get_component<RectMask>(); mask && mask->enabled()) {
    // The children are clipped to this element's screen box (within any clip above it).
    Vec2 lo(FLT_MAX), hi(-FLT_MAX);
    for (Vec2 at : {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}) {
      lo = glm::min(lo, e.screen_point(at));
      hi = glm::max(hi, e.screen_point(at));
    }
    if (e.clipped) {
      lo = glm::max(lo, e.clip_min);
      hi = glm::max(glm::min(hi, e.clip_max), lo);
    }
    e.clipped = true;
    e.clip_min = lo;
    e.clip_max = hi;
  }
  for (SceneObject* child : object.transform().children()) visit(*child, e, visitor, false);
}

namespace {

/// The nearest enabled pointer handler on an object or above it.
Component* handler_from(SceneObject* o, SceneObject*& owner) {
  for (; o; o = o->transform().parent()) {
    for (const auto& c : o->components())
      if (c->enabled() && dynamic_cast<PointerHandler*>(c.get())) {
        owner = o;
        return c.get();
      }
  }
  return nullptr;
}

bool is_target(const UiElement& e) {
  const Image* image = e.object->get_component<Image>();
  if (image && image->enabled() && image->raycast_target) return true;
  for (const auto& c : e.object->components())
    if (c->enabled() && dynamic_cast<PointerHandler*>(c.get())) return true;
  return false;
}

}  // namespace

UiHit InterfaceLayout::hit(const World& world, const Vec2& screen, const Vec2& point) {
  struct Hit : UiVisitor {
    Vec2 point;
    std::vector<UiElement>* path = nullptr;
    UiElement top;
    bool found = false;
    int top_popup = 0;
    void element(const UiElement& e) override {
      if (e.popup > top_popup) {
        top_popup = e.popup;  // a popup shown above: what lies behind it no longer counts
        found = false;
      }
      if (!e.blocks_raycasts || e.popup < top_popup || !e.contains(point) || !is_target(e)) return;
      top = e;  // later elements are drawn above earlier ones
      found = true;
    }
  } hit;
  hit.point = point;
  walk(world, screen, hit);
  UiHit out;
  if (!hit.found) return out;
  SceneObject* owner = nullptr;
  Component* handler = handler_from(hit.top.object, owner);
  if (!handler) return out;
  if (auto* button = dynamic_cast<Button*>(handler); button && !(button->interactable && hit.top.interactable)) return out;
  if (owner != hit.top.object && !find(world, screen, *owner, out.element)) return out;
  if (owner == hit.top.object) out.element = hit.top;
  out.handler = handler;
  return out;
}

Button* InterfaceLayout::button_at(const World& world, const Vec2& screen, const Vec2& point) {
  return dynamic_cast<Button*>(hit(world, screen, point).handler);
}

bool InterfaceLayout::find(const World& world, const Vec2& screen, const SceneObject& object, UiElement& out) {
  struct Finder : UiVisitor {
    const SceneObject* wanted = nullptr;
    UiElement* out = nullptr;
    bool found = false;
    void element(const UiElement& e) override {
      if (e.object == wanted) {
        *out = e;
        found = true;
      }
    }
  } finder;
  finder.wanted = &object;
  finder.out = &out;
  walk(world, screen, finder);
  return finder.found;
}

}  // namespace engine
