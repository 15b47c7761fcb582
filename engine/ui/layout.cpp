#include "engine/ui/layout.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <glm/gtc/quaternion.hpp>

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/ui/pointer.h"
#include "engine/ui/ui.h"

namespace engine {

float interface_scale(const Vec2& screen) {
  float s = std::min(screen.x / kReferenceResolution.x, screen.y / kReferenceResolution.y);
  return s > 0 ? s : 1;
}

namespace {
ReservedStrips reserved;
}

void reserve_strips(const ReservedStrips& strips) { reserved = strips; }
const ReservedStrips& reserved_strips() { return reserved; }

void safe_area(const Vec2& screen, Vec2& origin, Vec2& size) {
  const float s = interface_scale(screen);
  const float top = std::max(0.0f, reserved.top) * s, bottom = std::max(0.0f, reserved.bottom) * s;
  origin = Vec2(0, std::min(top, screen.y));
  size = Vec2(screen.x, std::max(0.0f, screen.y - top - bottom));
}

float safe_area_scale(const Vec2& screen) {
  Vec2 origin, size;
  safe_area(screen, origin, size);
  return interface_scale(size);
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

/// True when the component takes the pointer: cast once per registered type.
bool takes_pointer(const Component& c) {
  static std::vector<std::int8_t> known;  // by type id: 1 yes, 0 no, -1 not cast yet
  const ComponentType* type = c.type();
  if (!type) return dynamic_cast<const PointerHandler*>(&c) != nullptr;
  if (type->id >= known.size()) known.resize(type->id + 1, -1);  // once per type
  std::int8_t& k = known[type->id];
  if (k < 0) k = dynamic_cast<const PointerHandler*>(&c) != nullptr ? 1 : 0;
  return k != 0;
}

bool is_handler(const Component& c) { return c.enabled() && takes_pointer(c); }

/// The nearest enabled pointer handler on an object or above it.
Component* handler_from(SceneObject* o, SceneObject*& owner) {
  for (; o; o = o->transform().parent()) {
    for (const auto& c : o->components())
      if (is_handler(*c)) {
        owner = o;
        return c.get();
      }
  }
  return nullptr;
}

}  // namespace

void InterfaceLayout::walk(const World& world, const Vec2& screen, UiVisitor& visitor) {
  update(world, screen);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const UiElement e = nodes_[i].element;  // a copy: the visitor may walk again
    visitor.element(e);
  }
}

void InterfaceLayout::update(const World& world, const Vec2& screen) {
  find_roots(world);
  const ReservedStrips& strips = reserved_strips();
  const bool resized = screen != screen_ || strips.top != strips_.top || strips.bottom != strips_.bottom;
  if (resized) {
    // A root canvas covers the safe area (or the whole screen); its frame maps reference units
    // (y up, origin at the centre) to screen points (y down, origin at the top left).
    screen_ = screen;
    strips_ = strips;
    auto frame = [](const Vec2& origin, const Vec2& size) {
      float s = interface_scale(size);
      UiElement f;
      f.to_screen = glm::mat3(glm::vec3(s, 0, 0), glm::vec3(0, -s, 0), glm::vec3(origin + size * 0.5f, 1));
      f.max = size / (2 * s);
      f.min = -f.max;
      return f;
    };
    screen_frame_ = frame(Vec2(0), screen);
    Vec2 origin, size;
    safe_area(screen, origin, size);
    safe_frame_ = frame(origin, size);
  }
  if (!same_roots(world)) {
    build(world);
    return;
  }
  // Each element is placed again when what it is placed from changed. Parents come before their
  // children, so a parent placed again has its children placed after it.
  for (Node& n : nodes_) {
    // An object taken from or put under an element, or moved among its siblings: walked anew.
    const std::vector<SceneObject*>& children = n.object->transform().children();
    if (children.size() != n.child_count || !std::equal(children.begin(), children.end(), children_.begin() + n.children)) {
      build(world);
      return;
    }
    const bool changed = take_inputs(n);  // always: the kept inputs stay current
    n.moved = resized || changed || (n.parent >= 0 && nodes_[static_cast<std::size_t>(n.parent)].moved);
    if (n.moved) place(n);
  }
}

void InterfaceLayout::find_roots(const World& world) {
  // The root canvases are looked for once a frame (among every canvas there is); within the frame
  // each walk only checks that they are still shown.
  if (roots_world_ == &world && roots_frame_ == world.frame_count()) return;
  roots_frame_ = world.frame_count();
  if (roots_still(world)) return;
  roots_world_ = &world;
  roots_changes_ = world.lifecycle_changes();
  roots_parents_ = Transform::parent_changes();
  roots_.clear();
  for (Canvas* canvas : Canvas::all()) {
    if (!canvas->has_object() || &canvas->world() != &world || canvas->destroyed()) continue;
    SceneObject& o = canvas->object();
    if (!o.active_in_hierarchy() || o.destroyed() || o.staged() || o.get_component<Canvas>() != canvas) continue;
    if (!canvas->enabled() || has_canvas_above(o)) continue;
    roots_.push_back(Root{canvas, canvas->sort_order, o.order(), Ref<SceneObject>(&o)});
  }
  // By sort order, then by place in the world's objects. Insertion sort: free of the scratch buffer
  // std::sort may take.
  auto before = [](const Root& a, const Root& b) { return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.order < b.order; };
  for (std::size_t i = 1; i < roots_.size(); ++i)
    for (std::size_t j = i; j > 0 && before(roots_[j], roots_[j - 1]); --j) std::swap(roots_[j - 1], roots_[j]);
}

bool InterfaceLayout::roots_still(const World& world) const {
  // Which canvases are roots changes only with a lifecycle change (a canvas made, switched on or
  // off, destroyed, with its object or one above it) or a parent change; their order also with a
  // sort order. While none came, the canvases are still there (their objects are asked first: a
  // world made anew where the last one was has none of them).
  if (roots_world_ != &world || roots_changes_ != world.lifecycle_changes() || roots_parents_ != Transform::parent_changes())
    return false;
  return std::all_of(roots_.begin(), roots_.end(),
                     [](const Root& r) { return r.object.get() && r.canvas->sort_order == r.sort_order; });
}

bool InterfaceLayout::same_roots(const World& world) const {
  if (!laid_ || laid_world_ != &world || laid_changes_ != world.lifecycle_changes()) return false;
  // Each still there when it was then: the nodes point into its objects.
  if (laid_roots_.size() != roots_.size()) return false;
  for (std::size_t i = 0; i < roots_.size(); ++i)
    if (laid_roots_[i].object.get() != laid_roots_[i].was || roots_[i].object.get() != laid_roots_[i].was) return false;
  return true;
}

void InterfaceLayout::build(const World& world) {
  laid_ = true;
  laid_world_ = &world;
  laid_changes_ = world.lifecycle_changes();
  laid_roots_.clear();
  nodes_.clear();
  children_.clear();
  popups_.clear();
  layer_blocks_.assign(1, false);
  laying_ = nullptr;
  for (const Root& root : roots_) {
    SceneObject* object = root.object.get();  // empty once destroyed
    laid_roots_.push_back(LaidRoot{root.object, object});
    const Canvas* canvas = object ? object->get_component<Canvas>() : nullptr;
    if (canvas && canvas->enabled()) add(*object, -1, true, 0);
  }
  // Layers above everything, in the stack's order; a layer inside a layer comes after it.
  for (std::size_t i = 0; i < popups_.size(); ++i) {
    for (std::size_t j = i + 1; j < popups_.size(); ++j)
      if (popups_[i].layer->above(*popups_[j].layer)) std::swap(popups_[i], popups_[j]);
    Deferred d = popups_[i];
    layer_blocks_.push_back(d.layer->blocks_below());
    laying_ = d.object;
    add(*d.object, d.parent, d.root, static_cast<int>(i) + 1);
  }
  laying_ = nullptr;
}

void InterfaceLayout::add(SceneObject& object, int parent, bool root, int popup) {
  if (!object.active_in_hierarchy() || object.destroyed()) return;
  if (const Canvas* nested = object.get_component<Canvas>(); nested && !nested->enabled()) return;
  if (const Popup* p = object.get_component<Popup>(); p && p->enabled() && &object != laying_) {
    // Met in the main walk, or inside another popup: laid out later, above what is there.
    popups_.push_back(Deferred{&object, p, parent, root});
    return;
  }
  const int index = static_cast<int>(nodes_.size());
  Node& n = nodes_.emplace_back();  // filled in place: the children below may move it
  n.object = &object;
  n.parent = parent;
  n.popup = popup;
  if (const Canvas* c = root ? object.get_component<Canvas>() : nullptr) n.whole_screen = c->ignores_safe_area;
  n.rect = root ? nullptr : object.get_component<RectTransform>();
  if (const CanvasGroup* g = object.get_component<CanvasGroup>(); g && g->enabled()) n.group = g;
  const RectMask* mask = object.get_component<RectMask>();
  n.mask = mask && mask->enabled();
  n.image = object.get_component<Image>();
  for (const auto& c : object.components())
    if (is_handler(*c)) {
      n.handler = c.get();
      break;
    }
  const std::vector<SceneObject*>& children = object.transform().children();
  n.children = static_cast<std::uint32_t>(children_.size());
  n.child_count = static_cast<std::uint32_t>(children.size());
  children_.insert(children_.end(), children.begin(), children.end());
  take_inputs(n);
  place(n);
  for (SceneObject* child : children) add(*child, index, false, popup);
}

namespace {
/// Sets `kept` to `now`; true when they differed, bit for bit.
template <class T>
bool keep(T& kept, const T& now) {
  if (std::memcmp(&kept, &now, sizeof(T)) == 0) return false;
  kept = now;
  return true;
}
}  // namespace

bool InterfaceLayout::take_inputs(Node& n) {
  bool changed = false;
  Inputs& in = n.inputs;
  if (const RectTransform* rt = n.rect) {
    changed |= keep(in.version, n.object->transform().version());  // its turn and scale
    changed |= keep(in.rect[0], rt->anchored_position);
    changed |= keep(in.rect[1], rt->size);
    changed |= keep(in.rect[2], rt->anchor_min);
    changed |= keep(in.rect[3], rt->anchor_max);
    changed |= keep(in.rect[4], rt->pivot);
  }
  if (const CanvasGroup* g = n.group) {
    changed |= keep(in.alpha, g->alpha);
    changed |= keep(in.interactable, g->interactable);
    changed |= keep(in.blocks_raycasts, g->blocks_raycasts);
  }
  return changed;
}

void InterfaceLayout::place(Node& n) const {
  const UiElement& parent =
      n.parent >= 0 ? nodes_[static_cast<std::size_t>(n.parent)].frame : n.whole_screen ? screen_frame_ : safe_frame_;
  UiElement& e = n.element;
  e = parent;
  e.object = n.object;
  e.popup = n.popup;
  if (const RectTransform* rt = n.rect) {
    Vec2 span = parent.max - parent.min;
    Vec2 lo = parent.min + rt->anchor_min * span;
    Vec2 hi = parent.min + rt->anchor_max * span;
    Vec2 size = (hi - lo) + rt->size;
    Vec2 pivot = lo + (hi - lo) * rt->pivot + rt->anchored_position;
    glm::mat3 local = local_turn_and_scale(n.object->transform());
    local[2] = glm::vec3(pivot, 1);
    e.to_screen = parent.to_screen * local;
    e.min = -rt->pivot * size;
    e.max = (Vec2(1) - rt->pivot) * size;
  }
  if (const CanvasGroup* g = n.group) {
    e.alpha *= std::clamp(g->alpha, 0.0f, 1.0f);
    e.interactable = e.interactable && g->interactable;
    e.blocks_raycasts = e.blocks_raycasts && g->blocks_raycasts;
  }
  UiElement& f = n.frame;
  f = e;
  if (n.mask) {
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
    f.clipped = true;
    f.clip_min = lo;
    f.clip_max = hi;
  }
}

bool InterfaceLayout::is_target(const Node& n) {
  return (n.image && n.image->enabled() && n.image->raycast_target) || n.handler != nullptr;
}

const InterfaceLayout::Node* InterfaceLayout::node_of(const SceneObject& object) const {
  for (std::size_t i = nodes_.size(); i-- > 0;)  // the last, as a walk would end on it
    if (nodes_[i].object == &object) return &nodes_[i];
  return nullptr;
}

UiHit InterfaceLayout::hit(const World& world, const Vec2& screen, const Vec2& point) {
  update(world, screen);
  // Later elements are drawn above earlier ones. The layers come last, numbered upwards: below a
  // blocking layer nothing counts.
  const Node* top = nullptr;
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    const Node& n = nodes_[i];
    if (i + 1 < nodes_.size() && nodes_[i + 1].popup != n.popup && layer_blocks_[static_cast<std::size_t>(nodes_[i + 1].popup)])
      break;  // the walk left a blocking layer
    if (n.element.blocks_raycasts && is_target(n) && n.element.contains(point)) {
      top = &n;
      break;
    }
  }
  UiHit out;
  if (!top) return out;
  out.target = top->object;
  // The nearest enabled pointer handler on the target or above it takes the press.
  SceneObject* owner = top->object;
  Component* handler = top->handler ? top->handler : handler_from(top->object->transform().parent(), owner);
  if (!handler) return out;
  if (auto* button = component_as<Button>(handler); button && !(button->interactable && top->element.interactable)) return out;
  const Node* pressed = owner == top->object ? top : node_of(*owner);
  if (!pressed) return out;
  out.element = pressed->element;
  out.handler = handler;
  return out;
}

Button* InterfaceLayout::button_at(const World& world, const Vec2& screen, const Vec2& point) {
  return dynamic_cast<Button*>(hit(world, screen, point).handler);
}

bool InterfaceLayout::find(const World& world, const Vec2& screen, const SceneObject& object, UiElement& out) {
  update(world, screen);
  const Node* n = node_of(object);
  if (!n) return false;
  out = n->element;
  return true;
}

}  // namespace engine
