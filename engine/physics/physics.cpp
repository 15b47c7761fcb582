#include "engine/physics/physics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include <btBulletDynamicsCommon.h>

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/physics/bullet_pool.h"

namespace engine {

namespace {

// Collision filter groups. Bullet's own defaults drop static-vs-kinematic pairs, which would hide
// kinematic bodies from static triggers, so every object gets one of these instead.
constexpr int kDynamicGroup = 1;  // also the group of ray queries
constexpr int kKinematicGroup = 2;
constexpr int kStaticGroup = 4;
constexpr int kBodyTriggerGroup = 8;    // a trigger that belongs to a body
constexpr int kStaticTriggerGroup = 16;

int mask_for(int group) {
  switch (group) {
    case kDynamicGroup: return -1;
    case kKinematicGroup: return kDynamicGroup | kBodyTriggerGroup | kStaticTriggerGroup;
    case kStaticGroup: return kDynamicGroup | kBodyTriggerGroup;
    case kBodyTriggerGroup: return -1;
    case kStaticTriggerGroup: return kDynamicGroup | kKinematicGroup | kBodyTriggerGroup;
  }
  return 0;
}

// What the user pointer of one of our collision objects points at.
constexpr int kOwnCollider = 1;  // a Collider (static or trigger)
constexpr int kBodyObject = 2;   // a RigidBody; its colliders hang off the shapes' user pointers

std::uint64_t next_sequence = 1;

btVector3 to_bt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
btQuaternion to_bt(const Quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
Vec3 to_vec(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }
Quat to_quat(const btQuaternion& q) {
  Quat r;
  r.x = q.x();
  r.y = q.y();
  r.z = q.z();
  r.w = q.w();
  return r;
}
btTransform bt_pose(const Vec3& p, const Quat& q) { return btTransform(to_bt(q), to_bt(p)); }

Vec3 lossy_scale(const SceneObject& o) {
  Vec3 s = o.transform().local_scale();
  for (const SceneObject* p = o.transform().parent(); p; p = p->transform().parent()) s *= p->transform().local_scale();
  return glm::abs(s);
}

// Pose of `o` in the unscaled frame of its ancestor `top`; false when `top` is not above it.
// Walks local transforms only, so the result does not jitter while `top` moves.
bool relative_pose(const SceneObject& o, const SceneObject& top, Vec3& position, Quat& rotation) {
  position = Vec3(0);
  rotation = Quat(1, 0, 0, 0);
  if (&o == &top) return true;
  position = o.transform().local_position();
  rotation = o.transform().local_rotation();
  for (const SceneObject* p = o.transform().parent(); p; p = p->transform().parent()) {
    const Transform& t = p->transform();
    if (p == &top) {
      position = t.local_scale() * position;
      return true;
    }
    position = t.local_rotation() * (t.local_scale() * position) + t.local_position();
    rotation = t.local_rotation() * rotation;
  }
  return false;
}

// Bullet damps by (1 - d)^dt; pick d so that one fixed step keeps 1 - drag * dt of the speed.
float bullet_damping(float drag) {
  if (!(drag > 0)) return 0;
  float keep = 1 - drag * World::kFixedStep;
  if (keep <= 0) return 1;
  return 1 - std::pow(keep, 1 / World::kFixedStep);
}

/// True when `n` bytes (more than none) at `a` and `b` are the same; the shape fields' usual sizes compare inline.
bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
  switch (n) {
    case 0: return false;
    case 4: return std::memcmp(a, b, 4) == 0;
    case 12: return std::memcmp(a, b, 12) == 0;
    default: return std::memcmp(a, b, n) == 0;
  }
}

float positive(float v) { return std::isfinite(v) ? std::max(std::abs(v), 1e-4f) : 1e-4f; }

// The collider behind one side of a contact: own objects point at it directly, bodies through the
// shape (or the compound child) that was hit.
Collider* collider_at(const btCollisionObject* o, int child) {
  if (o->getUserIndex() == kOwnCollider) return static_cast<Collider*>(o->getUserPointer());
  if (o->getUserIndex() != kBodyObject) return nullptr;
  const btCollisionShape* s = o->getCollisionShape();
  if (!s) return nullptr;
  if (s->isCompound()) {
    auto* compound = static_cast<const btCompoundShape*>(s);
    if (child < 0 || child >= compound->getNumChildShapes()) return nullptr;
    s = compound->getChildShape(child);
  }
  return static_cast<Collider*>(s->getUserPointer());
}

// ---- trigger overlap without contact manifolds ----
// A trigger only needs to know whether it touches the other side, so pairs of boxes with a trigger
// on one side are settled by a separating-axis test in the dispatcher's near callback instead of
// Bullet's box-box clipping and a persistent manifold. Other shapes take Bullet's way.

/// One box of one side of a pair: its collider, half extents, world pose and the half extents of
/// its world-axis bounding box.
struct SideBox {
  Collider* collider;
  btVector3 half;
  btTransform pose;
  btVector3 reach;
};

SideBox side_box(Collider* collider, const btVector3& half, const btTransform& pose) {
  const btMatrix3x3& m = pose.getBasis();
  btVector3 reach(m[0].absolute().dot(half), m[1].absolute().dot(half), m[2].absolute().dot(half));
  // A hair wider than exact, so that rounding never rejects boxes that only touch.
  reach += reach * btScalar(1e-5) + btVector3(1e-6f, 1e-6f, 1e-6f);
  return SideBox{collider, half, pose, reach};
}

/// True when the bounding boxes of two boxes are apart on a world axis (then the boxes are too).
bool bounds_apart(const SideBox& a, const SideBox& b) {
  const btVector3 d = b.pose.getOrigin() - a.pose.getOrigin();
  const btVector3 r = a.reach + b.reach;
  return std::abs(d.x()) > r.x() || std::abs(d.y()) > r.y() || std::abs(d.z()) > r.z();
}

/// True when two oriented boxes overlap or touch (the fifteen separating axes of two boxes).
bool boxes_overlap(const SideBox& a, const SideBox& b) {
  const btMatrix3x3& A = a.pose.getBasis();
  const btMatrix3x3& B = b.pose.getBasis();
  const btVector3 d = b.pose.getOrigin() - a.pose.getOrigin();
  btScalar R[3][3], AbsR[3][3], t[3];
  constexpr btScalar kParallel = 1e-6f;  // keeps near-parallel edge axes from reading as separating
  #pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    const btVector3 ai = A.getColumn(i);
    t[i] = ai.dot(d);
    #pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
      R[i][j] = ai.dot(B.getColumn(j));
      AbsR[i][j] = std::abs(R[i][j]) + kParallel;
    }
  }
  const btVector3& ea = a.half;
  const btVector3& eb = b.half;
  // A box whose centre lies inside the other overlaps it: then the edge axes need no test.
  bool centre_inside = true;
  #pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    if (std::abs(t[i]) > ea[i] + eb[0] * AbsR[i][0] + eb[1] * AbsR[i][1] + eb[2] * AbsR[i][2]) return false;
    centre_inside = centre_inside && std::abs(t[i]) <= ea[i];
  }
  if (centre_inside) return true;
  centre_inside = true;
  #pragma GCC unroll 3
  for (int j = 0; j < 3; ++j) {
    btScalar tj = t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j];
    if (std::abs(tj) > ea[0] * AbsR[0][j] + ea[1] * AbsR[1][j] + ea[2] * AbsR[2][j] + eb[j]) return false;
    centre_inside = centre_inside && std::abs(tj) <= eb[j];
  }
  if (centre_inside) return true;
  #pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    #pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
      int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      btScalar ra = ea[i1] * AbsR[i2][j] + ea[i2] * AbsR[i1][j];
      btScalar rb = eb[j1] * AbsR[i][j2] + eb[j2] * AbsR[i][j1];
      if (std::abs(t[i2] * R[i1][j] - t[i1] * R[i2][j]) > ra + rb) return false;
    }
  }
  return true;
}

/// The boxes of one side (one, or each child of a body's compound), at most `capacity`; false when a
/// shape is not a box.
bool side_boxes(const btCollisionObject* o, SideBox* out, std::size_t capacity, std::size_t& count) {
  count = 0;
  const btCollisionShape* s = o->getCollisionShape();
  if (!s) return false;
  auto add = [&](const btCollisionShape* shape, const btTransform& pose, int child) {
    if (shape->getShapeType() != BOX_SHAPE_PROXYTYPE || count == capacity) return false;
    out[count++] = side_box(collider_at(o, child), static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin(), pose);
    return true;
  };
  if (!s->isCompound()) return add(s, o->getWorldTransform(), -1);
  auto* compound = static_cast<const btCompoundShape*>(s);
  for (int i = 0; i < compound->getNumChildShapes(); ++i)
    if (!add(compound->getChildShape(i), o->getWorldTransform() * compound->getChildTransform(i), i)) return false;
  return true;
}

/// The body a collision object of ours belongs to (a body's own trigger included), or null.
const RigidBody* body_of(const btCollisionObject* o) {
  if (o->getUserIndex() == kBodyObject) return static_cast<const RigidBody*>(o->getUserPointer());
  if (o->getUserIndex() == kOwnCollider) return static_cast<const Collider*>(o->getUserPointer())->attached_rigidbody();
  return nullptr;
}

/// Bullet's group and mask test, and no pair inside one body: a body's trigger never makes a pair
/// with its own body or another trigger of it, so the broadphase does not keep such pairs at all.
struct PairFilter : btOverlapFilterCallback {
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    if (!(p0->m_collisionFilterGroup & p1->m_collisionFilterMask) || !(p1->m_collisionFilterGroup & p0->m_collisionFilterMask))
      return false;
    const RigidBody* b0 = body_of(static_cast<const btCollisionObject*>(p0->m_clientObject));
    return !b0 || b0 != body_of(static_cast<const btCollisionObject*>(p1->m_clientObject));
  }
};

/// Bullet's world, whose pass that makes contacts ahead of fast bodies (continuous collision) is left
/// out while no body asks for continuous collision: that pass integrates every body once more in each
/// step only to find that none does. What it leaves behind then (no such contacts, every body's hit
/// fraction 1) is set directly.
class DynamicsWorld : public btDiscreteDynamicsWorld {
 public:
  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

 protected:
  void createPredictiveContacts(btScalar time_step) override {
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
      if (m_nonStaticRigidBodies[i]->getCcdSquareMotionThreshold() != 0)
        return btDiscreteDynamicsWorld::createPredictiveContacts(time_step);
    releasePredictiveContacts();
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) m_nonStaticRigidBodies[i]->setHitFraction(1);
  }
};

struct RayCallback : btCollisionWorld::ClosestRayResultCallback {
  RayCallback(const btVector3& from, const btVector3& to, bool with_triggers)
      : ClosestRayResultCallback(from, to), triggers(with_triggers) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (!ClosestRayResultCallback::needsCollision(proxy)) return false;
    if (triggers) return true;
    auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return (o->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) == 0;
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normal_in_world) override {
    child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    return ClosestRayResultCallback::addSingleResult(r, normal_in_world);
  }
  bool triggers;
  int child = -1;
};

}  // namespace

/// The world box of a collider that is a collision object of its own, worked out when it is put into
/// Bullet or moved there, so that trigger tests do not work it out again in every step.
struct Collider::WorldBox {
  SideBox box;
  bool is_box = false;  // false: not a box shape, the trigger test leaves the pair to Bullet
};

// ---- the world's state -----------------------------------------------------------------

struct PhysicsWorld::Impl {
  /// Two colliders that overlap or touch, lower sequence first.
  struct Pair {
    std::uint64_t seq_a, seq_b;
    Collider* a;
    Collider* b;
    std::uint32_t gen_a, gen_b;
    Vec3 point;   // contacts: midway between the surfaces
    Vec3 normal;  // contacts: from b toward a
    float depth;  // contacts: the deepest distance seen (negative when penetrating)
    bool touching;
  };
  enum class Event { Enter, Stay, Exit };

  /// Bullet's dispatcher, knowing where this step's trigger overlaps go.
  struct Dispatcher : btCollisionDispatcher {
    Dispatcher(btCollisionConfiguration* config, Impl* owner) : btCollisionDispatcher(config), impl(owner) {
      setNearCallback(&Impl::near_callback);
    }
    Impl* impl;
  };

  /// Holds Bullet's memory pool from before this world's first Bullet object to after its last (the first member).
  struct PoolHold {
    PoolHold() { hold_bullet_pool(); }
    ~PoolHold() { let_go_bullet_pool(); }
  } pool_hold;
  btDefaultCollisionConfiguration config;
  Dispatcher dispatcher{&config, this};
  PairFilter pair_filter;
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  DynamicsWorld world{&dispatcher, &broadphase, &solver, &config};

  std::vector<Collider*> colliders;  // registered, in joining order
  std::vector<RigidBody*> bodies;
  std::vector<PointJoint*> joints;
  bool topology_dirty = false;
  bool joined = false;  // a body or collider joined since the last step (the pool is topped up after it)
  bool dispatching = false;
  std::vector<Pair> triggers_prev, triggers_cur, contacts_prev, contacts_cur;

  static constexpr std::size_t kMaxParts = 16;  // boxes of a side that trigger pairs settle themselves
  /// The boxes of the compound body last met in this step's trigger pairs: a body meets several
  /// triggers in a step, and its boxes stay where they are until the step has found its pairs.
  struct CompoundBoxes {
    const btCollisionObject* object = nullptr;  // null: nothing kept
    SideBox boxes[kMaxParts];
    std::size_t count = 0;
    bool all_boxes = false;
  } compound_boxes;
  bool in_step = false;  // inside stepSimulation: poses are fixed while it finds pairs

  Impl() {
    world.setGravity(btVector3(0, -9.81f, 0));
    world.setForceUpdateAllAabbs(false);  // only active objects (bodies) move by themselves
    broadphase.getOverlappingPairCache()->setOverlapFilterCallback(&pair_filter);
    colliders.reserve(256);
    bodies.reserve(128);
    for (auto* v : {&triggers_prev, &triggers_cur, &contacts_prev, &contacts_cur}) v->reserve(256);
  }

  static bool less(const Pair& x, const Pair& y) {
    return x.seq_a != y.seq_a ? x.seq_a < y.seq_a : x.seq_b < y.seq_b;
  }
  static bool same(const Pair& x, const Pair& y) { return x.seq_a == y.seq_a && x.seq_b == y.seq_b; }

  /// Registered, not on its way out: may take part in callbacks.
  static bool alive(const Collider* c) {
    return c && c->physics_ && !c->destroyed() && c->has_object() && !c->object().destroyed();
  }
  static bool valid(const Pair& p) {
    return p.a && p.b && p.a->generation_ == p.gen_a && p.b->generation_ == p.gen_b && alive(p.a) && alive(p.b);
  }
  static bool dynamic(const Collider* c) { return c->body_ && !c->body_->applied_.kinematic; }

  // ---- building Bullet objects ----

  RigidBody* find_body(Collider& c) {
    for (SceneObject* o = &c.object(); o; o = o->transform().parent()) {
      for (const auto& comp : o->components()) {
        auto* rb = dynamic_cast<RigidBody*>(comp.get());
        if (rb && rb->physics_) return rb;  // registered, even when on its way out
      }
    }
    return nullptr;
  }

  void remove_body(RigidBody& b) {
    if (!b.in_world_) return;
    btRigidBody& r = *b.body_;
    if (!b.applied_.kinematic) {
      b.velocity_ = to_vec(r.getLinearVelocity());
      b.angular_velocity_ = to_vec(r.getAngularVelocity());
    }
    world.removeRigidBody(&r);
    b.in_world_ = false;
  }

  void apply_props(RigidBody& b) {
    btRigidBody& r = *b.body_;
    bool kinematic = b.is_kinematic;
    int flags = r.getCollisionFlags();
    r.setCollisionFlags(kinematic ? flags | btCollisionObject::CF_KINEMATIC_OBJECT
                                  : flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    float mass = kinematic ? 0.0f : (std::isfinite(b.mass) ? std::max(b.mass, 0.001f) : 1.0f);
    btVector3 inertia(0, 0, 0);
    if (!kinematic && r.getCollisionShape()) r.getCollisionShape()->calculateLocalInertia(mass, inertia);
    r.setMassProps(mass, inertia);
    r.updateInertiaTensor();
    r.setFlags(r.getFlags() | BT_DISABLE_WORLD_GRAVITY);
    r.setGravity(b.use_gravity && !kinematic ? world.getGravity() : btVector3(0, 0, 0));
    r.setDamping(bullet_damping(b.drag), bullet_damping(b.angular_drag));
    r.setAngularFactor(btVector3(b.freeze_rotation_x ? 0 : 1, b.freeze_rotation_y ? 0 : 1, b.freeze_rotation_z ? 0 : 1));
    b.applied_ = {b.mass, b.drag, b.angular_drag, kinematic, b.use_gravity,
                  b.freeze_rotation_x, b.freeze_rotation_y, b.freeze_rotation_z};
  }

  void add_body(RigidBody& b) {
    btRigidBody& r = *b.body_;
    Vec3 p = b.transform().position();
    Quat q = b.transform().rotation();
    btTransform t = bt_pose(p, q);
    r.setWorldTransform(t);
    r.setInterpolationWorldTransform(t);
    b.pose_position_ = p;
    b.pose_rotation_ = q;
    b.pose_version_ = b.transform().version_below();
    apply_props(b);
    bool kinematic = b.applied_.kinematic;
    btVector3 lin = kinematic ? btVector3(0, 0, 0) : to_bt(b.velocity_);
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
  }

  void rebuild_body(RigidBody& b) {
    remove_body(b);
    std::sort(b.parts_.begin(), b.parts_.end(), [](Collider* x, Collider* y) { return x->seq_ < y->seq_; });
    btCollisionShape* shape;
    bool direct = b.parts_.size() == 1 && &b.parts_[0]->object() == &b.object() && b.parts_[0]->offset_ == Vec3(0);
    if (direct) {
      b.compound_.reset();
      shape = b.parts_[0]->shape_.get();
      b.parts_[0]->part_index_ = -1;
    } else {
      int n = static_cast<int>(b.parts_.size());
      b.compound_ = std::make_unique<btCompoundShape>(n > 8, n);
      for (int i = 0; i < n; ++i) {
        Collider& part = *b.parts_[static_cast<size_t>(i)];
        Vec3 p;
        Quat q;
        if (!relative_pose(part.object(), b.object(), p, q)) mark(part);
        b.compound_->addChildShape(bt_pose(p + q * part.offset_, q), part.shape_.get());
        part.part_index_ = i;
        part.pushed_position_ = p;
        part.pushed_rotation_ = q;
        part.pushed_version_ = part.transform().version_below(&b.object());
      }
      shape = b.compound_.get();
    }
    if (!b.body_) {
      btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, shape);
      b.body_ = std::make_unique<btRigidBody>(info);
      b.body_->setUserPointer(&b);
      b.body_->setUserIndex(kBodyObject);
    } else {
      b.body_->setCollisionShape(shape);
    }
    b.shape_dirty_ = false;
    add_body(b);
  }

  void rebuild_shape(Collider& c) {
    Vec3 scale = lossy_scale(c.object());
    ShapeDesc d;
    if (!c.describe(scale, d)) d = ShapeDesc{};
    if (auto* cap = dynamic_cast<CapsuleCollider*>(&c); cap && (cap->direction < 0 || cap->direction > 2))
      log_warning("CapsuleCollider on \"" + c.object().name() + "\": direction " + std::to_string(cap->direction) +
                  " is not 0, 1 or 2; using 1 (y)");
    c.built_ = d;
    c.built_scale_ = scale;
    c.scale_version_ = c.transform().version_below();
    c.built_center_ = c.center;
    c.built_trigger_ = c.is_trigger;
    std::memcpy(c.built_fields_, c.watched_fields(), c.fields_size_);
    c.offset_ = scale * c.center;
    c.shape_.reset();
    switch (d.kind) {
      case ShapeDesc::Box: {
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
        float r = d.dims.x, h = std::max(0.0f, d.dims.y - 2 * r);
        if (d.axis == 0) c.shape_ = std::make_unique<btCapsuleShapeX>(r, h);
        else if (d.axis == 2) c.shape_ = std::make_unique<btCapsuleShapeZ>(r, h);
        else c.shape_ = std::make_unique<btCapsuleShape>(r, h);
        break;
      }
      case ShapeDesc::None: break;
    }
    if (c.shape_) c.shape_->setUserPointer(&c);
    c.dirty_ = false;
  }

  /// Takes a collider out of Bullet (its body leaves the world until it is rebuilt).
  void detach(Collider& c) {
    if (c.mode_ == Collider::Mode::Part) {
      if (RigidBody* b = c.body_) {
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

  void attach(Collider& c, Collider::Mode mode, int group) {
    if (mode == Collider::Mode::Part) {
      RigidBody& b = *c.body_;
      remove_body(b);
      b.parts_.push_back(&c);
      b.shape_dirty_ = true;
    } else if (mode == Collider::Mode::Own) {
      if (!c.own_) c.own_ = std::make_unique<btCollisionObject>();
      btCollisionObject& o = *c.own_;
      o.setCollisionShape(c.shape_.get());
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

  /// Works out the world box of a collider with a collision object of its own, as it now lies in Bullet.
  static void keep_world_box(Collider& c) {
    if (!c.world_box_) c.world_box_ = std::make_unique<Collider::WorldBox>();
    Collider::WorldBox& w = *c.world_box_;
    const btCollisionShape* s = c.own_->getCollisionShape();
    w.is_box = s && s->getShapeType() == BOX_SHAPE_PROXYTYPE;
    if (w.is_box)
      w.box = side_box(&c, static_cast<const btBoxShape*>(s)->getHalfExtentsWithMargin(), c.own_->getWorldTransform());
  }

  /// Asks for the collider's body to be found again before the next step.
  void mark(Collider& c) {
    c.resolve_ = true;
    topology_dirty = true;
  }

  /// Marks the colliders at and below `o`: a body there may now own them.
  void mark_subtree(SceneObject& o) {
    for (const auto& comp : o.components())
      if (auto* c = dynamic_cast<Collider*>(comp.get()); c && c->physics_) mark(*c);
    for (SceneObject* child : o.transform().children()) mark_subtree(*child);
  }

  /// Finds the bodies of the marked colliders and rebuilds what changed.
  void resolve_topology() {
    topology_dirty = false;
    for (Collider* c : colliders) {
      if (!c->resolve_ && !c->dirty_) continue;
      c->resolve_ = false;
      RigidBody* want = find_body(*c);
      if (c->dirty_) {
        detach(*c);
        rebuild_shape(*c);
      }
      Collider::Mode mode = !c->shape_ ? Collider::Mode::None
                            : (want && !c->built_trigger_) ? Collider::Mode::Part
                                                           : Collider::Mode::Own;
      int group = !c->built_trigger_ ? kStaticGroup : want ? kBodyTriggerGroup : kStaticTriggerGroup;
      bool same = c->mode_ == mode && c->body_ == want && (mode != Collider::Mode::Own || c->group_ == group);
      if (!same) {
        detach(*c);
        c->body_ = want;
        attach(*c, mode, group);
      }
      c->parent_ = c->transform().parent();
    }
    for (RigidBody* b : bodies)
      if (b->shape_dirty_) rebuild_body(*b);
  }

  // ---- the per-step path (no allocation) ----

  /// Marks the collider for a rebuild when its shape changed. `version` is its transform's
  /// Transform::version_below as of now.
  void check_changes(Collider& c, std::uint64_t version) {
    if (c.dirty_) {
      topology_dirty = true;
      return;
    }
    if (c.transform().parent() != c.parent_) mark(c);  // re-parented: maybe under another body
    // The scale can only have changed when a transform at or above the collider's did.
    bool changed = c.center != c.built_center_ || c.is_trigger != c.built_trigger_;
    if (!changed && version != c.scale_version_) {
      c.scale_version_ = version;
      changed = lossy_scale(c.object()) != c.built_scale_;
    }
    // Fields with the bytes they were built from describe the shape built, at the scale built.
    if (!changed && !same_bytes(c.watched_fields(), c.built_fields_, c.fields_size_)) {
      ShapeDesc d;
      if (!c.describe(c.built_scale_, d)) d = ShapeDesc{};
      changed = d != c.built_;
      if (!changed) std::memcpy(c.built_fields_, c.watched_fields(), c.fields_size_);  // e.g. -0 for 0
    }
    if (changed) {
      c.dirty_ = true;
      topology_dirty = true;
    }
  }

  void sync_body(RigidBody& b) {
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

  void push_body(RigidBody& b) {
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

  /// Moves a collider's own object to its transform; `version` as for check_changes.
  void push_own(Collider& c, std::uint64_t version) {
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

  void pull() {
    for (RigidBody* b : bodies) {
      if (!b->in_world_ || b->applied_.kinematic) continue;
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

  static bool is_trigger_object(const btCollisionObject* o) {
    return (o->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
  }

  static bool compound_body(const btCollisionObject* o) {
    return o->getUserIndex() == kBodyObject && o->getCollisionShape() && o->getCollisionShape()->isCompound();
  }

  static bool eligible(const Collider* a, const Collider* b, bool trigger) {
    if (!a || !b || a == b || !alive(a) || !alive(b) || a->body_ == b->body_) return false;
    return trigger || dynamic(a) || dynamic(b);
  }

  /// Adds a contact point of colliders `a` (body 0) and `b` (body 1), merging it into an entry of
  /// the same manifold (from index `first` on) when there is one.
  static void add_point(std::vector<Pair>& out, size_t first, Collider* a, Collider* b, const btManifoldPoint& pt) {
    float d = pt.getDistance();
    Vec3 normal = to_vec(pt.m_normalWorldOnB);  // from body 1 toward body 0
    if (a->seq_ > b->seq_) {
      std::swap(a, b);
      normal = -normal;
    }
    Vec3 point = (to_vec(pt.getPositionWorldOnA()) + to_vec(pt.getPositionWorldOnB())) * 0.5f;
    for (size_t k = first; k < out.size(); ++k) {
      Pair& hit = out[k];
      if (hit.a != a || hit.b != b) continue;
      hit.touching = hit.touching || d <= 0;
      if (d < hit.depth) {
        hit.depth = d;
        hit.point = point;
        hit.normal = normal;
      }
      return;
    }
    out.push_back(Pair{a->seq_, b->seq_, a, b, a->generation_, b->generation_, point, normal, d, d <= 0});
  }

  static void near_callback(btBroadphasePair& pair, btCollisionDispatcher& d, const btDispatcherInfo& info) {
    auto* o0 = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* o1 = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    if ((is_trigger_object(o0) || is_trigger_object(o1)) && d.needsCollision(o0, o1) &&
        static_cast<Dispatcher&>(d).impl->overlap_boxes(o0, o1))
      return;
    btCollisionDispatcher::defaultNearCallback(pair, d, info);
  }

  /// The boxes of one side of a pair: a collider's own object's as kept since it last moved; a
  /// body's worked out into `scratch`, or, for a compound body while `keep` holds, once per step.
  /// False when a shape is not a box.
  bool boxes_of(const btCollisionObject* o, bool keep, SideBox (&scratch)[kMaxParts], const SideBox*& boxes,
                std::size_t& count) {
    if (o->getUserIndex() == kOwnCollider) {
      if (const Collider::WorldBox* w = static_cast<const Collider*>(o->getUserPointer())->world_box_.get()) {
        boxes = &w->box;
        count = 1;
        return w->is_box;
      }
    }
    if (!keep || !compound_body(o)) {
      boxes = scratch;
      return side_boxes(o, scratch, kMaxParts, count);
    }
    CompoundBoxes& kept = compound_boxes;
    if (kept.object != o) {
      kept.object = o;
      kept.all_boxes = side_boxes(o, kept.boxes, kMaxParts, kept.count);
    }
    boxes = kept.boxes;
    count = kept.count;
    return kept.all_boxes;
  }

  /// Settles a trigger pair of boxes by overlap alone, recording it; false to leave it to Bullet.
  bool overlap_boxes(const btCollisionObject* o0, const btCollisionObject* o1) {
    // One compound's boxes are kept per step: a pair of two compounds works its boxes out anew.
    const bool keep = in_step && !(compound_body(o0) && compound_body(o1));
    SideBox scratch0[kMaxParts], scratch1[kMaxParts];
    const SideBox *a, *b;
    std::size_t na, nb;
    if (!boxes_of(o0, keep, scratch0, a, na) || !boxes_of(o1, keep, scratch1, b, nb)) return false;
    for (std::size_t i = 0; i < na; ++i)
      for (std::size_t j = 0; j < nb; ++j) {
        Collider* ca = a[i].collider;
        Collider* cb = b[j].collider;
        if (bounds_apart(a[i], b[j]) || !eligible(ca, cb, true) || !boxes_overlap(a[i], b[j])) continue;
        if (ca->seq_ > cb->seq_) std::swap(ca, cb);
        triggers_cur.push_back(Pair{ca->seq_, cb->seq_, ca, cb, ca->generation_, cb->generation_, Vec3(0), Vec3(0), 0, true});
      }
    return true;
  }

  /// Collects this step's contacts, and the trigger overlaps Bullet settled, from Bullet's manifolds
  /// (trigger pairs of boxes were recorded during the step).
  void gather() {
    contacts_cur.clear();
    int n = dispatcher.getNumManifolds();
    for (int i = 0; i < n; ++i) {
      const btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
      int points = m->getNumContacts();
      if (points == 0) continue;
      const btCollisionObject* o0 = m->getBody0();
      const btCollisionObject* o1 = m->getBody1();
      bool trigger = is_trigger_object(o0) || is_trigger_object(o1);
      std::vector<Pair>& out = trigger ? triggers_cur : contacts_cur;
      if (!compound_body(o0) && !compound_body(o1)) {
        // One collider per side: settle the pair once and keep the deepest point.
        Collider* a = collider_at(o0, -1);
        Collider* b = collider_at(o1, -1);
        if (!eligible(a, b, trigger)) continue;
        int best = 0;
        for (int j = 1; j < points; ++j)
          if (m->getContactPoint(j).getDistance() < m->getContactPoint(best).getDistance()) best = j;
        const btManifoldPoint& pt = m->getContactPoint(best);
        if (trigger && pt.getDistance() > 0) continue;  // overlap needs a real contact, not just the margin
        add_point(out, out.size(), a, b, pt);
        continue;
      }
      size_t first = out.size();  // entries of this manifold start here
      for (int j = 0; j < points; ++j) {
        const btManifoldPoint& pt = m->getContactPoint(j);
        if (trigger && pt.getDistance() > 0) continue;
        Collider* a = collider_at(o0, pt.m_index0);
        Collider* b = collider_at(o1, pt.m_index1);
        if (eligible(a, b, trigger)) add_point(out, first, a, b, pt);
      }
    }
    sort_unique(triggers_cur);
    sort_unique(contacts_cur);
  }

  static void sort_unique(std::vector<Pair>& v) {
    auto before = [](const Pair& x, const Pair& y) {
      if (!same(x, y)) return less(x, y);
      return x.depth < y.depth;  // deepest first among duplicates
    };
    if (v.size() <= 16) {
      // A step's few pairs: sorted in place by insertion.
      for (size_t i = 1; i < v.size(); ++i) {
        if (!before(v[i], v[i - 1])) continue;  // already in place (pairs mostly come in order)
        const Pair p = v[i];
        size_t k = i;
        for (; k > 0 && before(p, v[k - 1]); --k) v[k] = v[k - 1];
        v[k] = p;
      }
    } else {
      std::sort(v.begin(), v.end(), before);
    }
    size_t w = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      if (w > 0 && same(v[w - 1], v[i])) {
        v[w - 1].touching = v[w - 1].touching || v[i].touching;
        continue;
      }
      if (w != i) v[w] = v[i];
      ++w;
    }
    v.resize(w);
  }

  // ---- callbacks ----

  template <class F>
  static void tell_object(SceneObject& o, const Pair& p, std::uint8_t callback, F&& call) {
    // Components may be added by a callback; index anew each time.
    for (size_t k = 0; k < o.components().size(); ++k) {
      Component& c = *o.components()[k];
      if (c.destroyed() || !c.overrides(callback)) continue;  // disabled components are told too
      if (!valid(p) || !o.active_in_hierarchy() || o.destroyed()) return;
      call(c);
    }
  }

  /// Trigger callbacks that components of `o` override (destroyed ones left out).
  static std::uint8_t trigger_callbacks(const SceneObject& o) {
    std::uint8_t bits = 0;
    for (const auto& c : o.components())
      if (!c->destroyed())
        for (std::uint8_t b : {detail::kTriggerEnter, detail::kTriggerStay, detail::kTriggerExit})
          if (c->overrides(b)) bits |= b;
    return bits;
  }

  /// Brings `self`'s record of the trigger callbacks its objects' components override up to date.
  /// Components come and go only with the world's lifecycle count, so the record holds until that
  /// count or the collider's body changes.
  static void update_listening(Collider& self) {
    const std::uint64_t now = World::exists() ? World::current().lifecycle_changes() : ~std::uint64_t{0};
    if (now == self.listens_at_ && self.body_ == self.listens_body_ && now != ~std::uint64_t{0}) return;
    self.listens_own_ = trigger_callbacks(self.object());
    RigidBody* b = self.body_;
    self.listens_above_ = b && b->has_object() && &b->object() != &self.object() ? trigger_callbacks(b->object()) : 0;
    self.listens_at_ = now;
    self.listens_body_ = b;
  }

  static void tell_trigger(const Pair& p, Collider& self, Collider& other, Event e) {
    auto call = [&](Component& c) {
      switch (e) {
        case Event::Enter: c.on_trigger_enter(other); break;
        case Event::Stay: c.on_trigger_stay(other); break;
        case Event::Exit: c.on_trigger_exit(other); break;
      }
    };
    const std::uint8_t callback = e == Event::Enter  ? detail::kTriggerEnter
                                  : e == Event::Stay ? detail::kTriggerStay
                                                     : detail::kTriggerExit;
    update_listening(self);
    if (self.listens_own_ & callback) {
      tell_object(self.object(), p, callback, call);
      if (!valid(p)) return;
      update_listening(self);  // the callbacks may have changed the body or what listens on it
    }
    if (self.listens_above_ & callback) tell_object(self.body_->object(), p, callback, call);
  }

  static void send_trigger(const Pair& p, Event e) {
    if (!valid(p)) return;
    tell_trigger(p, *p.a, *p.b, e);
    if (!valid(p)) return;
    tell_trigger(p, *p.b, *p.a, e);
  }

  void dispatch_triggers() {
    size_t i = 0, j = 0;
    while (i < triggers_prev.size() || j < triggers_cur.size()) {
      if (j == triggers_cur.size() || (i < triggers_prev.size() && less(triggers_prev[i], triggers_cur[j]))) {
        send_trigger(triggers_prev[i++], Event::Exit);
      } else if (i == triggers_prev.size() || less(triggers_cur[j], triggers_prev[i])) {
        send_trigger(triggers_cur[j], Event::Enter);
        send_trigger(triggers_cur[j++], Event::Stay);
      } else {
        send_trigger(triggers_cur[j++], Event::Stay);
        ++i;
      }
    }
    triggers_prev.swap(triggers_cur);
  }

  static Vec3 velocity_at(const Collider& c, const Vec3& point) {
    const RigidBody* b = c.body_;
    if (!b || !b->in_world_) return Vec3(0);
    const btRigidBody& r = *b->body_;
    // Dynamic bodies as they came into the step; kinematic ones as they moved in it.
    Vec3 lin = b->applied_.kinematic ? to_vec(r.getLinearVelocity()) : b->pre_linear_;
    Vec3 ang = b->applied_.kinematic ? to_vec(r.getAngularVelocity()) : b->pre_angular_;
    return lin + glm::cross(ang, point - to_vec(r.getCenterOfMassPosition()));
  }

  static SceneObject& body_object(Collider& c) { return c.body_ ? c.body_->object() : c.object(); }

  static void send_collision(const Pair& p) {
    if (!valid(p)) return;
    float speed = glm::length(velocity_at(*p.a, p.point) - velocity_at(*p.b, p.point));
    Collision to_a{p.b, &body_object(*p.b), p.point, p.normal, speed};
    tell_object(body_object(*p.a), p, detail::kCollisionEnter, [&](Component& c) {
      Collision info = to_a;
      c.on_collision_enter(info);
    });
    if (!valid(p)) return;
    Collision to_b{p.a, &body_object(*p.a), p.point, -p.normal, speed};
    tell_object(body_object(*p.b), p, detail::kCollisionEnter, [&](Component& c) {
      Collision info = to_b;
      c.on_collision_enter(info);
    });
  }

  void dispatch_contacts() {
    // A pair that touched last step stays touching while Bullet keeps its contact points (within
    // the margin), so resting bodies do not start touching again and again.
    size_t i = 0, w = 0;
    for (size_t j = 0; j < contacts_cur.size(); ++j) {
      Pair& p = contacts_cur[j];
      while (i < contacts_prev.size() && less(contacts_prev[i], p)) ++i;
      bool known = i < contacts_prev.size() && same(contacts_prev[i], p);
      if (!known && !p.touching) continue;
      if (!known) send_collision(p);
      contacts_cur[w++] = p;
    }
    contacts_cur.resize(w);
    contacts_prev.swap(contacts_cur);
  }

  void dispatch() {
    dispatching = true;
    dispatch_triggers();
    dispatch_contacts();
    dispatching = false;
    // Pairs whose colliders left (or are on their way out) end without an exit.
    std::erase_if(triggers_prev, [](const Pair& p) { return !valid(p); });
    std::erase_if(contacts_prev, [](const Pair& p) { return !valid(p); });
  }

  void forget_pairs(Collider& c) {
    for (auto* v : {&triggers_prev, &triggers_cur, &contacts_prev, &contacts_cur}) {
      if (dispatching) {
        // Keep the order being walked; the pairs are dropped after the dispatch.
        for (Pair& p : *v) {
          if (p.a == &c) p.a = nullptr;
          if (p.b == &c) p.b = nullptr;
        }
      } else {
        std::erase_if(*v, [&c](const Pair& p) { return p.a == &c || p.b == &c; });
      }
    }
  }
};

// ---- PhysicsWorld --------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<Impl>()) {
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
    c->body_ = nullptr;
    c->physics_ = nullptr;
    ++c->generation_;
  }
  for (RigidBody* b : im.bodies) {
    im.remove_body(*b);
    b->parts_.clear();
    b->shape_dirty_ = true;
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

void PhysicsWorld::join(RigidBody& body) {
  if (body.physics_) return;
  body.physics_ = this;
  impl_->joined = true;
  body.shape_dirty_ = true;
  impl_->bodies.push_back(&body);
  impl_->topology_dirty = true;
  if (body.has_object()) impl_->mark_subtree(body.object());
}

void PhysicsWorld::leave(RigidBody& body) {
  Impl& im = *impl_;
  if (body.physics_ != this) return;
  im.remove_body(body);
  for (Collider* c : im.colliders) {
    if (c->body_ != &body) continue;
    im.mark(*c);
    if (c->mode_ == Collider::Mode::Own) im.detach(*c);
    c->mode_ = Collider::Mode::None;
    c->part_index_ = -1;
    c->body_ = nullptr;
  }
  body.parts_.clear();
  body.compound_.reset();
  body.shape_dirty_ = true;
  body.physics_ = nullptr;
  std::erase(im.bodies, &body);
  im.topology_dirty = true;
}

void PhysicsWorld::join(Collider& collider) {
  if (collider.physics_) return;
  collider.physics_ = this;
  impl_->joined = true;
  collider.mode_ = Collider::Mode::None;
  collider.body_ = nullptr;
  impl_->colliders.push_back(&collider);
  impl_->mark(collider);
}

void PhysicsWorld::leave(Collider& collider) {
  Impl& im = *impl_;
  if (collider.physics_ != this) return;
  im.detach(collider);
  collider.body_ = nullptr;
  collider.physics_ = nullptr;
  ++collider.generation_;
  std::erase(im.colliders, &collider);
  im.forget_pairs(collider);
}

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

void PhysicsWorld::sync_body(RigidBody& body) {
  if (body.in_world_) impl_->sync_body(body);
}

void PhysicsWorld::prepare() {
  Impl& im = *impl_;
  // No transform changes from here to the pushes: each collider's version is taken once.
  for (Collider* c : im.colliders) {
    c->step_version_ = c->transform().version_below();
    im.check_changes(*c, c->step_version_);
  }
  if (im.topology_dirty) im.resolve_topology();
  for (RigidBody* b : im.bodies) {
    if (!b->in_world_) continue;
    im.sync_body(*b);
    im.push_body(*b);
  }
  for (Collider* c : im.colliders)
    if (c->mode_ == Collider::Mode::Own) im.push_own(*c, c->step_version_);
}

void PhysicsWorld::physics_step() {
  Impl& im = *impl_;
  if (im.dispatching) return;  // a callback cannot step the world again
  if (im.colliders.empty() && im.bodies.empty()) return;  // nothing to simulate (menus)
  const bool joining = std::exchange(im.joined, false);
  prepare();
  for (RigidBody* b : im.bodies) {
    if (!b->in_world_ || b->applied_.kinematic) continue;
    b->pre_linear_ = to_vec(b->body_->getLinearVelocity());
    b->pre_angular_ = to_vec(b->body_->getAngularVelocity());
  }
  add_joints();
  im.triggers_cur.clear();  // filled during the step by the near callback, then from manifolds
  im.in_step = true;
  im.compound_boxes.object = nullptr;
  im.world.stepSimulation(World::kFixedStep, 1, World::kFixedStep);
  im.in_step = false;
  // Between steps Bullet holds no constraint: either body could be destroyed before the next one.
  remove_joints();
  im.pull();
  im.gather();
  im.dispatch();
  if (joining) warm_bullet_pool();  // what joined is in Bullet now: top the pool up for steady steps
}

bool PhysicsWorld::raycast(const Vec3& from, const Vec3& direction, float max_distance, RaycastHit& hit,
                           bool hit_triggers) {
  float length = glm::length(direction);
  if (!(length > 1e-9f) || !(max_distance > 0) || !std::isfinite(max_distance)) return false;
  // Queries see the scene as it is now, not as of the last step.
  prepare();
  impl_->world.updateAabbs();
  Vec3 dir = direction / length;
  btVector3 a = to_bt(from), b = to_bt(from + dir * max_distance);
  RayCallback cb(a, b, hit_triggers);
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

// ---- RigidBody -------------------------------------------------------------------------------

RigidBody::RigidBody() = default;

RigidBody::~RigidBody() {
  if (physics_) physics_->leave(*this);
}

void RigidBody::on_enable() {
  if (PhysicsWorld* p = PhysicsWorld::current()) p->join(*this);
}
void RigidBody::on_disable() {
  if (physics_) physics_->leave(*this);
}
void RigidBody::on_destroy() {
  if (physics_) physics_->leave(*this);
}

void RigidBody::set_kinematic(bool kinematic) {
  is_kinematic = kinematic;
  if (physics_) physics_->sync_body(*this);
}

Vec3 RigidBody::velocity() const { return in_world_ ? to_vec(body_->getLinearVelocity()) : velocity_; }

void RigidBody::set_velocity(const Vec3& v) {
  velocity_ = v;
  if (in_world_ && !applied_.kinematic) body_->setLinearVelocity(to_bt(v));
}

Vec3 RigidBody::angular_velocity() const {
  return in_world_ ? to_vec(body_->getAngularVelocity()) : angular_velocity_;
}

void RigidBody::set_angular_velocity(const Vec3& v) {
  Vec3 locked(freeze_rotation_x ? 0 : v.x, freeze_rotation_y ? 0 : v.y, freeze_rotation_z ? 0 : v.z);
  angular_velocity_ = locked;
  if (in_world_ && !applied_.kinematic) body_->setAngularVelocity(to_bt(locked));
}

void RigidBody::add_force(const Vec3& force, ForceMode mode) {
  if (is_kinematic) return;
  float m = std::isfinite(mass) ? std::max(mass, 0.001f) : 1.0f;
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

void RigidBody::add_torque(const Vec3& torque) {
  if (in_world_ && !applied_.kinematic) body_->applyTorque(to_bt(torque));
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

STOPLINE_COMPONENT(PointJoint) {}

// ---- colliders -------------------------------------------------------------------------------

Collider::Collider() : seq_(next_sequence++) {}

Collider::~Collider() {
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

bool Collider::describe(const Vec3&, ShapeDesc&) const { return false; }

void Collider::watch_fields(const void* fields, std::size_t size) {
  const auto at = static_cast<const unsigned char*>(fields) - reinterpret_cast<const unsigned char*>(this);
  const bool fits = at >= 0 && at <= 0xffff && size <= sizeof built_fields_;
  fields_at_ = fits ? static_cast<std::uint16_t>(at) : 0;
  fields_size_ = fits ? static_cast<std::uint8_t>(size) : 0;  // none: described in every step
}

BoxCollider::BoxCollider() { watch_fields(&size, sizeof size); }
SphereCollider::SphereCollider() { watch_fields(&radius, sizeof radius); }
CapsuleCollider::CapsuleCollider() {
  // The three fields lie next to each other; should they not, none is watched.
  const auto* first = reinterpret_cast<const unsigned char*>(&radius);
  const auto* last = reinterpret_cast<const unsigned char*>(&direction);
  if (reinterpret_cast<const unsigned char*>(&height) == first + sizeof radius && last == first + sizeof radius + sizeof height)
    watch_fields(&radius, sizeof radius + sizeof height + sizeof direction);
}

bool BoxCollider::describe(const Vec3& scale, ShapeDesc& out) const {
  out.kind = ShapeDesc::Box;
  out.dims = Vec3(positive(size.x * scale.x), positive(size.y * scale.y), positive(size.z * scale.z));
  return true;
}

bool SphereCollider::describe(const Vec3& scale, ShapeDesc& out) const {
  out.kind = ShapeDesc::Sphere;
  out.dims = Vec3(positive(radius * std::max({scale.x, scale.y, scale.z})), 0, 0);
  return true;
}

bool CapsuleCollider::describe(const Vec3& scale, ShapeDesc& out) const {
  int axis = direction >= 0 && direction <= 2 ? direction : 1;
  float along = scale[axis];
  float across = std::max(scale[(axis + 1) % 3], scale[(axis + 2) % 3]);
  float r = positive(radius * across);
  out.kind = ShapeDesc::Capsule;
  out.axis = axis;
  out.dims = Vec3(r, std::max(positive(height * along), 2 * r), 0);
  return true;
}

STOPLINE_COMPONENT(RigidBody) {
  t.field<&RigidBody::mass>("mass")
      .field<&RigidBody::is_kinematic>("is_kinematic")
      .field<&RigidBody::use_gravity>("use_gravity")
      .field<&RigidBody::freeze_rotation_x>("freeze_rotation_x")
      .field<&RigidBody::freeze_rotation_y>("freeze_rotation_y")
      .field<&RigidBody::freeze_rotation_z>("freeze_rotation_z")
      .field<&RigidBody::drag>("drag")
      .field<&RigidBody::angular_drag>("angular_drag");
}
STOPLINE_COMPONENT(Collider) { t.field<&Collider::center>("center").field<&Collider::is_trigger>("is_trigger"); }
STOPLINE_COMPONENT(BoxCollider) { t.inherit<Collider>().field<&BoxCollider::size>("size"); }
STOPLINE_COMPONENT(SphereCollider) { t.inherit<Collider>().field<&SphereCollider::radius>("radius"); }
STOPLINE_COMPONENT(CapsuleCollider) {
  t.inherit<Collider>()
      .field<&CapsuleCollider::radius>("radius")
      .field<&CapsuleCollider::height>("height")
      .field<&CapsuleCollider::direction>("direction");
}

}  // namespace engine
