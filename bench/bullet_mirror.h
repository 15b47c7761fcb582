#pragma once
// A plain Bullet world holding copies of another Bullet world's objects (same shapes, poses, masses,
// damping, flags, activation states and filter groups), set up with every setting our physics world
// uses that any Bullet user could make with a call (kSharedSettings): what the same scene costs in
// Bullet alone on equal terms, to set our physics step against.
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/world.h"
#include "engine/physics/dynamics_world.h"
#include "engine/physics/physics.h"
#include "engine/core/instruction_counter.h"
#include "turns.h"

namespace bench {

/// The settings of our physics world (engine/physics) that the mirror shares, by name; the physics
/// ratio benchmarks put them in their label and scripts/bench-report prints them. Not shared, as it
/// is our own code rather than a setting: the near callback that settles trigger pairs of boxes by a
/// separating-axis test (the mirror leaves them to Bullet's box-box algorithm, as a Bullet user would).
inline constexpr std::array<std::string_view, 9> kSharedSettings{
    "setForceUpdateAllAabbs(false)",
    "createPredictiveContacts skipped while no body has a CCD motion threshold",
    "overlap filter callback: group/mask test and no pair inside one body (a body with its own triggers)",
    "filter groups and masks per object (a body without colliders: mask 0)",
    "activation states: statics and static triggers ISLAND_SLEEPING, bodies DISABLE_DEACTIVATION",
    "per-body gravity with BT_DISABLE_WORLD_GRAVITY, damping, angular factor",
    "the same shapes (margins, compounds)",
    "stepSimulation(0.02, 1, 0.02)",
    "Bullet's memory from the same block pool (btAlignedAllocSetCustom is process-wide)",
};

/// What kSharedSettings says, as one line.
inline std::string shared_settings_label() {
  std::string label = "shared: ";
  for (std::size_t i = 0; i < kSharedSettings.size(); ++i) label += (i ? "; " : "") + std::string(kSharedSettings[i]);
  return label;
}

class BulletMirror {
 public:
  explicit BulletMirror(btDiscreteDynamicsWorld& source) {
    world_.setGravity(source.getGravity());
    world_.setForceUpdateAllAabbs(false);
    broadphase_.getOverlappingPairCache()->setOverlapFilterCallback(&filter_);
    const btCollisionObjectArray& objects = source.getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i) {
      btCollisionObject* o = objects[i];
      btBroadphaseProxy* proxy = o->getBroadphaseHandle();
      int group = proxy ? proxy->m_collisionFilterGroup : 1, mask = proxy ? proxy->m_collisionFilterMask : -1;
      if (btRigidBody* rb = btRigidBody::upcast(o)) {
        btScalar inv = rb->getInvMass();
        btScalar mass = inv > 0 ? 1 / inv : 0;
        btVector3 inertia(0, 0, 0);
        if (mass > 0) rb->getCollisionShape()->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, rb->getCollisionShape(), inertia);
        info.m_startWorldTransform = rb->getWorldTransform();
        info.m_linearDamping = rb->getLinearDamping();
        info.m_angularDamping = rb->getAngularDamping();
        auto copy = std::make_unique<btRigidBody>(info);
        copy->setCollisionFlags(rb->getCollisionFlags());
        copy->setFlags(rb->getFlags());
        copy->setGravity(rb->getGravity());
        copy->setAngularFactor(rb->getAngularFactor());
        copy->setLinearVelocity(rb->getLinearVelocity());
        copy->setAngularVelocity(rb->getAngularVelocity());
        copy->setCcdMotionThreshold(rb->getCcdMotionThreshold());
        copy->setCcdSweptSphereRadius(rb->getCcdSweptSphereRadius());
        copy->setUserPointer(const_cast<void*>(owner_of(*o)));
        world_.addRigidBody(copy.get(), group, mask);
        copy->forceActivationState(DISABLE_DEACTIVATION);
        objects_.push_back(std::move(copy));
      } else {
        auto copy = std::make_unique<btCollisionObject>();
        copy->setCollisionShape(o->getCollisionShape());
        copy->setWorldTransform(o->getWorldTransform());
        copy->setCollisionFlags(o->getCollisionFlags());
        copy->setUserPointer(const_cast<void*>(owner_of(*o)));
        world_.addCollisionObject(copy.get(), group, mask);
        copy->forceActivationState(o->getActivationState());
        objects_.push_back(std::move(copy));
      }
    }
  }
  ~BulletMirror() {
    for (auto& o : objects_) world_.removeCollisionObject(o.get());
  }
  BulletMirror(const BulletMirror&) = delete;
  BulletMirror& operator=(const BulletMirror&) = delete;

  void step() { world_.stepSimulation(engine::World::kFixedStep, 1, engine::World::kFixedStep); }
  btDiscreteDynamicsWorld& world() { return world_; }

 private:
  /// The body an object of our world belongs to (a body, or a collider of its own on a body), or
  /// null for statics and static triggers. Our world keeps the engine object in each Bullet object's
  /// user pointer: the RigidBody for a body, the Collider for an object of a collider's own.
  static const void* owner_of(const btCollisionObject& o) {
    if (btRigidBody::upcast(&o)) return o.getUserPointer();
    auto* collider = static_cast<const engine::Collider*>(o.getUserPointer());
    return collider ? collider->attached_rigidbody() : nullptr;
  }

  /// Bullet's group and mask test, and no pair of two objects of one body.
  struct SameBodyFilter : btOverlapFilterCallback {
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
      if (!(p0->m_collisionFilterGroup & p1->m_collisionFilterMask) || !(p1->m_collisionFilterGroup & p0->m_collisionFilterMask))
        return false;
      const void* b0 = static_cast<const btCollisionObject*>(p0->m_clientObject)->getUserPointer();
      return !b0 || b0 != static_cast<const btCollisionObject*>(p1->m_clientObject)->getUserPointer();
    }
  };

  btDefaultCollisionConfiguration config_;
  btCollisionDispatcher dispatcher_{&config_};
  SameBodyFilter filter_;
  btDbvtBroadphase broadphase_;
  btSequentialImpulseConstraintSolver solver_;
  engine::DynamicsWorld world_{&dispatcher_, &broadphase_, &solver_, &config_};
  std::vector<std::unique_ptr<btCollisionObject>> objects_;
};

/// Our step and the mirror's, stepped in turns: rounds of `kRound` steps of each side, timed apart.
class StepTurns {
 public:
  static constexpr int kRound = 8;

  explicit StepTurns(engine::PhysicsWorld& physics) : physics_(physics), mirror_(physics.bullet()) {
    for (int s = 0; s < 10; ++s) mirror_.step();
  }

  /// One round of each side.
  void round() {
    using Clock = std::chrono::steady_clock;
    const std::uint64_t i0 = counter_.read();
    const Clock::time_point t0 = Clock::now();
    for (int s = 0; s < kRound; ++s) physics_.physics_step();
    const Clock::time_point t1 = Clock::now();
    const std::uint64_t i1 = counter_.read();
    for (int s = 0; s < kRound; ++s) mirror_.step();
    const Clock::time_point t2 = Clock::now();
    const std::uint64_t i2 = counter_.read();
    const double a = std::chrono::duration<double, std::nano>(t1 - t0).count();
    const double b = std::chrono::duration<double, std::nano>(t2 - t1).count();
    ours_.push_back(a / kRound);
    bullet_.push_back(b / kRound);
    ratios_.push_back(b > 0 ? a / b : 0);
    if (counter_.available() && i2 > i1) instruction_ratios_.push_back(static_cast<double>(i1 - i0) / static_cast<double>(i2 - i1));
  }

  double ratio() const { return median(ratios_); }
  double ours_ns() const { return median(ours_); }
  double bullet_ns() const { return median(bullet_); }
  /// Our step's time beyond Bullet's, per step (median over the rounds).
  double own_ns() const {
    std::vector<double> own(ours_.size());
    for (std::size_t i = 0; i < own.size(); ++i) own[i] = ours_[i] - bullet_[i];
    return median(own);
  }
  /// Broadphase pairs on each side: equal when the mirror filters pairs as ours does.
  int pairs_ours() { return physics_.bullet().getBroadphase()->getOverlappingPairCache()->getNumOverlappingPairs(); }
  int pairs_bullet() { return mirror_.world().getBroadphase()->getOverlappingPairCache()->getNumOverlappingPairs(); }

  /// Counters: ratio, ours_ns, bullet_ns, the broadphase pairs of each side, and (where the
  /// performance counters work) instructions_ratio; the label names the shared settings.
  void report(benchmark::State& state) {
    state.counters["ratio"] = ratio();
    state.counters["ours_ns"] = ours_ns();
    state.counters["bullet_ns"] = bullet_ns();
    state.counters["pairs_ours"] = pairs_ours();
    state.counters["pairs_bullet"] = pairs_bullet();
    if (!instruction_ratios_.empty()) state.counters["instructions_ratio"] = median(instruction_ratios_);
    state.SetLabel(shared_settings_label());
  }

 private:
  engine::PhysicsWorld& physics_;
  BulletMirror mirror_;
  engine::InstructionCounter counter_;
  std::vector<double> ratios_, ours_, bullet_, instruction_ratios_;
};

/// Our physics step against Bullet's on a copy of the same Bullet world, in turns, one round of
/// each side per iteration, so that whatever else the machine runs slows both sides alike. Counters
/// as StepTurns::report (ratio: the median over the rounds of our round's time over Bullet's).
inline void interleaved_ratio(benchmark::State& state, engine::PhysicsWorld& physics) {
  StepTurns turns(physics);
  for (auto _ : state) turns.round();
  turns.report(state);
}

}  // namespace bench
