/*
 * Checks the rotating components, the turntable drive, the fail-message chooser and the drag
 * threshold in a simulated world. A test builds its objects, steps the world with frames and
 * compares the resulting transforms or flags; 60 default frames make one second. The turntable
 * tests pass vehicle and table through the static references player and ground, so they also clear
 * them to keep them out of later tests.
 */
#include "effects/rotators.h"

#include <string>

#include "engine/core/platform.h"
#include "engine/physics/physics.h"
#include "level/pickups.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

using Rotators = testing_support::WorldTest;

TEST_F(Rotators, RotateAddsOneHundredDegreesASecondAtAnyFrameRate) {
  for (int fps : {30, 144}) {
    SCOPED_TRACE(fps);
    // Each rate gets a new world and spinner. fps frames of 1/fps seconds make one second, so the
    // yaw goes from 90 to 190.
    restart_world();
    SceneObject& o = world().create_object("Spinner");
    o.transform().set_euler_angles(Vec3(0, 90, 0));
    o.add_component<Rotate>();
    frames(fps, 1.0 / fps);
    EXPECT_NEAR(o.transform().euler_angles().y, 190, 0.01);
  }
}

TEST_F(Rotators, RotatorTurnsAboutItsOwnAxes) {
  SceneObject& o = world().create_object("Rotator");
  o.transform().set_euler_angles(Vec3(90, 0, 0));  // its own y axis now points along world -z
  auto& r = o.add_component<Rotator>();
  r.dir = Vec3(0, 1, 0);
  r.speed = 45;
  frames(60);
  // The turn stands on the right of the product because it is about the object's own axis; on the
  // left it would be about the world's. One second at speed 45 gives the 45 degrees.
  Quat expected = euler_to_quat(Vec3(90, 0, 0)) * euler_to_quat(Vec3(0, 45, 0));
  // A quaternion and its negative describe the same rotation, so the absolute dot product is
  // compared with 1.
  EXPECT_NEAR(std::abs(glm::dot(o.transform().rotation(), expected)), 1, 1e-4);
}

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
    // The drive reads the two references when it starts, so this frame has to pass before they are
    // cleared below.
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
  // One frame at 90 degrees a second is 1.5 degrees.
  EXPECT_NEAR(yaw(), 90 * kFrame, 1e-3) << "the first turn comes with the start call";
  // With the turn made by the start call, these 59 frames make 60 turns of 1.5 degrees, 90 in all.
  frames(59);
  EXPECT_NEAR(yaw(), 90, 0.01);
  Vec3 carried = vehicle->transform().position();
  // A quarter turn about y carries the vehicle from (2, 0, 0) to (0, 0, -2), which shows that it
  // moves with its parent.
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
  // The second start adds its own immediate 1.5 degrees, then both turns run for 30 frames at 3
  // degrees a frame: 1.5 + 90 = 91.5.
  EXPECT_NEAR(yaw() - after_one, 90 * kFrame + 2 * 90 * 0.5, 0.05);
  float before_end = yaw();
  drive->end();
  frames(5);
  EXPECT_NEAR(yaw(), before_end, 1e-4);
}

TEST_F(Rotators, TurnButtonsMadeBeforeAnyVehicleStoodOnTheTableWorkAndStopBringsTheControlsBack) {
  // The buttons' drive starts with the scene, long before the vehicle drives onto the turntable.
  rotatewithButton::player.reset();
  rotatewithButton::ground.reset();
  auto& drive = world().create_object("TurntableDrive").add_component<rotateWithbuttons>();
  drive.speed = 90;
  drive.dir = Vec3(0, 1, 0);
  // Unlike in the Turntable fixture, the drive starts here while both references are empty, so
  // start_turning has to pick them up itself.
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
  // One turn from the call and 30 from the frames, 31 × 1.5 = 46.5 degrees.
  EXPECT_NEAR(plane.transform().euler_angles().y, 90 * 31 * kFrame, 0.01);
  drive.end();
  EXPECT_FALSE(body.is_kinematic);
  EXPECT_EQ(vehicle.transform().parent(), nullptr) << "back where it was: at the root";
  EXPECT_TRUE(controls.active_self()) << "the player can drive off";
  EXPECT_FALSE(buttons.active_self());
  rotatewithButton::player.reset();
  rotatewithButton::ground.reset();
}

// ---- fail messages ---------------------------------------------------------------------------

TEST_F(Rotators, FailPanelShowsTheMessageOfTheRecordedReason) {
  // Created inactive, so that the chooser is enabled only after its list is filled and the reason
  // is set.
  SceneObject& panel = world().create_object("FailPanel", nullptr, false);
  auto& chooser = panel.add_component<texts>();
  SceneObject* messages[3];
  for (int i = 0; i < 3; ++i) {
    messages[i] = &world().create_object("Reason" + std::to_string(i), &panel, false);
    chooser.txt.emplace_back(messages[i]);
  }
  // The reason is used as an index into txt, so 2 must switch on the third message and leave the
  // others off.
  GlobalConstant::failReason = 2;
  panel.set_active(true);
  EXPECT_TRUE(messages[2]->active_self());
  EXPECT_FALSE(messages[0]->active_self());
  EXPECT_FALSE(messages[1]->active_self());
}

// ---- drag threshold --------------------------------------------------------------------------

class DragThreshold : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // The density is not part of the test world, so a value set by a test would outlast it;
    // TearDown puts the old one back.
    saved_dpi_ = screen_dpi();
    events = &world().create_object("EventSystem").add_component<EventSystem>();
  }
  void TearDown() override {
    set_screen_dpi(saved_dpi_);
    WorldTest::TearDown();
  }
  /// An adjustment set up before it wakes, as a scene would.
  uiSCrollerAdjustment& adjustment(bool with_events, bool run_on_create) {
    SceneObject& o = world().create_object("Scroller", nullptr, false);
    auto& a = o.add_component<uiSCrollerAdjustment>();
    if (with_events) a.eventSystem = events;
    a.runOnCreate = run_on_create;
    o.set_active(true);
    return a;
  }
  EventSystem* events = nullptr;

 private:
  float saved_dpi_ = 0;
};

TEST_F(DragThreshold, ScalesTheReferenceDragByDensityRoundingHalvesToEven) {
  auto& a = adjustment(true, false);
  const struct {
    float dpi;
    // The expected values fit dpi × 0.08: 320 gives 25.6, so 26. The last two are exact halves
    // that tell the rounding rule apart: 31.25 gives 2.5 and goes down to 2, 43.75 gives 3.5 and
    // goes up to 4.
    int threshold;
  } cases[] = {{320, 26}, {150, 12}, {125, 10}, {0, 0}, {31.25f, 2}, {43.75f, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    // No case expects -1, so a call that writes nothing fails, even where the result is 0.
    events->pixel_drag_threshold = -1;
    a.UpdatePixelDrag(c.dpi);
    EXPECT_EQ(events->pixel_drag_threshold, c.threshold);
  }
}

TEST_F(DragThreshold, AdaptsToTheReportedDensityWhenCreated) {
  // Has to be set before the adjustment is created, which is when it reads the density.
  set_screen_dpi(320);
  adjustment(true, true);
  EXPECT_EQ(events->pixel_drag_threshold, 26);
}

TEST_F(DragThreshold, WithoutAnEventSystemOnlyWarns) {
  set_screen_dpi(320);
  adjustment(false, true);
  // The fixture's event system exists but was not assigned, so it keeps its initial 10 instead of
  // 26.
  EXPECT_EQ(events->pixel_drag_threshold, 10);
  // Stops the test here if nothing was logged, since back() on an empty container is undefined.
  ASSERT_FALSE(log_lines().empty());
  EXPECT_EQ(log_lines().back(),
            "Trying to set pixel drag for adapting to screen dpi, but there is no event system assigned to the script");
}

}  // namespace
