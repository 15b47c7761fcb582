#pragma once
// Rigid-body physics on Bullet: bodies, colliders, trigger and collision callbacks, ray queries.
//
// A `PhysicsWorld` is made by whoever sets up the world and registered as a frame service; every
// fixed step it pushes moved transforms into Bullet, steps once, pulls dynamic bodies back into
// their transforms and then calls the trigger and collision callbacks of the components involved.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/world.h"

class btCollisionShape;
class btCollisionObject;
class btCompoundShape;
class btRigidBody;
class btDiscreteDynamicsWorld;
class btTypedConstraint;

namespace engine {

class Collider;
class PhysicsWorld;
class RigidBody;

/// What a collision callback learns about the other side of a contact.
struct Collision {
  /// The other side's collider.
  Collider* collider = nullptr;
  /// The other side's body object, or its collider's object when that collider has no body.
  SceneObject* object = nullptr;
  /// A contact point in world space (midway between the two surfaces).
  Vec3 point = Vec3(0);
  /// Unit contact normal, pointing from the other side toward the side that is told.
  Vec3 normal = Vec3(0);
  /// Speed of the two sides relative to each other at the contact point, just before the step that touched.
  float relative_speed = 0;
};

/// Result of `PhysicsWorld::raycast`.
struct RaycastHit {
  /// The collider hit first.
  Collider* collider = nullptr;
  /// The body the hit collider belongs to, or null for a static collider.
  RigidBody* rigidbody = nullptr;
  /// Where the ray met the surface, the surface normal there and the distance from the ray's start.
  Vec3 point = Vec3(0);
  Vec3 normal = Vec3(0);
  float distance = 0;
};

/// What a ray cast meets: colliders that are not triggers; triggers as well; or only the static
/// colliders (no body: the scene's fixed solid parts).
enum class RaySees { Solid, SolidAndTriggers, Statics };

/// How `RigidBody::add_force` applies its vector.
enum class ForceMode {
  Force,           // newtons, over the next step
  Acceleration,    // metres per second squared, over the next step, whatever the mass
  Impulse,         // newton-seconds, at once
  VelocityChange,  // metres per second, at once, whatever the mass
};

/// Shape of a collider in world units (after scale); what Bullet builds its shape from.
struct ShapeDesc {
  enum Kind { None, Box, Sphere, Capsule };
  Kind kind = None;
  Vec3 dims = Vec3(0);  // box: full size; sphere: radius in x; capsule: radius in x, total height in y
  int axis = 1;         // capsule axis 0 = x, 1 = y, 2 = z
  bool operator==(const ShapeDesc&) const = default;
};

/// A field of a collider or a body that the physics step takes from it (a collider's `center`,
/// `is_trigger`, `size`, ...; a body's `mass`, `is_kinematic`, ...). It reads as its value; assigning
/// one has the physics world look at its owner again before its next step, so that colliders and bodies
/// nobody changes cost the step nothing. Assign whole values (`size = Vec3(2, 1, 2)`).
template <class T, class Owner>
class WatchedField {
 public:
  using field_type = T;
  WatchedField(Owner* owner, const T& value) : value_(value), owner_(owner) {}
  WatchedField(const WatchedField&) = delete;
  WatchedField& operator=(const WatchedField& other) { return *this = other.value_; }
  WatchedField& operator=(const T& value);
  operator const T&() const { return value_; }
  const T& value() const { return value_; }

 private:
  T value_;  // first: the scene loader writes registered fields in place, before the owner joins
  Owner* owner_;
};
/// A field that gives a collider its shape.
template <class T>
using ShapeField = WatchedField<T, Collider>;
/// A field of a body's simulation (mass, kind, gravity, locks, damping).
template <class T>
using BodyField = WatchedField<T, RigidBody>;

/// A body moved by the physics simulation (or, when kinematic, by its transform).
/// Colliders on its object and on descendant objects (without a nearer body) make up its shape.
class RigidBody : public Component {
 public:
  RigidBody();
  /// Leaves the physics world when still in it (a world torn down without callbacks).
  ~RigidBody() override;

  /// Mass in kilograms (dynamic bodies; at least 0.001 is used).
  BodyField<float> mass{this, 1};
  /// Kinematic bodies follow their transform and push dynamic bodies out of the way.
  BodyField<bool> is_kinematic{this, false};
  /// Dynamic bodies fall with the world's gravity while this is set.
  BodyField<bool> use_gravity{this, true};
  /// Rotation locks about the world axes.
  BodyField<bool> freeze_rotation_x{this, false};
  BodyField<bool> freeze_rotation_y{this, false};
  BodyField<bool> freeze_rotation_z{this, false};
  /// Linear damping: the body loses about `drag * dt` of its speed each step.
  BodyField<float> drag{this, 0};
  /// Angular damping, in the same sense as `drag`.
  BodyField<float> angular_drag{this, 0.05f};

  /// Switches between kinematic and dynamic at once.
  void set_kinematic(bool kinematic);
  /// The body's current linear velocity.
  Vec3 velocity() const;
  void set_velocity(const Vec3& velocity);
  /// The body's current angular velocity in radians per second.
  Vec3 angular_velocity() const;
  void set_angular_velocity(const Vec3& velocity);
  /// Pushes the body at its centre; forces act over the next step, impulses at once. Kinematic bodies ignore it.
  void add_force(const Vec3& force, ForceMode mode = ForceMode::Force);
  /// Turns the body with a torque (newton-metres) over the next step; rotation locks apply.
  void add_torque(const Vec3& torque);
  /// True while the body is part of a physics world's simulation.
  bool simulated() const { return in_world_; }

  /// Joins the current physics world (if any); leaves it when disabled or destroyed.
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;

 private:
  friend class PhysicsWorld;
  friend class Collider;
  template <class T, class Owner>
  friend class WatchedField;
  /// A body field was assigned: the next step looks at this body.
  void field_changed();
  struct Applied {
    float mass = -1, drag = -1, angular_drag = -1;
    bool kinematic = false, gravity = false, fx = false, fy = false, fz = false;
  };
  PhysicsWorld* physics_ = nullptr;     // set while registered
  std::unique_ptr<btRigidBody> body_;
  std::unique_ptr<btCompoundShape> compound_;  // null when a single collider's shape is used as is
  std::vector<Collider*> parts_;        // non-trigger colliders making up the shape, by sequence
  bool in_world_ = false;
  bool shape_dirty_ = true;
  bool watching_ = false;  // counted as a watcher of its transform (Transform::watch)
  bool changed_ = false;   // in the world's list of bodies the next step looks at
  std::uint64_t joined_ = 0;  // when it joined the world, in the world's joining order of bodies
  Applied applied_;
  Vec3 velocity_ = Vec3(0), angular_velocity_ = Vec3(0);  // kept while not simulated
  Vec3 pose_position_ = Vec3(0);  // world pose last given to or taken from Bullet
  Quat pose_rotation_ = Quat(1, 0, 0, 0);
  std::uint64_t pose_version_ = ~std::uint64_t{0};  // transform version of that pose (none yet: all ones)
  Vec3 pre_linear_ = Vec3(0), pre_angular_ = Vec3(0);  // velocities before the current step
};

/// Base of the collider shapes. A collider belongs to the nearest enabled RigidBody on its object or
/// above it; without one it is static. Triggers report overlaps instead of pushing back.
class Collider : public Component {
 public:
  /// Takes the next creation sequence number.
  Collider();
  /// Leaves the physics world when still in it (a world torn down without callbacks).
  ~Collider() override;

  /// Offset of the shape in the object's local space.
  ShapeField<Vec3> center{this, Vec3(0)};
  /// Triggers report overlaps through on_trigger_* and never push back.
  ShapeField<bool> is_trigger{this, false};

  /// The body this collider belongs to, or null when it is static.
  RigidBody* attached_rigidbody() const { return body_; }
  /// Order of creation; pairs of colliders are reported in this order.
  std::uint64_t sequence() const { return seq_; }

  /// Joins the current physics world (if any); leaves it, and its pairs without an exit, when
  /// disabled, switched off or destroyed.
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;

 protected:
  /// Describes the shape for an object of world scale `scale`; false when there is none.
  virtual bool describe(const Vec3& scale, ShapeDesc& out) const;

 private:
  friend class PhysicsWorld;
  friend class RigidBody;
  template <class T, class Owner>
  friend class WatchedField;
  /// A shape field was assigned: the next step looks at this collider.
  void field_changed();
  enum class Mode : std::uint8_t { None, Part, Own };
  struct WorldBox;                      // defined with the trigger test
  PhysicsWorld* physics_ = nullptr;     // set while registered
  std::uint64_t seq_;
  std::uint32_t generation_ = 0;        // changes each time the collider leaves the world
  RigidBody* body_ = nullptr;
  Mode mode_ = Mode::None;
  bool dirty_ = true;                   // the Bullet shape must be rebuilt
  bool resolve_ = true;                 // the owning body must be found again
  int group_ = 0;                       // filter group of `own_` while it is in the world
  int part_index_ = -1;                 // child index in the body's compound, -1 when the shape is used as is
  std::unique_ptr<btCollisionShape> shape_;
  std::unique_ptr<btCollisionObject> own_;  // statics and triggers are collision objects of their own
  ShapeDesc built_;
  std::unique_ptr<WorldBox> world_box_; // a box of its own: its world box, kept while it does not move (made with the collider)
  std::uint64_t step_version_ = 0;      // Transform::version_below as taken by the current step's sync
  std::uint64_t joined_ = 0;            // when it joined the world, in the world's joining order
  bool watching_ = false;               // counted as a watcher of its transform (Transform::watch)
  bool changed_ = false;                // in the world's list of colliders the next step looks at
  bool listed_ = false;                 // in the world's list of colliders whose body is found again
  bool assigned_ = false;               // a shape field was assigned since the last step looked
  Vec3 built_center_ = Vec3(0), built_scale_ = Vec3(1);
  bool built_trigger_ = false;
  Vec3 offset_ = Vec3(0);               // scaled centre
  SceneObject* parent_ = nullptr;       // the object's parent when the owner was found
  Vec3 pushed_position_ = Vec3(0);      // pose last given to Bullet (world for `own_`, body-local for parts)
  Quat pushed_rotation_ = Quat(1, 0, 0, 0);
  // Transform versions (Transform::version_below) the pushed pose and the built scale were taken at;
  // all ones when not taken yet. While they hold, the per-step sync skips the collider.
  std::uint64_t pushed_version_ = ~std::uint64_t{0};
  std::uint64_t scale_version_ = ~std::uint64_t{0};
  // Trigger callbacks (detail::Callback bits) that components of this collider's object and of its
  // body's object (when another one) override, as of the world's lifecycle count `listens_at_` and
  // the body `listens_body_`.
  std::uint8_t listens_own_ = 0, listens_above_ = 0;
  std::uint64_t listens_at_ = ~std::uint64_t{0};
  const RigidBody* listens_body_ = nullptr;
};

/// An axis-aligned box in the object's local space.
class BoxCollider : public Collider {
 public:
  /// Full edge lengths, scaled by the object's world scale.
  ShapeField<Vec3> size{this, Vec3(1)};

 protected:
  bool describe(const Vec3& scale, ShapeDesc& out) const override;
};

/// A sphere.
class SphereCollider : public Collider {
 public:
  /// Scaled by the largest axis of the object's world scale.
  ShapeField<float> radius{this, 0.5f};

 protected:
  bool describe(const Vec3& scale, ShapeDesc& out) const override;
};

/// A capsule along one local axis; `height` includes both caps.
class CapsuleCollider : public Collider {
 public:
  /// Scaled by the larger of the two cross axes of the object's world scale.
  ShapeField<float> radius{this, 0.5f};
  /// Total length along `direction`, caps included (at least twice the radius).
  ShapeField<float> height{this, 2.0f};
  /// Axis: 0 = x, 1 = y, 2 = z.
  ShapeField<int> direction{this, 1};

 protected:
  bool describe(const Vec3& scale, ShapeDesc& out) const override;
};

template <class T, class Owner>
WatchedField<T, Owner>& WatchedField<T, Owner>::operator=(const T& value) {
  value_ = value;
  owner_->field_changed();
  return *this;
}

/// Holds its object's RigidBody to another body at one point of each (a ball joint), as long as it is
/// connected, enabled and both bodies are simulated. The physics world owns the Bullet constraint and
/// has it in Bullet's world only during its step, so a body destroyed between steps never leaves
/// Bullet holding a constraint on freed memory.
class PointJoint : public Component {
 public:
  ~PointJoint() override;
  /// Connects this object's body at `anchor` (its local frame) to `other` at `other_anchor` (the other's
  /// local frame); false when this object has no body or `other` is it.
  bool connect(RigidBody& other, const Vec3& anchor, const Vec3& other_anchor);
  /// Lets go of the other body.
  void disconnect();
  /// The connected body, or null.
  RigidBody* connected_body() const { return other_.get(); }
  /// Joins the current physics world's joints while enabled.
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;

 private:
  friend class PhysicsWorld;
  PhysicsWorld* physics_ = nullptr;  // set while registered
  Ref<RigidBody> own_, other_;
  Vec3 anchor_ = Vec3(0), other_anchor_ = Vec3(0);
  std::unique_ptr<btTypedConstraint> constraint_;  // built at the first step after connecting
  bool in_bullet_ = false;
};

/// The Bullet world and the bookkeeping between it and the scene; a subsystem of the World.
class PhysicsWorld : public FrameService {
 public:
  /// Enabled bodies, colliders and joints of the current world join at once.
  PhysicsWorld();
  /// Takes everything out of Bullet and leaves the world's services.
  ~PhysicsWorld() override;
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  /// The current world's physics world, or null (components then do nothing physical).
  static PhysicsWorld* current();

  /// One fixed step: push moved transforms, step Bullet once, pull dynamic bodies, call back.
  void physics_step() override;

  /// Gravity for every dynamic body that uses it, (0, -9.81, 0) at first.
  Vec3 gravity() const;
  void set_gravity(const Vec3& gravity);

  /// Closest collider hit by a ray from `from` along `direction` within `max_distance`, among
  /// those `sees` names.
  bool raycast(const Vec3& from, const Vec3& direction, float max_distance, RaycastHit& hit,
               RaySees sees = RaySees::Solid);

  /// The underlying Bullet world, for tools and measurements.
  btDiscreteDynamicsWorld& bullet();

 private:
  friend class RigidBody;
  friend class Collider;
  friend class PointJoint;
  struct Impl;

  void join(RigidBody& body);
  void leave(RigidBody& body);
  void join(Collider& collider);
  void leave(Collider& collider);
  void join(PointJoint& joint);
  void leave(PointJoint& joint);
  void add_joints();
  void remove_joints();
  void sync_body(RigidBody& body);
  void prepare();
  /// Takes the colliders at and below a transform that changed into the next step's look.
  static void transform_changed(Transform& transform);

  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
