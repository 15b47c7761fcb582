#include "engine/core/input.h"
#include "engine/core/prefs.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/controls.h"
#include "engine/vehicle/vehicle.h"
#include "level/driving_controls.h"
#include "level/truck_modes.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;
using Scheme = MobileInputManager::InputType;

namespace {

/// Two vehicles (the second chosen), the controls with a wheel, arrow buttons and an engine button.
class DrivingControls : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    build();
  }
  void build() {
    reset_touch_input();
    GlobalConstant::CarIndex = 1;
    for (int i = 0; i < 2; ++i) {
      SceneObject& v = world().create_object("Vehicle" + std::to_string(i));
      controllers[i] = &v.add_component<VehicleController>();
      vehicles[i] = &v;
    }
    SceneObject& rig = world().create_object("Cameras", vehicles[1]);
    changer = &rig.add_component<CameraChanger>();
    for (int i = 0; i < 3; ++i) changer->cameras.push_back(&world().create_object("Cam" + std::to_string(i), &rig));

    SceneObject& ui = world().create_object("Controls");
    SceneObject& w = world().create_object("Wheel", &ui);
    wheel = &w.add_component<SteeringWheel>();
    graphic = &world().create_object("WheelGraphic", &w);
    wheel->graphic = graphic;
    arrow = &world().create_object("Arrow", &ui);
    right = &world().create_object("Right", arrow).add_component<TouchAxisButton>();
    SceneObject& engine_button = world().create_object("Engine", &ui);
    engine_image = &engine_button.add_component<Image>();
    controls = &ui.add_component<MobileInputManager>();
    controls->steeringWheel = wheel;
    controls->Arrow = arrow;
    controls->Vehicle = {vehicles[0], vehicles[1]};
    controls->enginstart = &engine_button.add_component<Button>();
    controls->enginon = "engine_on";
    controls->enginoff = "engine_off";
  }
  void TearDown() override {
    reset_touch_input();
    WorldTest::TearDown();
  }
  VehicleInput& in() { return controllers[1]->input; }

  SceneObject* vehicles[2] = {};
  VehicleController* controllers[2] = {};
  CameraChanger* changer = nullptr;
  SteeringWheel* wheel = nullptr;
  SceneObject* graphic = nullptr;
  SceneObject* arrow = nullptr;
  TouchAxisButton* right = nullptr;
  Image* engine_image = nullptr;
  MobileInputManager* controls = nullptr;
};

TEST_F(DrivingControls, TheSavedSchemePicksTheSteeringSourceArrowsAndWheelGraphic) {
  struct Case {
    int control_type;
    Scheme scene_scheme;
    Scheme scheme;
    bool arrows_on, wheel_on;
    float steering;
  };
  // Wheel at 50 of 200 degrees (0.25), the device tilted 0.4 g sideways, the right arrow held.
  const Case cases[] = {
      {0, Scheme::button, Scheme::SteeringWheel, false, true, 0.25f},
      {1, Scheme::SteeringWheel, Scheme::button, true, false, 1.0f},
      {2, Scheme::SteeringWheel, Scheme::Accelerometer, false, false, 0.6f},
      {7, Scheme::button, Scheme::button, true, false, 1.0f},
      {-1, Scheme::SteeringWheel, Scheme::SteeringWheel, false, true, 0.25f},
  };
  for (const Case& c : cases) {
    restart_world();
    build();
    world().prefs().set_int("ControlType", c.control_type);
    controls->inputType = c.scene_scheme;
    SCOPED_TRACE(c.control_type);
    frames(1);
    EXPECT_EQ(graphic->active_self(), c.wheel_on) << "in the first frame";
    wheel->press(Vec2(0, 100));
    wheel->angle = 50;
    input().tilt = Vec3(0.4f, -0.9f, 0);
    right->press();
    frames(1);
    EXPECT_EQ(controls->inputType, c.scheme);
    EXPECT_EQ(arrow->active_self(), c.arrows_on);
    EXPECT_EQ(graphic->active_self(), c.wheel_on);
    EXPECT_NEAR(in().steering, c.steering, 1e-6);
    EXPECT_EQ(controllers[0]->input.steering, 0) << "only the chosen vehicle is driven";
  }
}

TEST_F(DrivingControls, ASchemeChangeTakesEffectNextFrameAndAnUnknownValueKeepsTheLastOne) {
  frames(1);
  EXPECT_EQ(controls->inputType, Scheme::SteeringWheel);
  world().prefs().set_int("ControlType", 2);
  frames(1);
  EXPECT_EQ(controls->inputType, Scheme::Accelerometer);
  world().prefs().set_int("ControlType", 3);
  frames(1);
  EXPECT_EQ(controls->inputType, Scheme::Accelerometer);
  EXPECT_FALSE(graphic->active_self());
}

TEST_F(DrivingControls, TheKeyboardSteersInTheArrowScheme) {
  world().prefs().set_int("ControlType", 1);
  input().set_key(Key::Left, true);
  frames(1);
  input().set_key(Key::Left, false);
  EXPECT_EQ(in().steering, -1);
}

TEST_F(DrivingControls, WithoutAWheelTheWheelSchemeWarnsAndLeavesSteeringAlone) {
  controls->steeringWheel = nullptr;
  in().steering = 0.3f;
  frames(1);
  EXPECT_EQ(in().steering, 0.3f);
  EXPECT_EQ(std::count(log_lines().begin(), log_lines().end(),
                       "Steering Wheel is selected as input but no Steering Wheel has been assigned."),
            1);
}

TEST_F(DrivingControls, PedalsWriteThrottleAndBrakeAndEitherReleaseZeroesIt) {
  frames(1);
  for (bool release_throttle : {true, false}) {
    controls->ThrottleDown();
    EXPECT_EQ(in().throttle, 1);
    controls->BrakeDown();
    EXPECT_EQ(in().throttle, -1) << "brake while the accelerator is held";
    release_throttle ? controls->ThrottleUp() : controls->BrakeUp();
    EXPECT_EQ(in().throttle, 0);
  }
  EXPECT_EQ(std::count(log_lines().begin(), log_lines().end(), "Moving"), 2);
  controls->handBrakeDown();
  EXPECT_EQ(in().throttle, -1);
  EXPECT_FALSE(in().handbrake) << "the package's own handbrake is not used";
}

TEST_F(DrivingControls, HidingTheControlsLetsGoOfWhatWasHeld) {
  frames(1);
  controls->ThrottleDown();
  wheel->press(Vec2(0, 100));
  wheel->drag(Vec2(100, 0));  // a quarter turn to the right, held
  frames(1);
  ASSERT_EQ(in().throttle, 1);
  ASSERT_GT(in().steering, 0);
  controls->object().set_active(false);  // a countdown failed, or the vehicle stands on a turntable
  EXPECT_EQ(in().throttle, 0) << "no release can reach a hidden pedal";
  EXPECT_EQ(in().steering, 0);
  EXPECT_FALSE(wheel->held());
  frames(30);
  EXPECT_EQ(in().throttle, 0);
}

TEST_F(DrivingControls, LightButtonsToggleTheirSwitch) {
  frames(1);
  controls->ToggleLowBeams();
  EXPECT_TRUE(in().low_beam);
  EXPECT_FALSE(in().full_beam);
  controls->ToggleHighBeams();
  controls->ToggleLowBeams();
  EXPECT_FALSE(in().low_beam);
  EXPECT_TRUE(in().full_beam);
}

TEST_F(DrivingControls, TheEngineButtonStopsAndStartsAndShowsWhatItAskedFor) {
  frames(1);
  ASSERT_TRUE(controllers[1]->engine_running());
  controls->EngineStartStop();
  EXPECT_FALSE(controllers[1]->engine_running());
  EXPECT_EQ(engine_image->sprite, "engine_off");
  controls->EngineStartStop();
  EXPECT_TRUE(controllers[1]->engine_running());
  EXPECT_EQ(engine_image->sprite, "engine_on");

  controls->EngineStartStop();
  controllers[1]->wrecked = true;
  controls->EngineStartStop();
  EXPECT_EQ(engine_image->sprite, "engine_on") << "the picture shows the request";
  EXPECT_FALSE(controllers[1]->engine_running()) << "a wrecked vehicle refuses to start";
}

TEST_F(DrivingControls, ChangeCameraStepsThroughTheDrivingCamerasAndWraps) {
  frames(1);
  changer->set_camera(2);
  controls->ChangeCamera();
  EXPECT_EQ(changer->active_index, 0);
  EXPECT_TRUE(changer->cameras[0]->active_self());
  EXPECT_FALSE(changer->cameras[2]->active_self());
  controls->ChangeCamera();
  EXPECT_EQ(changer->active_index, 1);

  changer->cameras.clear();
  controls->ChangeCamera();
  EXPECT_EQ(changer->active_index, 1) << "an empty camera list is left alone";
}

TEST_F(DrivingControls, TheTrailerButtonAttachesWithTheLevelsDisplayAndDetachesQuietly) {
  SceneObject& level = world().create_object("TruckLevel");
  auto& truck_level = level.add_component<euroTruckLevel>();
  SceneObject& map = world().create_object("Map", &level, false);
  SceneObject& park = world().create_object("NextPark", &level, false);
  SceneObject& guide = world().create_object("Arrow", &level);
  truck_level.MapNavigation = &map;
  truck_level.nextPark = &park;
  truck_level.arrow = &guide;
  frames(1);

  controls->TrailerAttachDetach();
  EXPECT_TRUE(in().trailer_request);
  EXPECT_TRUE(map.active_self());
  EXPECT_TRUE(park.active_self());
  EXPECT_FALSE(guide.active_self());

  // Put the display back by hand: a detach that called the level would switch it again.
  map.set_active(false);
  guide.set_active(true);
  controls->TrailerAttachDetach();
  EXPECT_FALSE(in().trailer_request);
  EXPECT_FALSE(map.active_self());
  EXPECT_TRUE(guide.active_self());
}

TEST_F(DrivingControls, TheTrailerButtonWorksWithoutATruckLevel) {
  frames(1);
  controls->TrailerAttachDetach();
  EXPECT_TRUE(in().trailer_request);
}

}  // namespace
