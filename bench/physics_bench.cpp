// Cost of one fixed physics step through the engine against the Bullet step it wraps, on five
// scenes: 50 dynamic boxes resting on a static ground with 5 static triggers over some of them
// (below), the same beside 1,000 or 5,000 static colliders or 1,000 static triggers, and a shipped
// bus level (gameplay_bench.cpp); the cost of one idle static as the statics grow; and a chase
// camera's ray in each frame.
// Each ratio benchmark steps our world and a Bullet copy of it on the same settings in turns
// (bullet_mirror.h): the ratio is the overhead of pushing transforms, pulling poses and calling the
// trigger and collision callbacks around `stepSimulation`, less what Bullet's own dispatch costs
// beside our near callback.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <chrono>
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

// ---- idle statics and static triggers ----------------------------------------------------------
// The 50 boxes and 5 bays above, beside a field of static boxes (kerbs, posts, walls) or static
// triggers (bays, zones) that nothing touches: the cost of keeping colliders in the step when they
// do not move.

void add_statics(engine::World& world, int count, bool triggers) {
  for (int i = 0; i < count; ++i) {
    engine::SceneObject& o = world.create_object((triggers ? "zone" : "static") + std::to_string(i));
    o.transform().set_local_position(engine::Vec3(30 + static_cast<float>(i % 40) * 3, 0.5f, static_cast<float>(i / 40) * 3 - 36));
    auto& c = o.add_component<engine::BoxCollider>();
    c.size = engine::Vec3(1, 1, 2);
    c.is_trigger = triggers;
  }
}

/// The boxes beside `count` idle statics (or static triggers), on a ground wide enough for both.
PhysicsScene statics_scene(int count, bool triggers) {
  return PhysicsScene([count, triggers](engine::World& w) {
    build_boxes(w, 200);
    add_statics(w, count, triggers);
  });
}

/// Our step against Bullet's on the boxes beside 1,000 or 5,000 statics (the argument).
void BM_PhysicsStaticsRatio(benchmark::State& state) {
  PhysicsScene scene = statics_scene(static_cast<int>(state.range(0)), false);
  bench::interleaved_ratio(state, scene.physics());
}
BENCHMARK(BM_PhysicsStaticsRatio)->Arg(1000)->Arg(5000);

/// Our step against Bullet's on the boxes beside 1,000 static triggers.
void BM_PhysicsStaticTriggersRatio(benchmark::State& state) {
  PhysicsScene scene = statics_scene(1000, true);
  bench::interleaved_ratio(state, scene.physics());
}
BENCHMARK(BM_PhysicsStaticTriggersRatio);

/// A chase camera's ray in each frame: one fixed step, then a ray from behind and above the boxes
/// towards them (what ChaseCamera casts to keep walls out of the view), beside 0, 1,000 or 5,000
/// statics (the argument). Only the rays are timed. Counters: ray_ns (the median first ray after a
/// step: it brings the moved bodies' broadphase boxes up to date) and again_ns (a second ray in the
/// same frame, with nothing changed since the first).
void BM_PhysicsCameraRay(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  PhysicsScene scene = statics_scene(static_cast<int>(state.range(0)), false);
  engine::PhysicsWorld& physics = scene.physics();
  const engine::Vec3 from(0, 4, -12), towards(0, -0.25f, 1);
  std::vector<double> first, again;
  engine::RaycastHit hit;
  for (auto _ : state) {
    physics.physics_step();
    const Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(physics.raycast(from, towards, 30, hit, engine::RaySees::Statics));
    const Clock::time_point t1 = Clock::now();
    benchmark::DoNotOptimize(physics.raycast(from, towards, 30, hit, engine::RaySees::Statics));
    const Clock::time_point t2 = Clock::now();
    first.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    again.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  state.counters["ray_ns"] = bench::median(first);
  state.counters["again_ns"] = bench::median(again);
}
BENCHMARK(BM_PhysicsCameraRay)->Arg(0)->Arg(1000)->Arg(5000);

/// What one idle static collider costs our step, beyond what it costs Bullet's: the statics grow
/// from 1,000 to 10,000 and the slope of our step's own time (ours minus Bullet's, in turns) is taken
/// per static. Only one world exists at a time, so the two sizes are built by turns too: each of
/// kRepeats repeats builds the 1,000 world, measures it, then the 10,000 world; the figure is the
/// median of the repeats' slopes. Counters: own_ns_per_static (the figure), ours_ns_per_static and
/// bullet_ns_per_static (the slopes of each side's whole step).
void BM_PhysicsIdleStaticCost(benchmark::State& state) {
  constexpr int kFew = 1000, kMany = 10000, kRepeats = 5, kRounds = 40;
  std::vector<double> own, ours, bullet;
  for (auto _ : state) {
    for (int r = 0; r < kRepeats; ++r) {
      double own_at[2], ours_at[2], bullet_at[2];
      for (int k = 0; k < 2; ++k) {
        PhysicsScene scene = statics_scene(k == 0 ? kFew : kMany, false);
        bench::StepTurns turns(scene.physics());
        for (int i = 0; i < kRounds; ++i) turns.round();
        own_at[k] = turns.own_ns();
        ours_at[k] = turns.ours_ns();
        bullet_at[k] = turns.bullet_ns();
      }
      constexpr double kGrowth = kMany - kFew;
      own.push_back((own_at[1] - own_at[0]) / kGrowth);
      ours.push_back((ours_at[1] - ours_at[0]) / kGrowth);
      bullet.push_back((bullet_at[1] - bullet_at[0]) / kGrowth);
    }
  }
  state.counters["own_ns_per_static"] = bench::median(own);
  state.counters["ours_ns_per_static"] = bench::median(ours);
  state.counters["bullet_ns_per_static"] = bench::median(bullet);
}
BENCHMARK(BM_PhysicsIdleStaticCost)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
