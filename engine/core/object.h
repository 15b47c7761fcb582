#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/core/object_host.h"
#include "engine/core/ref.h"
#include "engine/core/routine.h"

namespace engine {

class World;
class SceneObject;
class Component;
class Collider;
struct Collision;
struct ComponentType;

namespace detail {
/// A type asked for by a type test: the registered type (null when not registered) and its place in
/// the registry (no place when not registered).
struct WantedType {
  const ComponentType* type = nullptr;
  std::size_t id = static_cast<std::size_t>(-1);
};
/// `type` with its place in the registry.
WantedType wanted_type(const ComponentType* type);
/// Whether `c` is of the registered type `want` or derives from it, as `cast` (a dynamic_cast to that
/// type) says. For a registered `want` and a component of a registered type the answer is remembered
/// for the pair of types, so that each pair is cast once.
bool is_type(Component& c, const ComponentType* want, bool (*cast)(Component*));
inline bool is_type(Component& c, const WantedType& want, bool (*cast)(Component*));
}  // namespace detail

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Quat = glm::quat;
/// Colour as red, green, blue, alpha in 0..1.
using Color = glm::vec4;

/// Position, rotation and scale of a scene object relative to its parent.
class Transform {
 public:
  explicit Transform(SceneObject& owner) : owner_(&owner) {}

  /// The object this transform belongs to.
  SceneObject& object() const { return *owner_; }
  /// The parent object, or null at the root.
  SceneObject* parent() const { return parent_; }
  /// Direct children in order.
  const std::vector<SceneObject*>& children() const { return children_; }
  /// Re-parents; keeps the world pose when `keep_world` is set.
  void set_parent(SceneObject* parent, bool keep_world = true);
  /// Changes whenever any transform's parent changes (0 before the first change).
  static std::uint64_t parent_changes() { return parent_changes_; }

  /// Position, rotation and scale relative to the parent.
  const Vec3& local_position() const { return local_position_; }
  void set_local_position(const Vec3& position) {
    local_position_ = position;
    touch();
  }
  const Quat& local_rotation() const { return local_rotation_; }
  void set_local_rotation(const Quat& rotation) {
    local_rotation_ = rotation;
    touch();
  }
  const Vec3& local_scale() const { return local_scale_; }
  void set_local_scale(const Vec3& scale) {
    local_scale_ = scale;
    touch();
  }

  /// Changes whenever the local pose or the parent changes, to a number above every version any
  /// transform had before (0 for a transform never changed). Scene objects are changed on the main
  /// thread only.
  std::uint64_t version() const { return version_; }
  /// The highest version of this transform and the ones above it up to, but not including, `top`
  /// (null: all of them): when it is unchanged, so is the pose relative to `top`.
  std::uint64_t version_below(const SceneObject* top = nullptr) const;

  /// Change watching, for subsystems that must learn which transforms changed without looking at
  /// every one (the physics world): `watch(n)` counts `n` more watchers (negative: fewer) at this
  /// transform and at each one above it. The first change (of the pose or the parent) of a transform
  /// with watchers in each round of watching calls `on_watched_change`.
  void watch(int n);
  /// Watchers at or below this transform.
  std::uint32_t watchers() const { return watchers_; }
  /// Starts a new round: the next change of every watched transform is told again.
  static void next_watch_round() { ++watch_round_; }
  /// Told of the first change of a watched transform in a round; set by the watcher.
  static inline void (*on_watched_change)(Transform&) = nullptr;

  /// World position, derived from the parents (kept until a version at or above it changes).
  Vec3 position() const;
  void set_position(const Vec3& world);
  /// World rotation, derived from the parents (kept as the position is).
  Quat rotation() const;
  void set_rotation(const Quat& world);
  /// World rotation as Euler angles in degrees (x, y, z).
  Vec3 euler_angles() const;
  void set_euler_angles(const Vec3& degrees);
  Vec3 forward() const { return rotation() * Vec3(0, 0, 1); }
  Vec3 right() const { return rotation() * Vec3(1, 0, 0); }
  Vec3 up() const { return rotation() * Vec3(0, 1, 0); }
  /// Turns the object so that its forward axis points at `target`.
  void look_at(const Vec3& target, const Vec3& world_up = Vec3(0, 1, 0));
  /// Rotates by `degrees` about `axis` (world space) through the object's position.
  void rotate(const Vec3& axis, float degrees);

 private:
  friend class World;
  friend class SceneBuild;
  void touch() {
    version_ = ++last_version_;
    if (watchers_ && told_round_ != watch_round_) tell_watchers();
  }
  void tell_watchers();
  /// Derives the world pose again unless `version_below()` is what it was when it was last derived.
  /// Friends that write the pose fields directly do so before anything reads the pose, or touch.
  void derive_world_pose() const;
  static inline std::uint64_t last_version_ = 0;
  static inline std::uint64_t parent_changes_ = 0;
  SceneObject* owner_;
  SceneObject* parent_ = nullptr;
  std::vector<SceneObject*> children_;
  Vec3 local_position_ = Vec3(0);
  Quat local_rotation_ = Quat(1, 0, 0, 0);
  Vec3 local_scale_ = Vec3(1);
  std::uint64_t version_ = 0;
  std::uint32_t watchers_ = 0;
  std::uint64_t told_round_ = 0;  // the round of watching in which a change was last told
  static inline std::uint64_t watch_round_ = 1;
  // The world pose of a transform with a parent, derived when `version_below()` was `world_key_`.
  mutable std::uint64_t world_key_ = ~std::uint64_t{0};
  mutable Vec3 world_position_ = Vec3(0);
  mutable Quat world_rotation_ = Quat(1, 0, 0, 0);
};

/// Quaternion from Euler angles in degrees, applied z, then x, then y.
Quat euler_to_quat(const Vec3& degrees);
/// Euler angles in degrees (0..360) of a rotation, inverse of `euler_to_quat`.
Vec3 quat_to_euler(const Quat& q);

/// A named object of a scene with a transform and an ordered list of components.
class SceneObject : public Object {
 public:
  SceneObject(ObjectHost& host, std::string name);
  ~SceneObject() override;

  World& world() const { return host_->world(); }
  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  bool compare_tag(std::string_view tag) const { return tag_ == tag; }
  int layer() const { return layer_; }
  void set_layer(int layer) { layer_ = layer; }

  /// The object's own active flag.
  bool active_self() const { return active_self_; }
  /// True when the object and all its parents are active (and it is part of the world).
  bool active_in_hierarchy() const { return active_in_hierarchy_; }
  /// Switches the object on or off, with the lifecycle callbacks that follow.
  void set_active(bool active);
  /// True once `World::destroy` was called on it (it goes at the end of the frame).
  bool destroyed() const { return destroyed_; }
  /// Survives scene loads.
  bool persistent() const { return persistent_; }
  /// Part of a scene that is being activated over several frames: woken, but not yet enabled, drawn
  /// or replacing the open scene.
  bool staged() const { return staged_; }
  /// Place in the world's list of objects (`World::objects`): a later object has a higher number.
  std::uint64_t order() const { return order_; }

  /// Components in order.
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
  /// First component of type T (enabled or not), or null.
  template <class T>
  T* get_component() const;
  /// First component of type T on this object or its descendants.
  template <class T>
  T* get_component_in_children(bool include_inactive = false) const;
  /// Adds a component; on an active object it wakes and is enabled at once.
  template <class T>
  T& add_component();
  /// Adds a component made elsewhere (the scene loader, the registry).
  Component& add_component(std::unique_ptr<Component> component);
  /// First component whose registered type is `type_name` (or derives from it), or null.
  Component* get_component(std::string_view type_name) const;

  /// A descendant found by a "/"-separated path of names, or null.
  SceneObject* find_child(std::string_view path) const;

 private:
  friend class World;
  friend class Component;
  friend class Transform;
  friend class SceneBuild;
  ObjectHost* host_;
  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool active_self_ = true;
  bool active_in_hierarchy_ = false;
  bool in_world_ = false;
  bool destroyed_ = false;
  bool persistent_ = false;
  bool staged_ = false;
  std::uint64_t order_ = 0;
  Transform transform_;
  std::vector<std::unique_ptr<Component>> components_;
};

/// Base of every behaviour attached to a scene object.
class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  /// The object this component is on. Components made without an object (plain accessors) have none.
  SceneObject& object() const { return *object_; }
  bool has_object() const { return object_ != nullptr; }
  Transform& transform() const { return object_->transform(); }
  World& world() const;
  /// The registered type, or null for types that are not registered.
  const ComponentType* type() const { return type_; }

  bool enabled() const { return enabled_; }
  /// Enables or disables, calling `on_enable` / `on_disable` when the object is active.
  void set_enabled(bool enabled);
  /// Enabled and on an active object.
  bool is_active_and_enabled() const { return in_enabled_; }
  bool destroyed() const { return destroyed_; }

  /// Runs the routine's body at once up to its first wait; it then belongs to this component.
  RoutineHandle start_routine(Routine routine);
  /// Starts a registered routine by name; logs an error and returns an empty handle for unknown names.
  RoutineHandle start_routine(std::string_view name);
  void stop_routine(RoutineHandle handle);
  /// Stops every running routine of this component started under `name`.
  void stop_routine(std::string_view name);
  void stop_all_routines();
  /// Calls the registered operation `name` after `delay` seconds of game time.
  void invoke(std::string_view name, double delay);
  void cancel_invoke(std::string_view name);
  bool is_invoking(std::string_view name) const;

  // Lifecycle and event callbacks.
  virtual void awake() {}
  virtual void on_enable() {}
  virtual void start() {}
  virtual void update() {}
  virtual void fixed_update() {}
  virtual void late_update() {}
  virtual void on_disable() {}
  virtual void on_destroy() {}
  virtual void on_trigger_enter(Collider&) {}
  virtual void on_trigger_stay(Collider&) {}
  virtual void on_trigger_exit(Collider&) {}
  virtual void on_collision_enter(Collision&) {}
  /// True when the component's type overrides the callback of this detail::Callback bit.
  bool overrides(std::uint8_t callback) const { return (callbacks_ & callback) != 0; }

 private:
  friend class World;
  friend class SceneObject;
  friend class SceneBuild;
  /// The host of its object's world (of the world that exists now when it has no object).
  ObjectHost& host() const;
  SceneObject* object_ = nullptr;
  const ComponentType* type_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool start_pending_ = false;
  bool in_enabled_ = false;
  bool destroyed_ = false;
  /// Which callbacks the type overrides (detail::Callback bits); all for types of unknown make.
  std::uint8_t callbacks_ = 0x7F;
  /// Place in each of the world's three walk lists, -1 when not in it.
  int walk_index_[3] = {-1, -1, -1};
  /// The registered type's answers to type tests (ComponentType::is_a), once a test has looked them up.
  const std::vector<std::int8_t>* relations_ = nullptr;
  friend bool detail::is_type(Component&, const ComponentType*, bool (*)(Component*));
  friend bool detail::is_type(Component&, const detail::WantedType&, bool (*)(Component*));
};

namespace detail {
/// Callbacks a component type may override; the frame walks, and physics tells, only those that do.
enum Callback : std::uint8_t {
  kUpdate = 1, kFixedUpdate = 2, kLateUpdate = 4,  // the order of the world's walks
  kTriggerEnter = 8, kTriggerStay = 16, kTriggerExit = 32, kCollisionEnter = 64,
};
/// Bits of the callbacks a component type overrides.
template <class T>
constexpr std::uint8_t callback_mask() {
  std::uint8_t mask = 0;
  if constexpr (!std::is_same_v<decltype(&T::update), void (Component::*)()>) mask |= kUpdate;
  if constexpr (!std::is_same_v<decltype(&T::fixed_update), void (Component::*)()>) mask |= kFixedUpdate;
  if constexpr (!std::is_same_v<decltype(&T::late_update), void (Component::*)()>) mask |= kLateUpdate;
  if constexpr (!std::is_same_v<decltype(&T::on_trigger_enter), void (Component::*)(Collider&)>) mask |= kTriggerEnter;
  if constexpr (!std::is_same_v<decltype(&T::on_trigger_stay), void (Component::*)(Collider&)>) mask |= kTriggerStay;
  if constexpr (!std::is_same_v<decltype(&T::on_trigger_exit), void (Component::*)(Collider&)>) mask |= kTriggerExit;
  if constexpr (!std::is_same_v<decltype(&T::on_collision_enter), void (Component::*)(Collision&)>) mask |= kCollisionEnter;
  return mask;
}
}  // namespace detail

const ComponentType* find_component_type(const std::type_info& type);

namespace detail {
/// `is_type` answering inline once the pair of types is known.
inline bool is_type(Component& c, const WantedType& want, bool (*cast)(Component*)) {
  if (const std::vector<std::int8_t>* known = c.relations_; known && want.id < known->size()) {
    const std::int8_t answer = (*known)[want.id];
    if (answer >= 0) return answer != 0;
  }
  return is_type(c, want.type, cast);
}
}  // namespace detail

/// `c` as a T (its type or a base of it), or null: a dynamic_cast that answers from what it learnt.
template <class T>
T* component_as(Component* c) {
  static const detail::WantedType want = detail::wanted_type(find_component_type(typeid(T)));
  if (!c || !detail::is_type(*c, want, [](Component* x) { return dynamic_cast<T*>(x) != nullptr; })) return nullptr;
  if constexpr (std::is_base_of_v<Component, T>) return static_cast<T*>(c);
  else return dynamic_cast<T*>(c);
}

template <class T>
T* SceneObject::get_component() const {
  for (const auto& c : components_) {
    if (!c->destroyed_) {
      if (T* t = component_as<T>(c.get())) return t;
    }
  }
  return nullptr;
}

template <class T>
T* SceneObject::get_component_in_children(bool include_inactive) const {
  if (!include_inactive && !active_in_hierarchy_) return nullptr;
  if (T* t = get_component<T>()) return t;
  for (SceneObject* child : transform_.children()) {
    if (T* t = child->get_component_in_children<T>(include_inactive)) return t;
  }
  return nullptr;
}

template <class T>
T& SceneObject::add_component() {
  auto component = std::make_unique<T>();
  component->type_ = find_component_type(typeid(T));
  component->callbacks_ = detail::callback_mask<T>();
  return static_cast<T&>(add_component(std::move(component)));
}

}  // namespace engine
