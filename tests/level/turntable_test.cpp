// The turntable: its volume locks the vehicle in, its buttons' drive turns the table with the
// vehicle on it and hands both back.
#include "level/turntable.h"

#include "engine/physics/physics.h"
#include "support/harness.h"

using namespace engine;

namespace {

using TurntableButtons = testing_support::WorldTest;

/// A turntable with the vehicle placed on it, as the turntable volume leaves them.
class Turntable : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    plane = &world().create_object("Turntable");
    vehicle = &world().create_object("Bus");
    vehicle->transform().set_position(Vec3(2, 0, 0));
    body = &vehicle->add_component<RigidBody>();
    body->is_kinematic = true;
    rotatewithButton::player = vehicle;
    rotatewithButton::ground = plane;
    drive = &world().create_object("TurnButton").add_component<rotateWithbuttons>();
    drive->speed = 90;
    drive->dir = Vec3(0, 1, 0);
    frames(1);
    rotatewithButton::player.reset();  // read once when the drive started
    rotatewithButton::ground.reset();
  }
  float yaw() const { return plane->transform().euler_angles().y; }

  SceneObject *plane = nullptr, *vehicle = nullptr;
  RigidBody* body = nullptr;
  rotateWithbuttons* drive = nullptr;
};

TEST_F(Turntable, StartTurnsAtOnceCarriesTheVehicleAndEndHandsItBack) {
  drive->start_turning();
  EXPECT_EQ(vehicle->transform().parent(), plane);
  EXPECT_NEAR(yaw(), 90 * kFrame, 1e-3) << "the first turn comes with the start call";
  frames(59);
  EXPECT_NEAR(yaw(), 90, 0.01);
  Vec3 carried = vehicle->transform().position();
  EXPECT_NEAR(carried.x, 0, 1e-3);
  EXPECT_NEAR(carried.z, -2, 1e-3);
  drive->end();
  EXPECT_EQ(vehicle->transform().parent(), nullptr);
  EXPECT_FALSE(body->is_kinematic);
  EXPECT_NEAR(glm::distance(vehicle->transform().position(), carried), 0, 1e-4) << "left where it was carried";
  frames(5);
  EXPECT_NEAR(yaw(), 90, 0.01) << "stopped";
  EXPECT_FALSE(drive->turning());
}

TEST_F(Turntable, TwoStartsTurnTwiceAsFastUntilOneEndStopsBoth) {
  drive->start_turning();
  frames(29);
  float after_one = yaw();
  drive->start_turning();
  frames(30);
  EXPECT_NEAR(yaw() - after_one, 90 * kFrame + 2 * 90 * 0.5, 0.05);
  float before_end = yaw();
  drive->end();
  frames(5);
  EXPECT_NEAR(yaw(), before_end, 1e-4);
}

TEST_F(TurntableButtons, MadeBeforeAnyVehicleStoodOnTheTableWorkAndStopBringsTheControlsBack) {
  // The buttons' drive starts with the scene, long before the vehicle drives onto the turntable.
  rotatewithButton::player.reset();
  rotatewithButton::ground.reset();
  auto& drive = world().create_object("TurntableDrive").add_component<rotateWithbuttons>();
  drive.speed = 90;
  drive.dir = Vec3(0, 1, 0);
  frames(1);
  SceneObject& controls = world().create_object("Controls");
  SceneObject& buttons = world().create_object("TurnButtons");
  SceneObject& plane = world().create_object("Turntable");
  auto& table = plane.add_component<rotatewithButton>();
  table.Controll = &controls;
  table.rotatBtn = &buttons;
  SceneObject& vehicle = world().create_object("Truck");
  auto& body = vehicle.add_component<RigidBody>();
  // What the turntable's volume does when the vehicle drives on.
  controls.set_active(false);
  body.is_kinematic = true;
  rotatewithButton::player = &vehicle;
  rotatewithButton::ground = &plane;

  drive.start_turning();
  EXPECT_TRUE(drive.turning());
  EXPECT_EQ(vehicle.transform().parent(), &plane);
  frames(30);
  EXPECT_NEAR(plane.transform().euler_angles().y, 90 * 31 * kFrame, 0.01);
  drive.end();
  EXPECT_FALSE(body.is_kinematic);
  EXPECT_EQ(vehicle.transform().parent(), nullptr) << "back where it was: at the root";
  EXPECT_TRUE(controls.active_self()) << "the player can drive off";
  EXPECT_FALSE(buttons.active_self());
  rotatewithButton::player.reset();
  rotatewithButton::ground.reset();
}

}  // namespace
