/*
 * Drives a gravity-free body at constant velocity and checks how TimeBody records its path,
 * replays it while GlobalConstant::isPressed is set and gives the body back to physics afterwards.
 * Tests advance the world in 0.02 s steps, so the number of samples follows from the simulated
 * time.
 */
#include "engine/physics/physics.h"
#include "level/rewind.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// A body on no ground, moved by hand each step, with the rewind component.
class Rewind : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    SceneObject& o = world().create_object("vehicle");
    body = &o.add_component<RigidBody>();
    body->use_gravity = false;
    o.add_component<BoxCollider>();
    rewind = &o.add_component<TimeBody>();
    vehicle = &o;
  }
  SceneObject* vehicle = nullptr;
  RigidBody* body = nullptr;
  TimeBody* rewind = nullptr;
};

TEST_F(Rewind, HistoryHoldsAtMost501SamplesAtTheDefaults) {
  body->set_velocity(Vec3(1, 0, 0));
  // 15 s at 0.02 s is 750 steps, well past the cap, so the size read here is the cap and not the
  // step count.
  run_for(15, 0.02);
  EXPECT_EQ(rewind->history_size(), 501u);
}

TEST_F(Rewind, HoldingTheButtonRetracesThePathNewestFirstThenReleasesToPhysics) {
  body->set_velocity(Vec3(2, 0, 0));
  run_for(4, 0.02);
  float reached = vehicle->transform().position().x;
  GlobalConstant::isPressed = true;
  run_for(1, 0.02);
  EXPECT_TRUE(body->is_kinematic);
  float back = vehicle->transform().position().x;
  // At 2 units a second, one second of playback covers 2 units; a step is 0.04, so the tolerance
  // allows about two steps of slack.
  EXPECT_NEAR(reached - back, 2.0f, 0.1f) << "one second of driving undone in one second";
  GlobalConstant::isPressed = false;
  frames(1, 0.02);
  EXPECT_FALSE(body->is_kinematic);
}

TEST_F(Rewind, AnEmptyHistoryEndsPlaybackForOneStepWhileTheButtonIsHeld) {
  body->set_velocity(Vec3(1, 0, 0));
  run_for(0.2, 0.02);  // ten samples
  GlobalConstant::isPressed = true;
  // Ten samples last 0.2 s of playback, so the button is still held for about 0.3 s with nothing
  // left to replay.
  run_for(0.5, 0.02);
  EXPECT_EQ(rewind->history_size(), 0u);
  EXPECT_TRUE(body->is_kinematic) << "the next frame's check makes it kinematic again";
}

TEST_F(Rewind, DisabledItNeitherRecordsNorTouchesTheKinematicFlag) {
  run_for(0.2, 0.02);
  std::size_t kept = rewind->history_size();
  rewind->set_enabled(false);
  // Serves as a marker: with the button up, an enabled component would clear this flag, as the end
  // of the test shows.
  body->set_kinematic(true);
  GlobalConstant::isPressed = false;
  run_for(1, 0.02);
  EXPECT_EQ(rewind->history_size(), kept);
  EXPECT_TRUE(body->is_kinematic);
  rewind->set_enabled(true);
  frames(1, 0.02);
  EXPECT_FALSE(body->is_kinematic);
  EXPECT_EQ(rewind->history_size(), kept + 1) << "re-enabling keeps the history";
}

}  // namespace
