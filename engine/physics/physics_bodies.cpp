// Bodies, colliders and their shapes: how a collider finds the body it belongs to, the Bullet
// bodies, compound shapes and collision objects built and rebuilt from them, their filter groups,
// and the components' own operations (forces, velocities, the shapes each collider describes).
#include "engine/physics/physics.h"

#include "engine/physics/physics_internal.h"

namespace engine {

namespace {

// One counter serves the colliders of all worlds, so two colliders never share a number and a sort
// by `seq_` has no ties.
std::uint64_t next_sequence = 1;

// Bullet damps by (1 - d)^dt; pick d so that one fixed step keeps 1 - drag * dt of the speed.
float bullet_damping(float drag) {
  // Written as a negated test so that NaN ends up here too, along with zero and negative drag.
  if (!(drag > 0)) return 0;
  // With a step of 0.02 s, a drag of 2 keeps 0.96 of the speed per step. The returned d is 1 -
  // 0.96^50, about 0.87, and Bullet's (1 - d)^0.02 gives 0.96 back.
  float keep = 1 - drag * World::kFixedStep;
  // Drag of 1 / step or more would stop the body within one step. Full damping is returned before
  // `pow` could see a negative base and yield NaN.
  if (keep <= 0) return 1;
  return 1 - std::pow(keep, 1 / World::kFixedStep);
}

// Turns any extent into one Bullet can build a shape from: a mirrored -2 becomes 2, while 0, NaN
// and infinity become 0.0001.
float positive(float v) { return std::isfinite(v) ? std::max(std::abs(v), 1e-4f) : 1e-4f; }

}  // namespace

// Climbs from the collider's own object to the root, so the nearest registered body wins. A body
// that has left the world has a null `physics_` and is passed over, which lets its colliders fall
// to a body further up or become static.
RigidBody* PhysicsWorld::Impl::find_body(Collider& c) {
  for (SceneObject* o = &c.object(); o; o = o->transform().parent()) {
    for (const auto& comp : o->components()) {
      auto* rb = dynamic_cast<RigidBody*>(comp.get());
      if (rb && rb->physics_) return rb;  // registered, even when on its way out
    }
  }
  return nullptr;
}

// Takes the body out of Bullet's world but keeps the `btRigidBody` for `add_body` to put back.
// Calling it for a body that is not in the world does nothing.
void PhysicsWorld::Impl::remove_body(RigidBody& b) {
  if (!b.in_world_) return;
  btRigidBody& r = *b.body_;
  // Bullet holds the true velocities of a dynamic body, so they are saved for `add_body` to
  // restore; otherwise each rebuild would stop the body. For a kinematic one the stored velocities
  // stay as they were. The test uses the applied kind, since the field may have been assigned
  // since.
  if (!b.applied_.kinematic) {
    b.velocity_ = to_vec(r.getLinearVelocity());
    b.angular_velocity_ = to_vec(r.getAngularVelocity());
  }
  world.removeRigidBody(&r);
  b.in_world_ = false;
  moving_dirty = true;
}

// Copies the fields into Bullet. The collision shape has to be set already, because the inertia is
// computed from it.
void PhysicsWorld::Impl::apply_props(RigidBody& b) {
  btRigidBody& r = *b.body_;
  bool kinematic = b.is_kinematic;
  int flags = r.getCollisionFlags();
  r.setCollisionFlags(kinematic ? flags | btCollisionObject::CF_KINEMATIC_OBJECT
                                : flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
  // Mass 0 is Bullet's way of saying that no force or contact moves the body, hence its use for
  // kinematic ones. A non-finite mass counts as 1 kg.
  float mass = kinematic ? 0.0f : (std::isfinite(b.mass.value()) ? std::max(b.mass.value(), 0.001f) : 1.0f);
  btVector3 inertia(0, 0, 0);
  if (!kinematic && r.getCollisionShape()) r.getCollisionShape()->calculateLocalInertia(mass, inertia);
  r.setMassProps(mass, inertia);
  r.updateInertiaTensor();
  // Without this flag Bullet would give the body the world's gravity when it is added, undoing a
  // cleared `use_gravity`.
  r.setFlags(r.getFlags() | BT_DISABLE_WORLD_GRAVITY);
  r.setGravity(b.use_gravity && !kinematic ? world.getGravity() : btVector3(0, 0, 0));
  r.setDamping(bullet_damping(b.drag), bullet_damping(b.angular_drag));
  r.setAngularFactor(btVector3(b.freeze_rotation_x ? 0 : 1, b.freeze_rotation_y ? 0 : 1, b.freeze_rotation_z ? 0 : 1));
  // Keeps the values as assigned, not the clamped ones, except that the kinematic state is the one
  // in force. Other methods read `applied_.kinematic` to know how Bullet currently treats the
  // body.
  b.applied_ = {b.mass, b.drag, b.angular_drag, kinematic, b.use_gravity,
                b.freeze_rotation_x, b.freeze_rotation_y, b.freeze_rotation_z};
}

// Enters the body at its transform's pose with its stored velocities. It must be out of the world
// and have its shape; `rebuild_body` sees to both.
void PhysicsWorld::Impl::add_body(RigidBody& b) {
  btRigidBody& r = *b.body_;
  Vec3 p = b.transform().position();
  Quat q = b.transform().rotation();
  btTransform t = bt_pose(p, q);
  r.setWorldTransform(t);
  r.setInterpolationWorldTransform(t);
  b.pose_position_ = p;
  b.pose_rotation_ = q;
  b.pose_version_ = b.transform().version_below();
  // Has to come before the velocities are set: they depend on the applied kind and on the angular
  // factor written here.
  apply_props(b);
  bool kinematic = b.applied_.kinematic;
  btVector3 lin = kinematic ? btVector3(0, 0, 0) : to_bt(b.velocity_);
  // The factor is 0 on locked axes, so spin stored before a lock was switched on is dropped: (1,
  // 2, 3) with y locked becomes (1, 0, 3).
  btVector3 ang = kinematic ? btVector3(0, 0, 0) : to_bt(b.angular_velocity_) * r.getAngularFactor();
  r.setLinearVelocity(lin);
  r.setAngularVelocity(ang);
  r.setInterpolationLinearVelocity(lin);
  r.setInterpolationAngularVelocity(ang);
  int group = kinematic ? kKinematicGroup : kDynamicGroup;
  // A body without colliders moves but meets nothing: it takes part in no pair (gaining a collider
  // rebuilds it with its group's mask).
  world.addRigidBody(&r, group, b.parts_.empty() ? 0 : mask_for(group));
  // A sleeping body would stop following its transform or ignore game forces.
  r.forceActivationState(DISABLE_DEACTIVATION);
  b.in_world_ = true;
  moving_dirty = true;
  aabbs_stale = true;
}

// Builds the body's shape from `parts_` and puts the body back. It leaves the world first because
// the old compound is freed below while the `btRigidBody` still points to it.
void PhysicsWorld::Impl::rebuild_body(RigidBody& b) {
  remove_body(b);
  // Parts are appended in the order they attach. Sorting by creation makes the child order, and so
  // the child indices, independent of that.
  std::sort(b.parts_.begin(), b.parts_.end(), [](Collider* x, Collider* y) { return x->seq_ < y->seq_; });
  btCollisionShape* shape;
  // A lone collider can lend its shape directly only if its frame is the body's own: same object
  // and no offset. A single box with centre (0, 1, 0) still needs a compound to carry the offset.
  bool direct = b.parts_.size() == 1 && &b.parts_[0]->object() == &b.object() && b.parts_[0]->offset_ == Vec3(0);
  if (direct) {
    b.compound_.reset();
    shape = b.parts_[0]->shape_.get();
    b.parts_[0]->part_index_ = -1;
  } else {
    int n = static_cast<int>(b.parts_.size());
    // The first argument turns on the compound's bounding tree, here from nine children up; the
    // second reserves room for them.
    b.compound_ = std::make_unique<btCompoundShape>(n > 8, n);
    for (int i = 0; i < n; ++i) {
      Collider& part = *b.parts_[static_cast<size_t>(i)];
      Vec3 p;
      Quat q;
      // `p` and `q` are the part's pose in the body's frame. When that pose cannot be had, the
      // part is marked so that its owner is looked up again in the next step.
      if (!relative_pose(part.object(), b.object(), p, q)) mark(part);
      // The offset is in the part's axes, so it is turned before it is added: with a quarter turn
      // about z, (1, 0, 0) moves the child by (0, 1, 0).
      b.compound_->addChildShape(bt_pose(p + q * part.offset_, q), part.shape_.get());
      part.part_index_ = i;
      part.pushed_position_ = p;
      part.pushed_rotation_ = q;
      part.pushed_version_ = part.transform().version_below(&b.object());
    }
    shape = b.compound_.get();
  }
  if (!b.body_) {
    // The mass of 1 only gets the body constructed; `apply_props` sets the real one. There is no
    // motion state, so poses pass through the world transform alone.
    btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, shape);
    b.body_ = std::make_unique<btRigidBody>(info);
    b.body_->setUserPointer(&b);
    // The index tells what the untyped user pointer holds: a `RigidBody` here, a `Collider` for
    // the objects made in `attach`.
    b.body_->setUserIndex(kBodyObject);
  } else {
    b.body_->setCollisionShape(shape);
  }
  b.shape_dirty_ = false;
  add_body(b);
}

// Replaces the collider's shape and records what it was built from. The old shape is freed, so the
// collider must be detached first, or Bullet would keep a pointer to it.
void PhysicsWorld::Impl::rebuild_shape(Collider& c) {
  Vec3 scale = lossy_scale(c.object());
  ShapeDesc d;
  // Resets whatever a failing `describe` may have written, so that the kind is `None` and no shape
  // is made.
  if (!c.describe(scale, d)) d = ShapeDesc{};
  if (auto* cap = dynamic_cast<CapsuleCollider*>(&c); cap && (cap->direction < 0 || cap->direction > 2))
    log_warning("CapsuleCollider on \"" + c.object().name() + "\": direction " + std::to_string(cap->direction.value()) +
                " is not 0, 1 or 2; using 1 (y)");
  c.built_ = d;
  c.built_scale_ = scale;
  c.scale_version_ = c.transform().version_below();
  c.built_center_ = c.center;
  c.built_trigger_ = c.is_trigger;
  // Scaled but not yet rotated: centre (1, 0, 0) at scale (2, 1, 1) gives (2, 0, 0). Those who use
  // it apply the rotation.
  c.offset_ = scale * c.center.value();
  c.shape_.reset();
  switch (d.kind) {
    case ShapeDesc::Box: {
      // Bullet takes half extents: a 2 x 1 x 0.02 box is passed as (1, 0.5, 0.01), and its margin
      // is then capped at 0.005.
      btVector3 half = to_bt(d.dims * 0.5f);
      auto box = std::make_unique<btBoxShape>(half);
      // The margin lies inside the box; thin boxes need a thinner one.
      float min_half = std::min({half.x(), half.y(), half.z()});
      box->setMargin(std::min(box->getMargin(), 0.5f * min_half));
      c.shape_ = std::move(box);
      break;
    }
    case ShapeDesc::Sphere: c.shape_ = std::make_unique<btSphereShape>(d.dims.x); break;
    case ShapeDesc::Capsule: {
      // Bullet's capsule height leaves out the caps: radius 0.5 and total height 2 give a middle
      // part of 1. The clamp keeps rounding from making it negative.
      float r = d.dims.x, h = std::max(0.0f, d.dims.y - 2 * r);
      if (d.axis == 0) c.shape_ = std::make_unique<btCapsuleShapeX>(r, h);
      else if (d.axis == 2) c.shape_ = std::make_unique<btCapsuleShapeZ>(r, h);
      else c.shape_ = std::make_unique<btCapsuleShape>(r, h);
      break;
    }
    case ShapeDesc::None: break;
  }
  // Each shape names its collider, since a compound's user pointer says nothing about its single
  // parts.
  if (c.shape_) c.shape_->setUserPointer(&c);
  c.dirty_ = false;
}

// Takes the collider out of Bullet but leaves `body_` set, so callers change that afterwards.
void PhysicsWorld::Impl::detach(Collider& c) {
  if (c.mode_ == Collider::Mode::Part) {
    if (RigidBody* b = c.body_) {
      // The body's shape contains this part, so the whole body leaves the world until
      // `resolve_topology` rebuilds it without the part.
      remove_body(*b);
      std::erase(b->parts_, &c);
      b->shape_dirty_ = true;
      topology_dirty = true;
    }
  } else if (c.mode_ == Collider::Mode::Own) {
    world.removeCollisionObject(c.own_.get());
  }
  c.mode_ = Collider::Mode::None;
  c.part_index_ = -1;
}

// A part only joins its body's list here; the body is rebuilt later, once for all its new parts.
// Other colliders enter Bullet at once, and `None` is merely recorded. `body_` must already be the
// new owner.
void PhysicsWorld::Impl::attach(Collider& c, Collider::Mode mode, int group) {
  if (mode == Collider::Mode::Part) {
    RigidBody& b = *c.body_;
    remove_body(b);
    b.parts_.push_back(&c);
    b.shape_dirty_ = true;
  } else if (mode == Collider::Mode::Own) {
    if (!c.own_) c.own_ = std::make_unique<btCollisionObject>();
    btCollisionObject& o = *c.own_;
    o.setCollisionShape(c.shape_.get());
    // A trigger is a static object without contact response: overlaps are found but nothing is
    // pushed.
    o.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT |
                        (c.built_trigger_ ? btCollisionObject::CF_NO_CONTACT_RESPONSE : 0));
    o.setUserPointer(&c);
    o.setUserIndex(kOwnCollider);
    Vec3 p = c.transform().position();
    Quat q = c.transform().rotation();
    o.setWorldTransform(bt_pose(p + q * c.offset_, q));
    o.setInterpolationWorldTransform(o.getWorldTransform());
    keep_world_box(c);
    c.pushed_position_ = p;
    c.pushed_rotation_ = q;
    c.pushed_version_ = c.transform().version_below();
    // Static colliders and triggers sleep, so that Bullet does not recompute their bounds every
    // step; they still meet the bodies, which never sleep, and push_own updates their bounds when
    // they move. A trigger of a body moves with it and stays awake, like the body.
    o.forceActivationState(c.body_ ? DISABLE_DEACTIVATION : ISLAND_SLEEPING);
    world.addCollisionObject(&o, group, mask_for(group));
    c.group_ = group;
  }
  c.mode_ = mode;
}

// Goes on below nearer bodies as well. Colliders there find the same owner again and
// `resolve_topology` leaves them as they are.
void PhysicsWorld::Impl::mark_subtree(SceneObject& o) {
  for (const auto& comp : o.components())
    if (auto* c = dynamic_cast<Collider*>(comp.get()); c && c->physics_) mark(*c);
  for (SceneObject* child : o.transform().children()) mark_subtree(*child);
}

// Settles the owner, shape and Bullet role of each listed collider, then rebuilds the bodies whose
// shape changed.
void PhysicsWorld::Impl::resolve_topology() {
  topology_dirty = false;
  // Those listed from here on (a part found outside its body while the bodies are rebuilt) are
  // resolved in the next step.
  const std::size_t count = to_resolve.size();
  // Working in joining order makes the result independent of the order in which changes were
  // noticed.
  sort_by_joining(to_resolve, count);
  for (std::size_t i = 0; i < count; ++i) {
    Collider* c = to_resolve[i];
    c->listed_ = false;
    if (!c->resolve_ && !c->dirty_) continue;
    c->resolve_ = false;
    RigidBody* want = find_body(*c);
    if (c->dirty_) {
      // Detaching comes first because `rebuild_shape` frees the shape. It also resets the mode, so
      // a collider that still has a shape counts as changed below and is attached again.
      detach(*c);
      rebuild_shape(*c);
    }
    // A trigger never becomes a part, even under a body, since the body's shape pushes back. It
    // gets an object of its own and only its group depends on the body.
    Collider::Mode mode = !c->shape_ ? Collider::Mode::None
                          : (want && !c->built_trigger_) ? Collider::Mode::Part
                                                         : Collider::Mode::Own;
    int group = !c->built_trigger_ ? kStaticGroup : want ? kBodyTriggerGroup : kStaticTriggerGroup;
    // The group matters only for objects of their own; a part takes part in collisions under its
    // body's group.
    bool same = c->mode_ == mode && c->body_ == want && (mode != Collider::Mode::Own || c->group_ == group);
    if (!same) {
      detach(*c);
      // Set between the two calls: `detach` needs the old body to remove the part from its list,
      // `attach` the new one.
      c->body_ = want;
      attach(*c, mode, group);
    }
    c->parent_ = c->transform().parent();
  }
  // Bodies wait until all listed colliders are settled, so one that gains three colliders is built
  // once, not three times.
  for (RigidBody* b : bodies)
    if (b->shape_dirty_) rebuild_body(*b);
  // Only the entries handled above go; those appended during the rebuilds stay and keep the
  // topology dirty for the next step.
  to_resolve.erase(to_resolve.begin(), to_resolve.begin() + static_cast<std::ptrdiff_t>(count));
  if (!to_resolve.empty()) topology_dirty = true;
}

void PhysicsWorld::join(RigidBody& body) {
  if (body.physics_) return;
  body.physics_ = this;
  impl_->joined = true;
  body.shape_dirty_ = true;
  body.joined_ = ++impl_->body_joins;
  impl_->bodies.push_back(&body);
  Impl::watch(body);
  impl_->topology_dirty = true;
  // Colliders below may have been static or part of a body higher up, so they look for their owner
  // again.
  if (body.has_object()) impl_->mark_subtree(body.object());
}

// Unregisters the body and orphans its colliders, which stay registered and find a new owner at
// the next resolve. Its velocities survive through `remove_body` should it join again.
void PhysicsWorld::leave(RigidBody& body) {
  Impl& im = *impl_;
  if (body.physics_ != this) return;
  im.remove_body(body);
  for (Collider* c : im.colliders) {
    if (c->body_ != &body) continue;
    im.mark(*c);
    // Only triggers have an object of their own to remove. Parts left Bullet with the body, and
    // the list that held them is cleared below.
    if (c->mode_ == Collider::Mode::Own) im.detach(*c);
    c->mode_ = Collider::Mode::None;
    c->part_index_ = -1;
    c->body_ = nullptr;
  }
  body.parts_.clear();
  body.compound_.reset();
  body.shape_dirty_ = true;
  body.physics_ = nullptr;
  Impl::unwatch(body);
  std::erase(im.bodies, &body);
  if (std::exchange(body.changed_, false)) std::erase(im.bodies_changed, &body);
  im.moving_dirty = true;
  im.topology_dirty = true;
}

// Nothing enters Bullet yet: marking the collider leaves the search for its owner and the making
// of its shape to `resolve_topology`.
void PhysicsWorld::join(Collider& collider) {
  if (collider.physics_) return;
  collider.physics_ = this;
  impl_->joined = true;
  collider.mode_ = Collider::Mode::None;
  collider.body_ = nullptr;
  collider.joined_ = ++impl_->joins;
  impl_->colliders.push_back(&collider);
  Impl::watch(collider);
  impl_->mark(collider);
}

void PhysicsWorld::leave(Collider& collider) {
  Impl& im = *impl_;
  if (collider.physics_ != this) return;
  // Runs while `body_` is still set, because a part is removed from its body's list through it.
  im.detach(collider);
  Impl::unwatch(collider);
  collider.body_ = nullptr;
  collider.physics_ = nullptr;
  ++collider.generation_;
  std::erase(im.colliders, &collider);
  // The world's work lists hold plain pointers, so a collider that leaves must be taken out of
  // them or they would dangle.
  if (std::exchange(collider.changed_, false)) std::erase(im.changed, &collider);
  if (std::exchange(collider.listed_, false)) std::erase(im.to_resolve, &collider);
  im.forget_pairs(collider);
}

// ---- RigidBody -------------------------------------------------------------------------------

RigidBody::RigidBody() = default;

RigidBody::~RigidBody() {
  // As a collider's: the objects above may be gone already, so their count of watchers is left as it is.
  watching_ = false;
  if (physics_) physics_->leave(*this);
}

void RigidBody::on_enable() {
  if (PhysicsWorld* p = PhysicsWorld::current()) p->join(*this);
}
void RigidBody::on_disable() {
  if (physics_) physics_->leave(*this);
}
// After an `on_disable` this finds `physics_` null and does nothing.
void RigidBody::on_destroy() {
  if (physics_) physics_->leave(*this);
}

void RigidBody::field_changed() {
  if (physics_) physics_->impl_->look_at(*this);
}

// Assigning the field alone would wait for the next step; the direct `sync_body` call applies it
// now.
void RigidBody::set_kinematic(bool kinematic) {
  is_kinematic = kinematic;
  if (physics_) physics_->sync_body(*this);
}

Vec3 RigidBody::velocity() const { return in_world_ ? to_vec(body_->getLinearVelocity()) : velocity_; }

// The stored copy matters while the body is kinematic or out of the world: `add_body` starts a
// dynamic body with it.
void RigidBody::set_velocity(const Vec3& v) {
  velocity_ = v;
  if (in_world_ && !applied_.kinematic) body_->setLinearVelocity(to_bt(v));
}

Vec3 RigidBody::angular_velocity() const {
  return in_world_ ? to_vec(body_->getAngularVelocity()) : angular_velocity_;
}

void RigidBody::set_angular_velocity(const Vec3& v) {
  // Reads the fields, not the applied values, so a lock assigned just before already counts.
  Vec3 locked(freeze_rotation_x ? 0 : v.x, freeze_rotation_y ? 0 : v.y, freeze_rotation_z ? 0 : v.z);
  angular_velocity_ = locked;
  if (in_world_ && !applied_.kinematic) body_->setAngularVelocity(to_bt(locked));
}

void RigidBody::add_force(const Vec3& force, ForceMode mode) {
  if (is_kinematic) return;
  // Clamped as in `apply_props`, so that the mass cancels out for accelerations: at 2 kg, 3 m/s²
  // becomes a force of 6 N, which Bullet divides by 2 again.
  float m = std::isfinite(mass.value()) ? std::max(mass.value(), 0.001f) : 1.0f;
  if (!in_world_) {
    // Only the immediate kinds make sense before the body is simulated.
    if (mode == ForceMode::Impulse) velocity_ += force / m;
    else if (mode == ForceMode::VelocityChange) velocity_ += force;
    return;
  }
  switch (mode) {
    case ForceMode::Force: body_->applyCentralForce(to_bt(force)); break;
    case ForceMode::Acceleration: body_->applyCentralForce(to_bt(force * m)); break;
    case ForceMode::Impulse: body_->applyCentralImpulse(to_bt(force)); break;
    case ForceMode::VelocityChange: body_->setLinearVelocity(body_->getLinearVelocity() + to_bt(force)); break;
  }
}

// Dropped, not stored, while the body is not simulated. Bullet applies the angular factor itself,
// so locked axes need no handling here.
void RigidBody::add_torque(const Vec3& torque) {
  if (in_world_ && !applied_.kinematic) body_->applyTorque(to_bt(torque));
}

// ---- colliders -------------------------------------------------------------------------------

// The world box is made with the collider (when its scene is built), not when it first reaches Bullet.
Collider::Collider() : seq_(next_sequence++), world_box_(std::make_unique<WorldBox>()) {}

Collider::~Collider() {
  // Destroyed with its object, without callbacks (a world torn down): the objects above may be gone
  // already, so their count of watchers is left as it is.
  watching_ = false;
  if (physics_) physics_->leave(*this);
}

void Collider::on_enable() {
  if (PhysicsWorld* p = PhysicsWorld::current()) p->join(*this);
}
void Collider::on_disable() {
  if (physics_) physics_->leave(*this);
}
void Collider::on_destroy() {
  if (physics_) physics_->leave(*this);
}

// A collider without a shape stays registered with mode `None` and has nothing in Bullet.
bool Collider::describe(const Vec3&, ShapeDesc&) const { return false; }

// The flag is set even outside a world, while the request to look at the collider needs one.
void Collider::field_changed() {
  assigned_ = true;
  if (physics_) physics_->impl_->look_at(*this);
}

// Multiplies axis by axis: size (2, 1, 2) at scale (1, 3, 1) gives a box of 2 x 3 x 2.
bool BoxCollider::describe(const Vec3& scale, ShapeDesc& out) const {
  const Vec3& s = size;
  out.kind = ShapeDesc::Box;
  out.dims = Vec3(positive(s.x * scale.x), positive(s.y * scale.y), positive(s.z * scale.z));
  return true;
}

// A sphere cannot stretch, so one factor scales it: radius 0.5 at scale (1, 2, 1) becomes 1.
bool SphereCollider::describe(const Vec3& scale, ShapeDesc& out) const {
  out.kind = ShapeDesc::Sphere;
  out.dims = Vec3(positive(radius * std::max({scale.x, scale.y, scale.z})), 0, 0);
  return true;
}

bool CapsuleCollider::describe(const Vec3& scale, ShapeDesc& out) const {
  const int along_axis = direction;
  // An invalid direction falls back to y, which also keeps the index into `scale` in range.
  int axis = along_axis >= 0 && along_axis <= 2 ? along_axis : 1;
  float along = scale[axis];
  // The other two axes, wrapping around: for z (2) these are x (0) and y (1).
  float across = std::max(scale[(axis + 1) % 3], scale[(axis + 2) % 3]);
  float r = positive(radius * across);
  out.kind = ShapeDesc::Capsule;
  out.axis = axis;
  // The total height is never below two radii: radius 0.5 and height 2 along y at scale (3, 1, 1)
  // give radius 1.5 and height 3, in effect a sphere.
  out.dims = Vec3(r, std::max(positive(height * along), 2 * r), 0);
  return true;
}

}  // namespace engine
