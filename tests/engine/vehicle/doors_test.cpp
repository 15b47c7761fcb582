/*
 * Checks that door leaves swing between their scene pose and an open angle when a bool on the
 * vehicle's animator changes. The fixture runs one frame before the test body, so a test begins
 * with the doors shut. The tests flip the bool, let simulated time pass, then compare the
 * component's openness with the leaves' actual rotations, so the reported number and the visible
 * pose have to agree.
 */
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "engine/render/render.h"
#include "engine/vehicle/doors.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// A vehicle turned and standing on a slope, with a two-leaf door driven by its animator's "isOpen".
class Doors : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // Created inactive, so the leaves exist and both door lists are filled before the bus is
    // switched on.
    bus = &world().create_object("bus", nullptr, false);
    // With this tilt the vehicle's up axis differs from the world's, so a swing about world up
    // would leave an x or z part that turned() reports.
    bus->transform().set_local_rotation(glm::angleAxis(glm::radians(70.0f), Vec3(0, 1, 0)) * glm::angleAxis(glm::radians(8.0f), Vec3(1, 0, 0)));
    animator = &bus->add_component<Animator>();
    front = &world().create_object("front", bus);
    rear = &world().create_object("rear", bus);
    front->transform().set_local_position(Vec3(1.3f, 0.55f, 4.0f));
    rear->transform().set_local_rotation(glm::angleAxis(glm::radians(10.0f), Vec3(0, 1, 0)));  // a scene pose of its own
    doors = &bus->add_component<VehicleDoors>();
    doors->leaves = {front, rear};
    // Paired with the leaves by index: the front one opens to -95 degrees, the rear one to 95.
    doors->open_angles = {-95, 95};
    bus->set_active(true);
    frames(1);
  }
  /// The leaf's turn from its scene pose about the vehicle's up axis, degrees.
  static float turned(SceneObject& leaf, float scene_degrees = 0) {
    Quat turn = glm::inverse(glm::angleAxis(glm::radians(scene_degrees), Vec3(0, 1, 0))) * leaf.transform().local_rotation();
    // q and -q are the same rotation; keeping w at or above zero bounds the angle to -180..180, so
    // -95 does not read as 265.
    if (turn.w < 0) turn = -turn;
    EXPECT_NEAR(std::abs(turn.x) + std::abs(turn.z), 0, 1e-4) << "only about the vehicle's up axis";
    return glm::degrees(2 * std::atan2(turn.y, turn.w));
  }
  SceneObject* bus = nullptr;
  SceneObject *front = nullptr, *rear = nullptr;
  Animator* animator = nullptr;
  VehicleDoors* doors = nullptr;
};

TEST_F(Doors, LeavesSwingOpenOverTheSwingTimeAndRestExactlyAtTheirPoses) {
  EXPECT_EQ(doors->openness(), 0);
  animator->set_bool("isOpen", true);
  run_for(doors->swing_time / 2);
  EXPECT_GT(doors->openness(), 0.2f);
  EXPECT_LT(doors->openness(), 0.8f) << "half way through the swing";
  EXPECT_LT(turned(*front), -10) << "the front leaf turns out to the right";
  EXPECT_GT(turned(*rear, 10), 10);
  run_for(doors->swing_time / 2 + 0.1);
  EXPECT_EQ(doors->openness(), 1);
  EXPECT_NEAR(turned(*front), -95, 1e-3);
  EXPECT_NEAR(turned(*rear, 10), 95, 1e-3);
  EXPECT_EQ(front->transform().local_position(), Vec3(1.3f, 0.55f, 4.0f)) << "a leaf turns about its hinge";

  animator->set_bool("isOpen", false);
  run_for(doors->swing_time + 0.1);
  EXPECT_EQ(doors->openness(), 0);
  EXPECT_EQ(front->transform().local_rotation(), Quat(1, 0, 0, 0)) << "shut exactly as the scene placed it";
  EXPECT_EQ(rear->transform().local_rotation(), glm::angleAxis(glm::radians(10.0f), Vec3(0, 1, 0)));
}

TEST_F(Doors, AChangeOfMindSwingsBackFromWhereTheLeavesStand) {
  struct Case {
    double open_for;  // seconds opening before the doors are told to shut
  };
  for (Case c : {Case{0.1}, Case{0.3}, Case{0.5}}) {
    animator->set_bool("isOpen", true);
    run_for(c.open_for);
    float reached = turned(*front);
    animator->set_bool("isOpen", false);
    float widest = reached, past_shut = reached;
    for (int i = 0; i < 60; ++i) {
      frames(1);
      // The front leaf opens towards negative angles, so the minimum is the widest swing and the
      // maximum would catch an overshoot past shut.
      widest = std::min(widest, turned(*front));
      past_shut = std::max(past_shut, turned(*front));
    }
    EXPECT_GE(widest, reached - 1e-3) << "never further open than it was, after " << c.open_for << " s";
    EXPECT_LE(past_shut, 1e-3) << "never swings on past shut, after " << c.open_for << " s";
    EXPECT_EQ(doors->openness(), 0) << "after " << c.open_for << " s";
  }
}

TEST_F(Doors, NothingSwingsWhileTheGameIsPaused) {
  animator->set_bool("isOpen", true);
  world().set_time_scale(0);
  run_for(1);
  EXPECT_EQ(doors->openness(), 0);
  world().set_time_scale(1);
  // The bool was set before the pause and is not set again, so the request has to outlast it.
  run_for(doors->swing_time + 0.1);
  EXPECT_EQ(doors->openness(), 1);
}

}  // namespace
