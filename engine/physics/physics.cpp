// The physics world and its step: Bullet's world set up, the scene's changes pushed into Bullet
// before each fixed step (shapes changed, bodies and colliders moved), the step itself, the bodies'
// poses pulled back after it, and the registration of the physics component types (in one place,
// in a fixed order). Bodies, colliders, pairs, joints and queries live in the physics_* files.
#include "engine/physics/physics.h"

#include "engine/physics/physics_internal.h"

namespace engine {

PhysicsWorld::Impl::Impl() {
  world.setGravity(btVector3(0, -9.81f, 0));
  world.setForceUpdateAllAabbs(false);  // only active objects (bodies) move by themselves
  broadphase.getOverlappingPairCache()->setOverlapFilterCallback(&pair_filter);
  colliders.reserve(256);
  changed.reserve(256);
  moved.reserve(256);
  to_resolve.reserve(256);
  bodies.reserve(128);
  bodies_changed.reserve(128);
  moving.reserve(128);
  for (auto* v : {&triggers_prev, &triggers_cur, &contacts_prev, &contacts_cur}) v->reserve(256);
}

void PhysicsWorld::Impl::check_changes(Collider& c, std::uint64_t version) {
  const bool assigned = std::exchange(c.assigned_, false);
  if (c.dirty_) return list_for_resolve(c);
  if (c.transform().parent() != c.parent_) mark(c);  // re-parented: maybe under another body
  // The scale can only have changed when a transform at or above the collider's did.
  bool changed = assigned && (c.center.value() != c.built_center_ || c.is_trigger.value() != c.built_trigger_);
  if (!changed && version != c.scale_version_) {
    c.scale_version_ = version;
    changed = lossy_scale(c.object()) != c.built_scale_;
  }
  if (!changed && assigned) {
    ShapeDesc d;
    if (!c.describe(c.built_scale_, d)) d = ShapeDesc{};
    changed = d != c.built_;
  }
  if (changed) {
    c.dirty_ = true;
    list_for_resolve(c);
  }
}

void PhysicsWorld::Impl::look_below(SceneObject& o) {
  const Transform& t = o.transform();
  std::uint32_t below = 0;  // watchers below this object
  for (SceneObject* child : t.children()) {
    below += child->transform().watchers();
    if (child->transform().watchers()) look_below(*child);
  }
  // The rest are colliders and a body of its own: look no further once they are found.
  std::uint32_t own = t.watchers() - below;
  if (own == 0) return;
  for (const auto& comp : o.components()) {
    if (auto* c = component_as<Collider>(comp.get()); c && c->watching_) look_at(*c);
    else if (auto* b = component_as<RigidBody>(comp.get()); b && b->watching_) look_at(*b);
    else continue;
    if (--own == 0) return;
  }
}

void PhysicsWorld::Impl::take_moved() {
  for (const Ref<SceneObject>& o : moved)
    if (SceneObject* object = o.get()) look_below(*object);
  moved.clear();
  Transform::next_watch_round();
}

void PhysicsWorld::Impl::sync_body(RigidBody& b) {
  const RigidBody::Applied& a = b.applied_;
  if (b.is_kinematic != a.kinematic) {
    // The filter group changes with the kind of body, so it goes out and back in.
    remove_body(b);
    b.velocity_ = Vec3(0);
    b.angular_velocity_ = Vec3(0);
    add_body(b);
  } else if (b.mass != a.mass || b.drag != a.drag || b.angular_drag != a.angular_drag || b.use_gravity != a.gravity ||
             b.freeze_rotation_x != a.fx || b.freeze_rotation_y != a.fy || b.freeze_rotation_z != a.fz) {
    apply_props(b);
  }
}

void PhysicsWorld::Impl::push_body(RigidBody& b) {
  btRigidBody& r = *b.body_;
  // Only a change of a transform at or above the body's can have moved it.
  const std::uint64_t version = b.transform().version_below();
  Vec3 p = b.pose_position_;
  Quat q = b.pose_rotation_;
  if (version != b.pose_version_) {
    b.pose_version_ = version;
    p = b.transform().position();
    q = b.transform().rotation();
  }
  if (p != b.pose_position_ || q != b.pose_rotation_) {
    // Kinematic bodies move there (Bullet derives their velocity); dynamic ones are teleported.
    btTransform t = bt_pose(p, q);
    r.setWorldTransform(t);
    if (!b.applied_.kinematic) r.setInterpolationWorldTransform(t);
    b.pose_position_ = p;
    b.pose_rotation_ = q;
    aabbs_stale = true;
  }
  if (!b.compound_) return;
  for (Collider* part : b.parts_) {
    if (part->part_index_ < 0 || &part->object() == &b.object()) continue;
    const std::uint64_t version = part->transform().version_below(&b.object());
    if (version == part->pushed_version_) continue;  // not moved on the body
    part->pushed_version_ = version;
    Vec3 lp;
    Quat lq;
    if (!relative_pose(part->object(), b.object(), lp, lq)) {
      mark(*part);  // moved out from under its body
      continue;
    }
    if (lp != part->pushed_position_ || lq != part->pushed_rotation_) {
      b.compound_->updateChildTransform(part->part_index_, bt_pose(lp + lq * part->offset_, lq), true);
      part->pushed_position_ = lp;
      part->pushed_rotation_ = lq;
    }
  }
}

void PhysicsWorld::Impl::push_own(Collider& c, std::uint64_t version) {
  if (version == c.pushed_version_) return;  // nothing at or above it changed
  c.pushed_version_ = version;
  Vec3 p = c.transform().position();
  Quat q = c.transform().rotation();
  if (p == c.pushed_position_ && q == c.pushed_rotation_) return;
  c.own_->setWorldTransform(bt_pose(p + q * c.offset_, q));
  world.updateSingleAabb(c.own_.get());
  keep_world_box(c);
  c.pushed_position_ = p;
  c.pushed_rotation_ = q;
}

void PhysicsWorld::Impl::pull() {
  for (RigidBody* b : moving_bodies()) {
    const btTransform& t = b->body_->getWorldTransform();
    Transform& tr = b->transform();
    tr.set_position(to_vec(t.getOrigin()));
    tr.set_rotation(to_quat(t.getRotation()));
    const RigidBody::Applied& a = b->applied_;
    if (a.fx || a.fy || a.fz) {
      // The angular factor filters torques and contacts, but the inertia tensor can still leak
      // spin into a locked axis; keep the lock exact.
      btVector3 w = b->body_->getAngularVelocity();
      b->body_->setAngularVelocity(btVector3(a.fx ? 0 : w.x(), a.fy ? 0 : w.y(), a.fz ? 0 : w.z()));
    }
    // Read back: under a parent the local round trip may change the last bits.
    b->pose_position_ = tr.position();
    b->pose_rotation_ = tr.rotation();
    b->pose_version_ = tr.version_below();
  }
}

// ---- PhysicsWorld --------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<Impl>()) {
  Transform::on_watched_change = &PhysicsWorld::transform_changed;
  // Components enabled before the physics world existed join now.
  if (!World::exists()) return;
  for (const auto& o : World::current().objects()) {
    for (const auto& comp : o->components()) {
      if (!comp->is_active_and_enabled()) continue;
      if (auto* b = dynamic_cast<RigidBody*>(comp.get())) join(*b);
      else if (auto* c = dynamic_cast<Collider*>(comp.get())) join(*c);
      else if (auto* j = dynamic_cast<PointJoint*>(comp.get())) join(*j);
    }
  }
}

PhysicsWorld::~PhysicsWorld() {
  Impl& im = *impl_;
  for (Collider* c : im.colliders) {
    im.detach(*c);
    im.unwatch(*c);
    c->body_ = nullptr;
    c->physics_ = nullptr;
    c->changed_ = c->listed_ = false;
    ++c->generation_;
  }
  im.moved.clear();
  Transform::next_watch_round();
  for (RigidBody* b : im.bodies) {
    im.remove_body(*b);
    im.unwatch(*b);
    b->parts_.clear();
    b->shape_dirty_ = true;
    b->changed_ = false;
    b->physics_ = nullptr;
  }
  for (PointJoint* j : im.joints) {
    j->constraint_.reset();
    j->physics_ = nullptr;
  }
  if (World::exists()) World::current().remove_service(this);
}

PhysicsWorld* PhysicsWorld::current() {
  return World::exists() ? World::current().subsystem<PhysicsWorld>() : nullptr;
}

btDiscreteDynamicsWorld& PhysicsWorld::bullet() { return impl_->world; }

Vec3 PhysicsWorld::gravity() const { return to_vec(impl_->world.getGravity()); }

void PhysicsWorld::set_gravity(const Vec3& gravity) {
  impl_->world.setGravity(to_bt(gravity));
  for (RigidBody* b : impl_->bodies)
    if (b->in_world_) impl_->apply_props(*b);
}

void PhysicsWorld::sync_body(RigidBody& body) {
  if (body.in_world_) impl_->sync_body(body);
}

void PhysicsWorld::prepare() {
  Impl& im = *impl_;
  im.take_moved();
  Impl::sort_by_joining(im.changed, im.changed.size());
  // No transform changes from here to the pushes: each collider's version is taken once.
  for (Collider* c : im.changed) {
    c->step_version_ = c->transform().version_below();
    im.check_changes(*c, c->step_version_);
    if (c->mode_ == Collider::Mode::Part && c->body_) im.look_at(*c->body_);  // a part may have moved on its body
  }
  if (im.topology_dirty) im.resolve_topology();
  Impl::sort_by_joining(im.bodies_changed, im.bodies_changed.size());
  for (RigidBody* b : im.bodies_changed) {
    b->changed_ = false;
    if (!b->in_world_) continue;  // a body that goes back in is set up anew
    im.sync_body(*b);
    im.push_body(*b);
  }
  im.bodies_changed.clear();
  for (Collider* c : im.changed) {
    c->changed_ = false;
    if (c->mode_ == Collider::Mode::Own) im.push_own(*c, c->step_version_);
  }
  im.changed.clear();
}

void PhysicsWorld::transform_changed(Transform& transform) {
  if (PhysicsWorld* physics = transform.object().world().subsystem<PhysicsWorld>())
    physics->impl_->moved.emplace_back(transform.object());
}

void PhysicsWorld::physics_step() {
  Impl& im = *impl_;
  if (im.dispatching) return;  // a callback cannot step the world again
  if (im.colliders.empty() && im.bodies.empty()) {
    im.take_moved();  // changed transforms of objects that have gone meanwhile, or hold no collider any more
    return;  // nothing to simulate (menus)
  }
  const bool joining = std::exchange(im.joined, false);
  prepare();
  for (RigidBody* b : im.moving_bodies()) {
    b->pre_linear_ = to_vec(b->body_->getLinearVelocity());
    b->pre_angular_ = to_vec(b->body_->getAngularVelocity());
  }
  add_joints();
  im.triggers_cur.clear();  // filled during the step by the near callback, then from manifolds
  im.in_step = true;
  im.compound_boxes.object = nullptr;
  im.world.stepSimulation(World::kFixedStep, 1, World::kFixedStep);
  im.in_step = false;
  im.aabbs_stale = !im.moving_bodies().empty();  // the step moved its bodies after it boxed them
  // Between steps Bullet holds no constraint: either body could be destroyed before the next one.
  remove_joints();
  im.pull();
  im.gather();
  im.dispatch();
  if (joining) warm_bullet_pool();  // what joined is in Bullet now: top the pool up for steady steps
}

// ---- component types --------------------------------------------------------------------------

// What a scene may give a body or a collider: beyond these the solver's numbers overflow.
constexpr double kMostMass = 1e6;   // kilograms
constexpr double kMostSize = 1e5;   // metres

STOPLINE_COMPONENT(PointJoint) {}
STOPLINE_COMPONENT(RigidBody) {
  t.field<&RigidBody::mass>("mass", FieldRule::positive(kMostMass))
      .field<&RigidBody::is_kinematic>("is_kinematic")
      .field<&RigidBody::use_gravity>("use_gravity")
      .field<&RigidBody::freeze_rotation_x>("freeze_rotation_x")
      .field<&RigidBody::freeze_rotation_y>("freeze_rotation_y")
      .field<&RigidBody::freeze_rotation_z>("freeze_rotation_z")
      .field<&RigidBody::drag>("drag", FieldRule::at_least(0))
      .field<&RigidBody::angular_drag>("angular_drag", FieldRule::at_least(0));
}
STOPLINE_COMPONENT(Collider) { t.field<&Collider::center>("center").field<&Collider::is_trigger>("is_trigger"); }
STOPLINE_COMPONENT(BoxCollider) { t.inherit<Collider>().field<&BoxCollider::size>("size", FieldRule::positive(kMostSize)); }
STOPLINE_COMPONENT(SphereCollider) { t.inherit<Collider>().field<&SphereCollider::radius>("radius", FieldRule::positive(kMostSize)); }
STOPLINE_COMPONENT(CapsuleCollider) {
  t.inherit<Collider>()
      .field<&CapsuleCollider::radius>("radius", FieldRule::positive(kMostSize))
      .field<&CapsuleCollider::height>("height", FieldRule::between(0, kMostSize))
      .field<&CapsuleCollider::direction>("direction");
}

}  // namespace engine
