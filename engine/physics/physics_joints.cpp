// Joints and queries: point joints between two bodies, put into Bullet for each step only, and
// ray casts against the scene as it is now.
#include "engine/physics/physics.h"

#include "engine/physics/physics_internal.h"

namespace engine {

namespace {

struct RayCallback : btCollisionWorld::ClosestRayResultCallback {
  RayCallback(const btVector3& from, const btVector3& to, RaySees what)
      : ClosestRayResultCallback(from, to), sees(what) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (!ClosestRayResultCallback::needsCollision(proxy)) return false;
    auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    bool trigger = (o->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
    switch (sees) {
      case RaySees::SolidAndTriggers: return true;
      case RaySees::Statics: return !trigger && btRigidBody::upcast(o) == nullptr;
      case RaySees::Solid: break;
    }
    return !trigger;
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normal_in_world) override {
    child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    return ClosestRayResultCallback::addSingleResult(r, normal_in_world);
  }
  RaySees sees;
  int child = -1;
};

}  // namespace

void PhysicsWorld::join(PointJoint& joint) {
  if (joint.physics_) return;
  joint.physics_ = this;
  impl_->joints.push_back(&joint);
}

void PhysicsWorld::leave(PointJoint& joint) {
  if (joint.physics_ != this) return;
  joint.physics_ = nullptr;
  std::erase(impl_->joints, &joint);
}

void PhysicsWorld::add_joints() {
  for (PointJoint* j : impl_->joints) {
    RigidBody* a = j->own_.get();
    RigidBody* b = j->other_.get();
    if (!a || !b || !a->in_world_ || !b->in_world_ || !j->is_active_and_enabled()) continue;
    if (!j->constraint_)
      j->constraint_ = std::make_unique<btPoint2PointConstraint>(*a->body_, *b->body_, to_bt(j->anchor_),
                                                                 to_bt(j->other_anchor_));
    impl_->world.addConstraint(j->constraint_.get(), true);
    j->in_bullet_ = true;
  }
}

void PhysicsWorld::remove_joints() {
  for (PointJoint* j : impl_->joints) {
    if (!j->in_bullet_) continue;
    impl_->world.removeConstraint(j->constraint_.get());
    j->in_bullet_ = false;
  }
}

bool PhysicsWorld::raycast(const Vec3& from, const Vec3& direction, float max_distance, RaycastHit& hit,
                           RaySees sees) {
  float length = glm::length(direction);
  if (!(length > 1e-9f) || !(max_distance > 0) || !std::isfinite(max_distance)) return false;
  // Queries see the scene as it is now, not as of the last step: what changed since is pushed into
  // Bullet (nothing when nothing did), and, for a ray that sees bodies, the broadphase boxes of the
  // bodies that moved since they were last boxed are brought up to date (colliders of their own are
  // boxed when they are pushed).
  prepare();
  Impl& im = *impl_;
  if (sees != RaySees::Statics && std::exchange(im.aabbs_stale, false))
    for (RigidBody* b : im.bodies)
      if (b->in_world_) im.world.updateSingleAabb(b->body_.get());
  Vec3 dir = direction / length;
  btVector3 a = to_bt(from), b = to_bt(from + dir * max_distance);
  RayCallback cb(a, b, sees);
  impl_->world.rayTest(a, b, cb);
  if (!cb.hasHit()) return false;
  Collider* c = collider_at(cb.m_collisionObject, cb.child);
  if (!c) return false;
  hit.collider = c;
  hit.rigidbody = c->body_;
  hit.point = to_vec(cb.m_hitPointWorld);
  Vec3 n = to_vec(cb.m_hitNormalWorld);
  hit.normal = glm::length(n) > 0 ? glm::normalize(n) : n;
  hit.distance = cb.m_closestHitFraction * max_distance;
  return true;
}

// ---- PointJoint ------------------------------------------------------------------------------

PointJoint::~PointJoint() {
  if (physics_) physics_->leave(*this);
}

bool PointJoint::connect(RigidBody& other, const Vec3& anchor, const Vec3& other_anchor) {
  RigidBody* own = object().get_component<RigidBody>();
  if (!own || own == &other) return false;
  disconnect();
  own_ = own;
  other_ = &other;
  anchor_ = anchor;
  other_anchor_ = other_anchor;
  return true;
}

void PointJoint::disconnect() {
  // Never in Bullet between steps, so the constraint can go at once.
  constraint_.reset();
  own_.reset();
  other_.reset();
}

void PointJoint::on_enable() {
  if (PhysicsWorld* p = PhysicsWorld::current()) p->join(*this);
}
void PointJoint::on_disable() {
  if (physics_) physics_->leave(*this);
}
void PointJoint::on_destroy() {
  disconnect();
  if (physics_) physics_->leave(*this);
}

}  // namespace engine
