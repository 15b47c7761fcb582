// Cost of one fixed physics step through the engine against the Bullet step it wraps, on three
// scenes: 50 bodies (below), 1,000 static colliders beside them, and a shipped bus level
// (gameplay_bench.cpp).
// BM_PhysicsStepOurs / BM_PhysicsStepBullet is the overhead of pushing transforms, pulling poses and
// calling the trigger and collision callbacks around `stepSimulation`. Both scenes are the same:
// 50 dynamic boxes resting on a static ground, 5 static triggers over some of them.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bullet_mirror.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/core/setup.h"
#include "engine/physics/physics.h"

namespace {

constexpr int kBoxes = 50;
constexpr int kTriggers = 5;
constexpr int kWarmUpSteps = 150;  // long enough for the boxes to settle

btVector3 box_position(int i) {
  return btVector3(static_cast<float>(i % 10) * 1.5f - 7, 0.6f + 0.02f * static_cast<float>(i % 7),
                   static_cast<float>(i / 10) * 1.5f - 3);
}
btVector3 trigger_position(int k) { return btVector3(static_cast<float>(k) * 3 - 6, 0.5f, 0); }

/// Counts the trigger callbacks so the dispatch does real work.
class StayCounter : public engine::Component {
 public:
  long stays = 0;
  void on_trigger_stay(engine::Collider&) override { ++stays; }
};

engine::Vec3 vec(const btVector3& v) { return engine::Vec3(v.x(), v.y(), v.z()); }

void BM_PhysicsStepOurs(benchmark::State& state) {
  using namespace engine;
  set_log_echo(false);
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  World world(WorldPaths{dir, dir, dir}, 1);
  setup(world);

  SceneObject& ground = world.create_object("ground");
  ground.transform().local_position = Vec3(0, -0.5f, 0);
  ground.add_component<BoxCollider>().size = Vec3(40, 1, 40);
  for (int i = 0; i < kBoxes; ++i) {
    SceneObject& o = world.create_object("box" + std::to_string(i));
    o.transform().local_position = vec(box_position(i));
    o.add_component<RigidBody>();
    o.add_component<BoxCollider>();
  }
  StayCounter* counter = nullptr;
  for (int k = 0; k < kTriggers; ++k) {
    SceneObject& o = world.create_object("bay" + std::to_string(k));
    o.transform().local_position = vec(trigger_position(k));
    auto& c = o.add_component<BoxCollider>();
    c.size = Vec3(2, 1, 2);
    c.is_trigger = true;
    counter = &o.add_component<StayCounter>();
  }
  for (int s = 0; s < kWarmUpSteps; ++s) world.frame(World::kFixedStep);

  std::uint64_t allocs = bench::alloc_count();
  for (auto _ : state) world.frame(World::kFixedStep);
  state.counters["allocs_per_step"] =
      static_cast<double>(bench::alloc_count() - allocs) / static_cast<double>(state.iterations());
  state.counters["stays_last_bay"] = static_cast<double>(counter->stays);
}
BENCHMARK(BM_PhysicsStepOurs);

void BM_PhysicsStepBullet(benchmark::State& state) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0, -9.81f, 0));

  btBoxShape ground_shape(btVector3(20, 0.5f, 20));
  btCollisionObject ground;
  ground.setCollisionShape(&ground_shape);
  ground.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, -0.5f, 0)));
  world.addCollisionObject(&ground);

  // The same angular damping the engine gives a body by default (0.05 per second).
  float angular_damping = 1 - std::pow(1 - 0.05f * 0.02f, 1 / 0.02f);
  std::vector<std::unique_ptr<btBoxShape>> shapes;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  for (int i = 0; i < kBoxes; ++i) {
    shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f)));
    btVector3 inertia;
    shapes.back()->calculateLocalInertia(1, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, shapes.back().get(), inertia);
    info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), box_position(i));
    info.m_angularDamping = angular_damping;
    bodies.push_back(std::make_unique<btRigidBody>(info));
    world.addRigidBody(bodies.back().get());
    bodies.back()->forceActivationState(DISABLE_DEACTIVATION);
  }
  btBoxShape trigger_shape(btVector3(1, 0.5f, 1));
  std::vector<std::unique_ptr<btCollisionObject>> triggers;
  for (int k = 0; k < kTriggers; ++k) {
    triggers.push_back(std::make_unique<btCollisionObject>());
    btCollisionObject& t = *triggers.back();
    t.setCollisionShape(&trigger_shape);
    t.setCollisionFlags(t.getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    t.setWorldTransform(btTransform(btQuaternion::getIdentity(), trigger_position(k)));
    world.addCollisionObject(&t);
  }
  for (int s = 0; s < kWarmUpSteps; ++s) world.stepSimulation(0.02f, 1, 0.02f);

  for (auto _ : state) world.stepSimulation(0.02f, 1, 0.02f);

  for (auto& t : triggers) world.removeCollisionObject(t.get());
  for (auto& b : bodies) world.removeRigidBody(b.get());
  world.removeCollisionObject(&ground);
}
BENCHMARK(BM_PhysicsStepBullet);

// ---- 1,000 static colliders --------------------------------------------------------------------
// The 50 boxes and 5 bays above, beside a field of 1,000 static boxes (kerbs, posts, walls) that
// nothing touches: the cost of keeping statics in the step when they do not move.

void add_statics(engine::World& world) {
  for (int i = 0; i < 1000; ++i) {
    engine::SceneObject& o = world.create_object("static" + std::to_string(i));
    o.transform().local_position = engine::Vec3(30 + static_cast<float>(i % 40) * 3, 0.5f, static_cast<float>(i / 40) * 3 - 36);
    o.add_component<engine::BoxCollider>().size = engine::Vec3(1, 1, 2);
  }
}

/// Our step and Bullet's on a copy of the same Bullet world, in the same run.
template <class Build>
void ours_and_bullet(benchmark::State& state, bool ours, Build build) {
  using namespace engine;
  set_log_echo(false);
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  World world(WorldPaths{dir, dir, dir}, 1);
  setup(world);
  build(world);
  PhysicsWorld& physics = *world.subsystem<PhysicsWorld>();
  for (int s = 0; s < kWarmUpSteps; ++s) world.frame(World::kFixedStep);
  if (ours) {
    for (auto _ : state) physics.physics_step();
  } else {
    bench::BulletMirror mirror(physics.bullet());
    for (int s = 0; s < 10; ++s) mirror.step();
    for (auto _ : state) mirror.step();
  }
}

void build_boxes_and_statics(engine::World& world) {
  using namespace engine;
  SceneObject& ground = world.create_object("ground");
  ground.transform().local_position = Vec3(0, -0.5f, 0);
  ground.add_component<BoxCollider>().size = Vec3(200, 1, 200);
  for (int i = 0; i < kBoxes; ++i) {
    SceneObject& o = world.create_object("box" + std::to_string(i));
    o.transform().local_position = vec(box_position(i));
    o.add_component<RigidBody>();
    o.add_component<BoxCollider>();
  }
  for (int k = 0; k < kTriggers; ++k) {
    SceneObject& o = world.create_object("bay" + std::to_string(k));
    o.transform().local_position = vec(trigger_position(k));
    auto& c = o.add_component<BoxCollider>();
    c.size = Vec3(2, 1, 2);
    c.is_trigger = true;
    o.add_component<StayCounter>();
  }
  add_statics(world);
}

void BM_PhysicsStaticsOurs(benchmark::State& state) { ours_and_bullet(state, true, build_boxes_and_statics); }
void BM_PhysicsStaticsBullet(benchmark::State& state) { ours_and_bullet(state, false, build_boxes_and_statics); }
BENCHMARK(BM_PhysicsStaticsOurs);
BENCHMARK(BM_PhysicsStaticsBullet);

}  // namespace
