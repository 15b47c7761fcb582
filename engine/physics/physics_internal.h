// The pieces the physics files share and no caller outside engine/physics sees: the collision
// filter groups, conversions between our math types and Bullet's, the world boxes of trigger
// tests, and the world's state (PhysicsWorld::Impl) with its small helpers inline, so that the
// per-step paths that use them stay as fast as in one file. Included by the physics files only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include <btBulletDynamicsCommon.h>

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/physics/bullet_pool.h"
#include "engine/physics/dynamics_world.h"
#include "engine/physics/physics.h"

namespace engine {

// Collision filter groups. Bullet's own defaults drop static-vs-kinematic pairs, which would hide
// kinematic bodies from static triggers, so every object gets one of these instead.
constexpr int kDynamicGroup = 1;  // also the group of ray queries
constexpr int kKinematicGroup = 2;
constexpr int kStaticGroup = 4;
constexpr int kBodyTriggerGroup = 8;    // a trigger that belongs to a body
constexpr int kStaticTriggerGroup = 16;

inline int mask_for(int group) {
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

inline btVector3 to_bt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
inline btQuaternion to_bt(const Quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline Vec3 to_vec(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }
inline Quat to_quat(const btQuaternion& q) {
  Quat r;
  r.x = q.x();
  r.y = q.y();
  r.z = q.z();
  r.w = q.w();
  return r;
}
inline btTransform bt_pose(const Vec3& p, const Quat& q) { return btTransform(to_bt(q), to_bt(p)); }

inline Vec3 lossy_scale(const SceneObject& o) {
  Vec3 s = o.transform().local_scale();
  for (const SceneObject* p = o.transform().parent(); p; p = p->transform().parent()) s *= p->transform().local_scale();
  return glm::abs(s);
}

// Pose of `o` in the unscaled frame of its ancestor `top`; false when `top` is not above it.
// Walks local transforms only, so the result does not jitter while `top` moves.
inline bool relative_pose(const SceneObject& o, const SceneObject& top, Vec3& position, Quat& rotation) {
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

// The collider behind one side of a contact: own objects point at it directly, bodies through the
// shape (or the compound child) that was hit.
inline Collider* collider_at(const btCollisionObject* o, int child) {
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

inline SideBox side_box(Collider* collider, const btVector3& half, const btTransform& pose) {
  const btMatrix3x3& m = pose.getBasis();
  btVector3 reach(m[0].absolute().dot(half), m[1].absolute().dot(half), m[2].absolute().dot(half));
  // A hair wider than exact, so that rounding never rejects boxes that only touch.
  reach += reach * btScalar(1e-5) + btVector3(1e-6f, 1e-6f, 1e-6f);
  return SideBox{collider, half, pose, reach};
}

/// The body a collision object of ours belongs to (a body's own trigger included), or null.
inline const RigidBody* body_of(const btCollisionObject* o) {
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
  // What the next step looks at, and nothing else: the colliders whose transform (or one above it)
  // changed or whose shape fields were assigned, the transforms that changed since the last step
  // (their colliders are taken into `changed` when the step begins), and the colliders whose body is
  // to be found again or whose shape is to be rebuilt.
  std::vector<Collider*> changed;
  std::vector<Ref<SceneObject>> moved;  // weak: an object may go before the step, even without callbacks
  std::vector<Collider*> to_resolve;
  std::uint64_t joins = 0;  // colliders joined so far: each one's place in the joining order
  std::vector<RigidBody*> bodies;  // registered, in joining order
  // The bodies the next step looks at (their fields were assigned, or a transform at or above theirs
  // changed, or one of their parts moved), and the dynamic bodies in Bullet, which Bullet moves in
  // every step (made again from `bodies` when one goes in or out or changes its kind).
  std::vector<RigidBody*> bodies_changed;
  std::vector<RigidBody*> moving;
  bool moving_dirty = true;
  std::uint64_t body_joins = 0;  // bodies joined so far
  // Bodies moved in Bullet since their broadphase boxes were last brought up to date (by a step, or
  // by a ray query that needed them): queries update them first.
  bool aabbs_stale = false;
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

  Impl();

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

  RigidBody* find_body(Collider& c);

  void remove_body(RigidBody& b);

  void apply_props(RigidBody& b);

  void add_body(RigidBody& b);

  void rebuild_body(RigidBody& b);

  void rebuild_shape(Collider& c);

  /// Takes a collider out of Bullet (its body leaves the world until it is rebuilt).
  void detach(Collider& c);

  void attach(Collider& c, Collider::Mode mode, int group);

  /// Works out the world box of a collider with a collision object of its own, as it now lies in Bullet.
  static void keep_world_box(Collider& c) {
    Collider::WorldBox& w = *c.world_box_;
    const btCollisionShape* s = c.own_->getCollisionShape();
    w.is_box = s && s->getShapeType() == BOX_SHAPE_PROXYTYPE;
    if (w.is_box)
      w.box = side_box(&c, static_cast<const btBoxShape*>(s)->getHalfExtentsWithMargin(), c.own_->getWorldTransform());
  }

  /// Asks for the collider's body to be found again before the next step.
  void mark(Collider& c) {
    c.resolve_ = true;
    list_for_resolve(c);
  }

  /// Puts a collider that is to be resolved (found its body again or rebuilt) in the list of those.
  void list_for_resolve(Collider& c) {
    topology_dirty = true;
    if (!std::exchange(c.listed_, true)) to_resolve.push_back(&c);
  }

  /// Puts a collider in the list the next step looks at.
  void look_at(Collider& c) {
    if (!std::exchange(c.changed_, true)) changed.push_back(&c);
  }
  /// Puts a body in the list the next step looks at.
  void look_at(RigidBody& b) {
    if (!std::exchange(b.changed_, true)) bodies_changed.push_back(&b);
  }

  /// Counts a joining collider or body as a watcher of its transform, or stops counting one that leaves.
  template <class C>
  static void watch(C& c) {
    if (c.has_object() && !std::exchange(c.watching_, true)) c.transform().watch(1);
  }
  template <class C>
  static void unwatch(C& c) {
    if (c.has_object() && std::exchange(c.watching_, false)) c.transform().watch(-1);
  }

  /// Takes the registered colliders and bodies at and below `o` into the next step's look.
  void look_below(SceneObject& o);

  /// Takes the colliders under the transforms that changed since the last step into its look.
  void take_moved();

  /// Colliders (or bodies) in joining order: the order in which they reach Bullet decides the order
  /// of its pairs.
  template <class C>
  static void sort_by_joining(std::vector<C*>& list, std::size_t count) {
    if (count > 1)
      std::sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count),
                [](const C* x, const C* y) { return x->joined_ < y->joined_; });
  }

  /// The dynamic bodies in Bullet, in joining order, made again when they changed.
  const std::vector<RigidBody*>& moving_bodies() {
    if (std::exchange(moving_dirty, false)) {
      moving.clear();
      for (RigidBody* b : bodies)
        if (b->in_world_ && !b->applied_.kinematic) moving.push_back(b);
    }
    return moving;
  }

  /// Marks the colliders at and below `o`: a body there may now own them.
  void mark_subtree(SceneObject& o);

  /// Finds the bodies of the marked colliders and rebuilds what changed.
  void resolve_topology();

  // ---- the per-step path (no allocation) ----

  /// Marks the collider for a rebuild when its shape changed. `version` is its transform's
  /// Transform::version_below as of now.
  void check_changes(Collider& c, std::uint64_t version);

  void sync_body(RigidBody& b);

  void push_body(RigidBody& b);

  /// Moves a collider's own object to its transform; `version` as for check_changes.
  void push_own(Collider& c, std::uint64_t version);

  void pull();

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
  static void add_point(std::vector<Pair>& out, size_t first, Collider* a, Collider* b, const btManifoldPoint& pt);

  static void near_callback(btBroadphasePair& pair, btCollisionDispatcher& d, const btDispatcherInfo& info);

  /// The boxes of one side of a pair: a collider's own object's as kept since it last moved; a
  /// body's worked out into `scratch`, or, for a compound body while `keep` holds, once per step.
  /// False when a shape is not a box.
  bool boxes_of(const btCollisionObject* o, bool keep, SideBox (&scratch)[kMaxParts], const SideBox*& boxes,
                std::size_t& count);

  /// Settles a trigger pair of boxes by overlap alone, recording it; false to leave it to Bullet.
  bool overlap_boxes(const btCollisionObject* o0, const btCollisionObject* o1);

  /// Collects this step's contacts, and the trigger overlaps Bullet settled, from Bullet's manifolds
  /// (trigger pairs of boxes were recorded during the step).
  void gather();

  static void sort_unique(std::vector<Pair>& v);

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
  static std::uint8_t trigger_callbacks(const SceneObject& o);

  /// Brings `self`'s record of the trigger callbacks its objects' components override up to date.
  /// Components come and go only with the world's lifecycle count, so the record holds until that
  /// count or the collider's body changes.
  static void update_listening(Collider& self);

  static void tell_trigger(const Pair& p, Collider& self, Collider& other, Event e);

  static void send_trigger(const Pair& p, Event e);

  void dispatch_triggers();

  static Vec3 velocity_at(const Collider& c, const Vec3& point);

  static SceneObject& body_object(Collider& c) { return c.body_ ? c.body_->object() : c.object(); }

  static void send_collision(const Pair& p);

  void dispatch_contacts();

  void dispatch();

  void forget_pairs(Collider& c);
};

}  // namespace engine
