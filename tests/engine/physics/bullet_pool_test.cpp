#include "engine/physics/bullet_pool.h"

#include <LinearMath/btAlignedAllocator.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"

using namespace engine;

namespace {

bool aligned(const void* p, std::size_t alignment) { return reinterpret_cast<std::uintptr_t>(p) % alignment == 0; }

// Sizes at and around class edges, the largest pooled size, one beyond it, and alignments beyond the pool's.
struct Request {
  std::size_t size, alignment;
  bool pooled;
};
const Request kRequests[] = {
    {1, 16, true},     {16, 16, true},    {17, 16, true},         {48, 8, true},   {1000, 16, true},
    {4096, 16, true},  {BlockPool::kLargestClass, 16, true},      {BlockPool::kLargestClass + 1, 16, false},
    {64, 64, false},   {100, 4096, false},
};

TEST(BlockPool, BlocksAreAlignedUsableAndReusedWithoutTheSystem) {
  BlockPool pool;
  for (const Request& r : kRequests) {
    SCOPED_TRACE("size " + std::to_string(r.size) + " alignment " + std::to_string(r.alignment));
    void* a = pool.allocate(r.size, r.alignment);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(aligned(a, r.alignment));
    std::memset(a, 0xab, r.size);  // the whole size is usable (AddressSanitizer checks the bounds)
    std::size_t made = pool.system_allocations();
    pool.deallocate(a);
    void* b = pool.allocate(r.size, r.alignment);
    if (r.pooled) {
      EXPECT_EQ(b, a) << "a freed block serves the next request of its class";
      EXPECT_EQ(pool.system_allocations(), made);
    } else {
      EXPECT_EQ(pool.system_allocations(), made + 1) << "straight from the C allocator";
    }
    pool.deallocate(b);
  }
}

TEST(BlockPool, AnEmptyClassIsRefilledByARunOfBlocks) {
  BlockPool pool;
  std::vector<void*> blocks{pool.allocate(300)};
  const std::size_t made = pool.system_allocations();
  EXPECT_EQ(made, BlockPool::kShortestRun);
  while (blocks.size() < BlockPool::kShortestRun) blocks.push_back(pool.allocate(300));
  EXPECT_EQ(pool.system_allocations(), made) << "the rest of the run serves the next requests";
  blocks.push_back(pool.allocate(300));
  EXPECT_GT(pool.system_allocations(), made) << "then another run";
  void* large = pool.allocate(BlockPool::kLargestRunClass * 2);
  EXPECT_EQ(pool.stats(BlockPool::kLargestRunClass * 2).free, 0u) << "large classes are refilled one block at a time";
  pool.deallocate(large);
  for (void* b : blocks) pool.deallocate(b);
}

TEST(BlockPool, SizesShareAClassUpToItsSize) {
  BlockPool pool;
  void* small = pool.allocate(33);
  EXPECT_EQ(pool.stats(33).size, 64u);
  pool.deallocate(small);
  EXPECT_EQ(pool.allocate(64), small) << "33 and 64 bytes come from one class";
  EXPECT_EQ(pool.stats(64).in_use, 1u);
  EXPECT_EQ(pool.stats(65).in_use, 0u);
  pool.deallocate(small);
  pool.deallocate(nullptr);  // ignored
}

TEST(BlockPool, ReservedBlocksServeLaterRequestsAndReleaseReturnsThem) {
  BlockPool pool;
  ASSERT_TRUE(pool.reserve(200, 8));
  EXPECT_EQ(pool.stats(200).free, 8u);
  std::size_t made = pool.system_allocations();
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(pool.allocate(256));
  EXPECT_EQ(pool.system_allocations(), made);
  EXPECT_EQ(pool.stats(200).free, 0u);
  for (void* b : blocks) pool.deallocate(b);
  EXPECT_EQ(pool.free_blocks(), 8u);

  // When the pool stops keeping, its free blocks go back, and so do blocks returned afterwards.
  void* out = pool.allocate(256);
  pool.set_keeping(false);
  EXPECT_EQ(pool.free_blocks(), 0u);
  pool.deallocate(out);
  EXPECT_EQ(pool.free_blocks(), 0u);
  EXPECT_EQ(pool.stats(256).in_use, 0u);
}

// ---- Bullet's pool ----------------------------------------------------------------------------

class BulletPool : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_echo(false);
    dir_ = std::filesystem::temp_directory_path() /
           ("stopline-bullet-pool-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(BulletPool, PhysicsWorldKeepsBulletsBlocksWhileItLivesAndReleasesThemAfter) {
  {
    World world(WorldPaths{dir_, dir_, dir_}, 1);
    world.add_subsystem(std::make_unique<PhysicsWorld>());
    ASSERT_TRUE(bullet_pool().keeping());
    void* p = btAlignedAlloc(100, 16);
    EXPECT_TRUE(aligned(p, 16));
    EXPECT_GE(bullet_pool().stats(100).in_use, 1u) << "Bullet's allocations come from the pool";
    std::size_t free_before = bullet_pool().stats(100).free;
    btAlignedFree(p);
    EXPECT_EQ(bullet_pool().stats(100).free, free_before + 1);
  }
  EXPECT_FALSE(bullet_pool().keeping());
  EXPECT_EQ(bullet_pool().free_blocks(), 0u) << "the last world gone, nothing is kept";
}

// A crate of two boxes rests on the ground while a static post comes close beside it, rests, goes
// away and rests again: its broadphase node moves between Bullet's moving and resting sets and its
// pair with the crate (and the compound's collision algorithm) comes and goes every cycle. Once the
// first cycle has set every size, later cycles take all their memory from the pool.
TEST_F(BulletPool, RepeatedStepsTakeNothingFromTheSystem) {
  World world(WorldPaths{dir_, dir_, dir_}, 1);
  world.add_subsystem(std::make_unique<PhysicsWorld>());
  SceneObject& ground = world.create_object("ground");
  ground.transform().set_local_position(Vec3(0, -0.5f, 0));
  ground.add_component<BoxCollider>().size = Vec3(40, 1, 40);
  SceneObject& crate = world.create_object("crate");
  crate.transform().set_local_position(Vec3(0, 0.5f, 0));
  crate.add_component<RigidBody>();
  for (float x : {-0.5f, 0.5f}) {
    SceneObject& part = world.create_object("part", &crate);
    part.transform().set_local_position(Vec3(x, 0, 0));
    part.add_component<BoxCollider>();
  }
  SceneObject& post = world.create_object("post");
  post.add_component<BoxCollider>();
  auto cycle = [&] {
    for (float x : {4.0f, 1.55f}) {
      post.transform().set_local_position(Vec3(x, 0.5f, 0));
      for (int s = 0; s < 10; ++s) world.frame(World::kFixedStep);
    }
  };
  for (int i = 0; i < 3; ++i) cycle();
  std::size_t made = bullet_pool().system_allocations();
  for (int i = 0; i < 10; ++i) cycle();
  EXPECT_EQ(bullet_pool().system_allocations(), made);
}

// A level's objects join when it is built; objects made then but switched on during play (a stop's
// passengers: kinematic bodies with a box and a trigger) take their Bullet memory from blocks made
// at the build, so the frames they appear in take nothing from the system.
TEST_F(BulletPool, ObjectsSwitchedOnInPlayTakeBlocksMadeWhenTheSceneWasBuilt) {
  World world(WorldPaths{dir_, dir_, dir_}, 1);
  world.add_subsystem(std::make_unique<PhysicsWorld>());
  SceneObject& ground = world.create_object("ground");
  ground.add_component<BoxCollider>().size = Vec3(200, 1, 200);
  for (int i = 0; i < 60; ++i) {
    SceneObject& post = world.create_object("post");
    post.transform().set_local_position(Vec3(static_cast<float>(i % 10) * 4, 1, static_cast<float>(i / 10) * 4));
    post.add_component<BoxCollider>();
  }
  SceneObject& bus = world.create_object("bus");
  bus.transform().set_local_position(Vec3(0, 1, -10));
  bus.add_component<RigidBody>();
  bus.add_component<BoxCollider>().size = Vec3(2, 1, 6);
  SceneObject& waiting = world.create_object("waiting", nullptr, false);
  for (int i = 0; i < 4; ++i) {
    SceneObject& passenger = world.create_object("passenger", &waiting);
    passenger.transform().set_local_position(Vec3(3, 1, static_cast<float>(i) - 10));
    passenger.add_component<RigidBody>().is_kinematic = true;
    passenger.add_component<BoxCollider>();
    SceneObject& reach = world.create_object("reach", &passenger);
    auto& trigger = reach.add_component<BoxCollider>();
    trigger.size = Vec3(2);
    trigger.is_trigger = true;
  }
  for (int s = 0; s < 5; ++s) world.frame(World::kFixedStep);  // the scene built, in Bullet
  const std::size_t made = bullet_pool().system_allocations();
  for (int stop = 0; stop < 3; ++stop) {
    waiting.set_active(true);
    for (int s = 0; s < 5; ++s) world.frame(World::kFixedStep);
    waiting.set_active(false);
    for (int s = 0; s < 5; ++s) world.frame(World::kFixedStep);
  }
  EXPECT_EQ(bullet_pool().system_allocations(), made);
}

}  // namespace
