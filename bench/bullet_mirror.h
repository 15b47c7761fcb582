#pragma once
// A plain Bullet world holding copies of another Bullet world's objects (same shapes, poses, masses,
// damping, flags, activation states and filter groups) with Bullet's default dispatcher and
// settings: what the same scene costs in Bullet alone, to set our physics step against.
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/physics/physics.h"

namespace bench {

class BulletMirror {
 public:
  explicit BulletMirror(btDiscreteDynamicsWorld& source) {
    world_.setGravity(source.getGravity());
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
        world_.addRigidBody(copy.get(), group, mask);
        copy->forceActivationState(DISABLE_DEACTIVATION);
        objects_.push_back(std::move(copy));
      } else {
        auto copy = std::make_unique<btCollisionObject>();
        copy->setCollisionShape(o->getCollisionShape());
        copy->setWorldTransform(o->getWorldTransform());
        copy->setCollisionFlags(o->getCollisionFlags());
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

  void step() { world_.stepSimulation(0.02f, 1, 0.02f); }

 private:
  btDefaultCollisionConfiguration config_;
  btCollisionDispatcher dispatcher_{&config_};
  btDbvtBroadphase broadphase_;
  btSequentialImpulseConstraintSolver solver_;
  btDiscreteDynamicsWorld world_{&dispatcher_, &broadphase_, &solver_, &config_};
  std::vector<std::unique_ptr<btCollisionObject>> objects_;
};

/// Our physics step against Bullet's on a copy of the same Bullet world, interleaved: each iteration
/// times a round of `kRound` of our steps and then a round of the copy's, so that whatever else the
/// machine runs slows both sides alike. Counters: ratio (the median over the rounds of our round's
/// time over Bullet's), ours_ns and bullet_ns (median time of one step of each side).
inline void interleaved_ratio(benchmark::State& state, engine::PhysicsWorld& physics) {
  using Clock = std::chrono::steady_clock;
  constexpr int kRound = 8;
  BulletMirror mirror(physics.bullet());
  for (int s = 0; s < 10; ++s) mirror.step();
  std::vector<double> ratios, ours, bullet;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int s = 0; s < kRound; ++s) physics.physics_step();
    Clock::time_point t1 = Clock::now();
    for (int s = 0; s < kRound; ++s) mirror.step();
    Clock::time_point t2 = Clock::now();
    double a = std::chrono::duration<double, std::nano>(t1 - t0).count();
    double b = std::chrono::duration<double, std::nano>(t2 - t1).count();
    ours.push_back(a / kRound);
    bullet.push_back(b / kRound);
    ratios.push_back(b > 0 ? a / b : 0);
  }
  auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["ours_ns"] = median(ours);
  state.counters["bullet_ns"] = median(bullet);
}

}  // namespace bench
