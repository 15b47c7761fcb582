// Cost of one fixed physics step through the engine against the Bullet step it wraps, on three
// scenes: 50 dynamic boxes resting on a static ground with 5 static triggers over some of them
// (below), the same beside 1,000 static colliders, and a shipped bus level (gameplay_bench.cpp).
// Each ratio benchmark steps our world and a plain Bullet copy of it in turns (bullet_mirror.h): the
// ratio is the overhead of pushing transforms, pulling poses and calling the trigger and collision
// callbacks around `stepSimulation`, less what Bullet's own dispatch costs beside our near callback.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bullet_mirror.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/setup/setup.h"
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

/// The 50 boxes on a ground of `ground` metres square, and the 5 bays over some of them.
void build_boxes(engine::World& world, float ground) {
  using namespace engine;
  SceneObject& floor = world.create_object("ground");
  floor.transform().set_local_position(Vec3(0, -0.5f, 0));
  floor.add_component<BoxCollider>().size = Vec3(ground, 1, ground);
  for (int i = 0; i < kBoxes; ++i) {
    SceneObject& o = world.create_object("box" + std::to_string(i));
    o.transform().set_local_position(vec(box_position(i)));
    o.add_component<RigidBody>();
    o.add_component<BoxCollider>();
  }
  for (int k = 0; k < kTriggers; ++k) {
    SceneObject& o = world.create_object("bay" + std::to_string(k));
    o.transform().set_local_position(vec(trigger_position(k)));
    auto& c = o.add_component<BoxCollider>();
    c.size = Vec3(2, 1, 2);
    c.is_trigger = true;
    o.add_component<StayCounter>();
  }
}

/// A world set up as the game sets it up, with the objects `build` makes, settled.
struct PhysicsScene {
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  engine::World world{engine::WorldPaths{dir, dir, dir}, 1};
  template <class Build>
  explicit PhysicsScene(Build build) {
    engine::set_log_echo(false);
    engine::setup(world);
    build(world);
    for (int s = 0; s < kWarmUpSteps; ++s) world.frame(engine::World::kFixedStep);
  }
  engine::PhysicsWorld& physics() { return *world.subsystem<engine::PhysicsWorld>(); }
};

/// Whole frames of the 50 boxes (one fixed step each): what they allocate per step.
void BM_PhysicsStepOurs(benchmark::State& state) {
  PhysicsScene scene([](engine::World& w) { build_boxes(w, 40); });
  StayCounter* counter = nullptr;
  for (const auto& o : scene.world.objects())
    if (auto* c = o->get_component<StayCounter>()) counter = c;
  std::uint64_t allocs = bench::alloc_count();
  for (auto _ : state) scene.world.frame(engine::World::kFixedStep);
  state.counters["allocs_per_step"] =
      static_cast<double>(bench::alloc_count() - allocs) / static_cast<double>(state.iterations());
  state.counters["stays_last_bay"] = static_cast<double>(counter->stays);
}
BENCHMARK(BM_PhysicsStepOurs);

/// Our step against Bullet's on the 50 boxes.
void BM_PhysicsStepRatio(benchmark::State& state) {
  PhysicsScene scene([](engine::World& w) { build_boxes(w, 40); });
  bench::interleaved_ratio(state, scene.physics());
}
BENCHMARK(BM_PhysicsStepRatio);

// ---- 1,000 static colliders --------------------------------------------------------------------
// The 50 boxes and 5 bays above, beside a field of 1,000 static boxes (kerbs, posts, walls) that
// nothing touches: the cost of keeping statics in the step when they do not move.

void add_statics(engine::World& world) {
  for (int i = 0; i < 1000; ++i) {
    engine::SceneObject& o = world.create_object("static" + std::to_string(i));
    o.transform().set_local_position(engine::Vec3(30 + static_cast<float>(i % 40) * 3, 0.5f, static_cast<float>(i / 40) * 3 - 36));
    o.add_component<engine::BoxCollider>().size = engine::Vec3(1, 1, 2);
  }
}

/// Our step against Bullet's on the boxes beside the 1,000 statics.
void BM_PhysicsStaticsRatio(benchmark::State& state) {
  PhysicsScene scene([](engine::World& w) {
    build_boxes(w, 200);
    add_statics(w);
  });
  bench::interleaved_ratio(state, scene.physics());
}
BENCHMARK(BM_PhysicsStaticsRatio);

}  // namespace
