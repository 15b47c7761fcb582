/*
 * Implements scene objects, their transforms and their components, leaving lifecycle callbacks,
 * routines and delayed calls to an ObjectHost. A transform stores its local pose; the world pose
 * is derived by walking up the parents and kept until a version in that line changes, which is why
 * the local setters and re-parenting give the transform a new version. Activation and enabling
 * record their flag first and call the host only if the object's place in the world and its
 * parents let the change take effect. Lookups by name go through the component type registry.
 */
#include "engine/core/object.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/component_type.h"
#include "engine/core/log.h"

namespace engine {

// ---- rotations ------------------------------------------------------------

Quat euler_to_quat(const Vec3& degrees) {
  Vec3 r = glm::radians(degrees);
  Quat qx = glm::angleAxis(r.x, Vec3(1, 0, 0));
  Quat qy = glm::angleAxis(r.y, Vec3(0, 1, 0));
  Quat qz = glm::angleAxis(r.z, Vec3(0, 0, 1));
  return glm::normalize(qy * qx * qz);
}

Vec3 quat_to_euler(const Quat& q) {
  // Inverse of y * x * z.
  Quat n = glm::normalize(q);
  // The sine of the x angle. Rounding can push it slightly past 1, where asin gives nan, hence the
  // clamp.
  float sinx = 2 * (n.w * n.x - n.y * n.z);
  sinx = std::clamp(sinx, -1.0f, 1.0f);
  float x = std::asin(sinx);
  float y, z;
  // Near x = ±90 degrees, y and z turn about the same axis and cannot be told apart, so the other
  // branch gives the whole turn to y and sets z to 0.
  if (std::abs(sinx) < 0.9999f) {
    y = std::atan2(2 * (n.x * n.z + n.w * n.y), 1 - 2 * (n.x * n.x + n.y * n.y));
    z = std::atan2(2 * (n.x * n.y + n.w * n.z), 1 - 2 * (n.x * n.x + n.z * n.z));
  } else {
    y = std::atan2(-2 * (n.x * n.z - n.w * n.y), 1 - 2 * (n.y * n.y + n.z * n.z));
    z = 0;
  }
  // fmod keeps the sign, so negative angles are shifted up: -30 becomes 330.
  auto wrap = [](float deg) {
    float w = std::fmod(deg, 360.0f);
    return w < 0 ? w + 360.0f : w;
  };
  return {wrap(glm::degrees(x)), wrap(glm::degrees(y)), wrap(glm::degrees(z))};
}

// ---- transform -------------------------------------------------------------

void Transform::derive_world_pose() const {
  // Versions come from one rising counter, so a change anywhere up the line gives a higher maximum
  // than the stored key. The key starts with all bits set, so the first call derives.
  const std::uint64_t key = version_below();
  if (key == world_key_) return;
  Vec3 p = local_position_;
  Quat q = local_rotation_;
  for (SceneObject* o = parent_; o; o = o->transform().parent_) {
    const Transform& t = o->transform();
    // Scale, then rotate, then translate, one parent at a time: local (1,0,0) under an unrotated
    // parent at (10,0,0) with scale 2 gives (12,0,0).
    p = t.local_rotation_ * (t.local_scale_ * p) + t.local_position_;
    q = t.local_rotation_ * q;
  }
  world_position_ = p;
  world_rotation_ = q;
  world_key_ = key;
}

Vec3 Transform::position() const {
  if (!parent_) return local_position_;
  derive_world_pose();
  return world_position_;
}

Quat Transform::rotation() const {
  if (!parent_) return local_rotation_;
  derive_world_pose();
  return world_rotation_;
}

std::uint64_t Transform::version_below(const SceneObject* top) const {
  std::uint64_t v = version_;
  for (SceneObject* o = parent_; o && o != top; o = o->transform().parent_) v = std::max(v, o->transform().version_);
  return v;
}

void Transform::set_position(const Vec3& world) {
  if (!parent_) {
    set_local_position(world);
    return;
  }
  const Transform& pt = parent_->transform();
  Vec3 scale(1);
  // Undoes the derivation in one step with the product of the parents' scales; this transform's
  // own scale plays no part. Under an unrotated parent at x = 10 with scale 2, world x = 14 gives
  // local 2. An axis scaled to zero gets 0 instead of a division by zero.
  for (SceneObject* o = parent_; o; o = o->transform().parent_) scale *= o->transform().local_scale_;
  Vec3 local = glm::inverse(pt.rotation()) * (world - pt.position());
  set_local_position(Vec3(scale.x != 0 ? local.x / scale.x : 0, scale.y != 0 ? local.y / scale.y : 0,
                          scale.z != 0 ? local.z / scale.z : 0));
}

void Transform::set_rotation(const Quat& world) {
  set_local_rotation(parent_ ? glm::normalize(glm::inverse(parent_->transform().rotation()) * world) : world);
}

Vec3 Transform::euler_angles() const { return quat_to_euler(rotation()); }
void Transform::set_euler_angles(const Vec3& degrees) { set_rotation(euler_to_quat(degrees)); }

void Transform::look_at(const Vec3& target, const Vec3& world_up) {
  Vec3 dir = target - position();
  // A target at the object's own position gives no direction, so the rotation stays as it is.
  if (glm::length(dir) < 1e-6f) return;
  dir = glm::normalize(dir);
  Vec3 up = world_up;
  // An up vector parallel to the direction leaves the roll undefined, so z stands in, as when
  // looking straight up with the default up.
  if (std::abs(glm::dot(dir, glm::normalize(up))) > 0.9999f) up = Vec3(0, 0, 1);
  set_rotation(glm::quatLookAtLH(dir, up));
}

void Transform::rotate(const Vec3& axis, float degrees) {
  if (glm::length(axis) < 1e-9f) return;
  Quat q = glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
  // Multiplying on the left turns about the world axis; on the right it would be the object's own
  // axis.
  set_rotation(glm::normalize(q * rotation()));
}

void Transform::watch(int n) {
  for (Transform* t = this; t; t = t->parent_ ? &t->parent_->transform() : nullptr)
    t->watchers_ = static_cast<std::uint32_t>(static_cast<int>(t->watchers_) + n);
}

// The round is marked before the callback runs, so a change the callback makes to this transform
// does not call it again.
void Transform::tell_watchers() {
  told_round_ = watch_round_;
  if (on_watched_change) on_watched_change(*this);
}

void Transform::set_parent(SceneObject* parent, bool keep_world) {
  if (parent == parent_) return;
  for (SceneObject* p = parent; p; p = p->transform().parent_)
    if (p == owner_) return;  // would make a cycle
  // World pose and active state must be read before the links change, as both depend on the old
  // parent.
  Vec3 pos = position();
  Quat rot = rotation();
  bool was_active = owner_->active_in_hierarchy();
  // The watchers at and below this transform move with it to the new parent's line.
  const int watchers = static_cast<int>(watchers_);
  if (parent_ && watchers) parent_->transform().watch(-watchers);
  if (parent_) std::erase(parent_->transform().children_, owner_);
  parent_ = parent;
  if (parent_ && watchers) parent_->transform().watch(watchers);
  // The new version outdates the kept world poses of this transform and of its descendants, since
  // their keys include it.
  ++parent_changes_;
  touch();
  if (parent_) parent_->transform().children_.push_back(owner_);
  // Only position and rotation are kept; the local scale stays, so the world size can change with
  // the new parent.
  if (keep_world) {
    set_position(pos);
    set_rotation(rot);
  }
  if (!owner_->in_world_) return;
  // Worked out from the flags because active_in_hierarchy() still holds the state under the old
  // parent. The host is called only when the state differs, and activation is skipped when
  // follow_destroyed_parent returns true.
  bool now_active = owner_->active_self() && (!parent_ || parent_->active_in_hierarchy());
  if (was_active && !now_active) owner_->host_->deactivate(*owner_);
  if (owner_->host_->follow_destroyed_parent(*owner_)) return;
  if (!was_active && now_active) owner_->host_->activate(*owner_);
}

// ---- scene object ----------------------------------------------------------

SceneObject::SceneObject(ObjectHost& host, std::string name)
    : host_(&host), name_(std::move(name)), transform_(*this) {}

SceneObject::~SceneObject() = default;

void SceneObject::set_active(bool active) {
  if (active_self_ == active) return;
  active_self_ = active;
  if (!in_world_ || destroyed_) return;
  SceneObject* parent = transform_.parent();
  bool parent_active = !parent || parent->active_in_hierarchy();
  // Under an inactive parent the object stays inactive either way, so only the flag is kept.
  if (!parent_active) return;
  if (active)
    host_->activate(*this);
  else
    host_->deactivate(*this);
}

// Takes ownership; the component must not be null. The reference stays valid after the move
// because the component itself stays where it is on the heap. The object is set before the host is
// told, so callbacks can use it.
Component& SceneObject::add_component(std::unique_ptr<Component> component) {
  Component& c = *component;
  c.object_ = this;
  components_.push_back(std::move(component));
  if (in_world_) host_->component_added(c);
  return c;
}

detail::WantedType detail::wanted_type(const ComponentType* type) {
  return type ? WantedType{type, type->id} : WantedType{};
}

// Table entries are negative while unknown, then 0 or 1. Unregistered types and ids past the
// table's end are cast on each call. Setting relations_ lets the inline overload answer next time.
bool detail::is_type(Component& c, const ComponentType* want, bool (*cast)(Component*)) {
  const ComponentType* type = c.type();
  if (type) c.relations_ = &type->is_a;
  if (!want || !type || want->id >= type->is_a.size()) return cast(&c);
  std::int8_t& known = type->is_a[want->id];
  if (known < 0) known = cast(&c) ? 1 : 0;
  return known != 0;
}

const ComponentType* find_component_type(const std::type_info& type) { return Registry::instance().find(type); }

Component* SceneObject::get_component(std::string_view type_name) const {
  const ComponentType* type = Registry::instance().find(type_name);
  if (!type) return nullptr;
  for (const auto& c : components_)
    if (!c->destroyed_ && type->matches(c.get())) return c.get();
  return nullptr;
}

// Takes the first child not destroyed that matches each part and never backtracks: for "a/b", if
// the first "a" has no "b", the result is null even if a second "a" has one. An empty path returns
// this object.
SceneObject* SceneObject::find_child(std::string_view path) const {
  const SceneObject* at = this;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const SceneObject* next = nullptr;
    for (SceneObject* child : at->transform_.children())
      if (!child->destroyed_ && child->name() == part) {
        next = child;
        break;
      }
    if (!next) return nullptr;
    at = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<SceneObject*>(at);
}

// ---- component ---------------------------------------------------------------

Component::~Component() = default;

World& Component::world() const { return host().world(); }
ObjectHost& Component::host() const { return object_ ? *object_->host_ : ObjectHost::current(); }

void Component::set_enabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // On an inactive object only the flag changes.
  if (!object_ || !object_->active_in_hierarchy() || destroyed_) return;
  if (enabled)
    host().enable_component(*this);
  else
    host().disable_component(*this);
}

RoutineHandle Component::start_routine(Routine routine) {
  if (!object_) return {};
  return host().start_routine(*this, std::move(routine));
}

RoutineHandle Component::start_routine(std::string_view name) {
  const RoutineInfo* info = type_ ? type_->routine(name) : nullptr;
  if (!info) {
    log_error("no routine \"" + std::string(name) + "\" on " + (type_ ? type_->name : std::string("component")));
    return {};
  }
  // Passes the registered name, as the caller's view need not end in a null character.
  return host().start_routine(*this, info->make(*this), info->name.c_str());
}

void Component::stop_routine(RoutineHandle handle) {
  if (object_) host().stop_routine(handle);
}
void Component::stop_routine(std::string_view name) {
  if (object_) host().stop_routines(*this, name);
}
void Component::stop_all_routines() {
  if (object_) host().stop_routines(*this);
}

// Nothing supplies an argument when the delay ends, so operations that take one are refused with a
// logged error, like unknown names.
void Component::invoke(std::string_view name, double delay) {
  const OperationInfo* op = type_ ? type_->operation(name) : nullptr;
  if (!op || op->arg != ArgKind::None) {
    log_error("cannot invoke \"" + std::string(name) + "\": no operation without arguments by that name");
    return;
  }
  host().invoke(*this, *op, delay);
}
void Component::cancel_invoke(std::string_view name) { host().cancel_invoke(*this, name); }
bool Component::is_invoking(std::string_view name) const { return host().is_invoking(*this, name); }

}  // namespace engine
