// One way to set up: where a frame service runs in the fixed step follows from its hooks, never from
// the order in which it joined the world; class-wide values go back to their launch values.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio/audio.h"
#include "engine/setup/setup.h"
#include "progress/run_state.h"
#include "support/harness.h"
#include "system/scene_loader.h"

namespace {

using namespace engine;

/// Records the height of a falling body at each hook.
struct Probe : FrameService {
  const Transform* body = nullptr;
  float before = 0, after = 0;
  void before_physics() override { before = body->position().y; }
  void after_physics() override { after = body->position().y; }
};

class Setup : public testing_support::WorldTest {};

TEST_F(Setup, SubsystemLookupFollowsServicesAddedAndRemoved) {
  Probe first, second;
  EXPECT_EQ(world().subsystem<Probe>(), nullptr);
  world().add_service(&first);
  EXPECT_EQ(world().subsystem<Probe>(), &first);
  world().add_service(&second);
  EXPECT_EQ(world().subsystem<Probe>(), &first) << "the first of its type";
  world().remove_service(&first);
  EXPECT_EQ(world().subsystem<Probe>(), &second);
  world().remove_service(&second);
  EXPECT_EQ(world().subsystem<Probe>(), nullptr);
  world().add_service(&first);
  restart_world();  // a new world knows nothing of the old one's services
  EXPECT_EQ(world().subsystem<Probe>(), nullptr);
}

TEST_F(Setup, HooksRunBeforeAndAfterThePhysicsStepWhateverTheOrderOfRegistration) {
  for (bool probe_first : {true, false}) {
    SCOPED_TRACE(probe_first ? "probe registered before the physics world" : "probe registered after it");
    restart_world();
    SceneObject& o = world().create_object("Falling");
    o.transform().set_local_position(Vec3(0, 10, 0));
    o.add_component<RigidBody>();
    o.add_component<BoxCollider>();
    Probe probe;
    probe.body = &o.transform();
    PhysicsWorld* physics = world().subsystem<PhysicsWorld>();
    ASSERT_NE(physics, nullptr);
    if (probe_first) world().remove_service(physics);
    world().add_service(&probe);
    if (probe_first) world().add_service(physics);
    frames(5, World::kFixedStep);
    EXPECT_LT(probe.after, probe.before) << "before_physics sees the pose before the step, after_physics after it";
    EXPECT_EQ(probe.after, o.transform().position().y);
    world().remove_service(&probe);
  }
}

TEST_F(Setup, ALaunchStartsFromTheLaunchValues) {
  GlobalConstant::CarIndex = 5;
  GlobalConstant::sitInBus = true;
  LoadingGame_Manager::isDisplayed = true;
  AudioListener::volume = 0;
  restart_world();
  EXPECT_EQ(GlobalConstant::CarIndex, 0);
  EXPECT_FALSE(GlobalConstant::sitInBus);
  EXPECT_FALSE(LoadingGame_Manager::isDisplayed);
  EXPECT_EQ(AudioListener::volume, 1);
}

TEST_F(Setup, TheWorldOwnsItsSubsystemsAndFindsThem) {
  EXPECT_NE(world().subsystem<PhysicsWorld>(), nullptr);
  EXPECT_EQ(PhysicsWorld::current(), world().subsystem<PhysicsWorld>());
  EXPECT_EQ(Tweens::current(), world().subsystem<Tweens>());
}

}  // namespace
