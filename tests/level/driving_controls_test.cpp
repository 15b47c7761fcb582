/*
 * Checks how the driving controls write into the chosen vehicle's input: steering by wheel,
 * arrows, keyboard or tilt, then pedals, lights, engine, camera and trailer. DrivingControls
 * builds a small world by hand. Its steering tests run frames, since the saved ControlType and the
 * steering take effect there, while the other tests run one frame first and then check each call's
 * effect with no frame between. FootPedals loads a shipped level instead and posts key and trigger
 * events, because there the subject is time: how the throttle rises and falls during a press, and
 * how far the bus gets.
 */
#include <functional>

#include "engine/core/input.h"
#include "engine/core/prefs.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/controls.h"
#include "engine/vehicle/vehicle.h"
#include "level/driving_controls.h"
#include "level/truck_modes.h"
#include "progress/run_state.h"
#include "support/harness.h"
#include "level/level_fixture.h"
#include "engine/ui/events.h"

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
  // Also called in mid-test after restart_world(), so it must assign each fixture pointer anew;
  // one left out would still point at an object of the world before. No frame runs in here, which
  // lets a test change prefs or fields before the controls' first frame.
  void build() {
    reset_touch_input();
    // Index into the Vehicle list filled below, so controllers[1] is the one driven and
    // controllers[0] must stay untouched. Choosing the second shows that the index is used and not
    // simply the first entry.
    GlobalConstant::CarIndex = 1;
    for (int i = 0; i < 2; ++i) {
      SceneObject& v = world().create_object("Vehicle" + std::to_string(i));
      controllers[i] = &v.add_component<VehicleController>();
      vehicles[i] = &v;
    }
    // The rig hangs under the chosen vehicle, and the controls are given no pointer to the
    // changer: ChangeCamera has to reach it by itself.
    SceneObject& rig = world().create_object("Cameras", vehicles[1]);
    changer = &rig.add_component<CameraChanger>();
    for (int i = 0; i < 3; ++i) changer->cameras.push_back(&world().create_object("Cam" + std::to_string(i), &rig));

    SceneObject& ui = world().create_object("Controls");
    SceneObject& w = world().create_object("Wheel", &ui);
    wheel = &w.add_component<SteeringWheel>();
    graphic = &world().create_object("WheelGraphic", &w);
    wheel->graphic = graphic;
    arrow = &world().create_object("Arrow", &ui);
    // A child of Arrow, so hiding the arrows hides this button with them.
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
  // The input of the vehicle that CarIndex selects; keep the index here in step with build().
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

// ControlType 0, 1 and 2 override the scene's scheme, and in those rows the scene starts with a
// different one, so a pass proves the change. 7 and -1 name no scheme and leave the scene's own:
// button in one row, SteeringWheel in the other.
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
    // Each case needs a new world, as the pressed button, the turned wheel and the hidden objects
    // of the last case would otherwise carry over.
    restart_world();
    build();
    world().prefs().set_int("ControlType", c.control_type);
    controls->inputType = c.scene_scheme;
    SCOPED_TRACE(c.control_type);
    frames(1);
    EXPECT_EQ(graphic->active_self(), c.wheel_on) << "in the first frame";
    // All the sources are active at once and each gives a different steering value, so the number
    // tells which one was used: 50 / 200 = 0.25 from the wheel, 1 from the arrow, 0.6 from the
    // tilt of 0.4. The wheel is pressed before its angle is set, so that it counts as held during
    // the frame.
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

// Follows one set of controls through several values: nothing set gives SteeringWheel, 2 gives
// Accelerometer, and 3 names no scheme, so Accelerometer stays. The fallback is the scheme last in
// force, not the one the scene began with.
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
  // Let go before the check so that a failure leaves no key down. Steering still reads -1, because
  // no further frame has run to write it again.
  input().set_key(Key::Left, false);
  EXPECT_EQ(in().steering, -1);
}

// The wheel is removed before the first frame, so the controls never see one. Steering must keep
// exactly the 0.3 it had, not fall to 0. Only one frame runs, so the count of 1 does not settle
// whether a second frame would warn again.
TEST_F(DrivingControls, WithoutAWheelTheWheelSchemeWarnsAndLeavesSteeringAlone) {
  controls->steeringWheel = nullptr;
  in().steering = 0.3f;
  frames(1);
  EXPECT_EQ(in().steering, 0.3f);
  EXPECT_EQ(std::count(log_lines().begin(), log_lines().end(),
                       "Steering Wheel is selected as input but no Steering Wheel has been assigned."),
            1);
}

// The last call wins: accelerator down writes 1, brake down overwrites it with -1, and one release
// writes 0 although the other pedal was never let go. The two rounds release a different pedal
// each time and leave two "Moving" lines.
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
  // The handbrake button acts as the brake pedal: the same -1 in throttle, with the separate
  // handbrake flag left false.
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
  // The checks that follow run without a frame between, so the hiding itself has to zero the input
  // and let go of the wheel; putting that off to a later update would fail here.
  controls->object().set_active(false);  // a countdown failed, or the vehicle stands on a turntable
  EXPECT_EQ(in().throttle, 0) << "no release can reach a hidden pedal";
  EXPECT_EQ(in().steering, 0);
  EXPECT_FALSE(wheel->held());
  // Half a minute is not needed: thirty frames are enough to show that nothing writes the old
  // throttle back.
  frames(30);
  EXPECT_EQ(in().throttle, 0);
}

// Each switch flips on its own: low on, then high on, then low off again leaves only the full beam
// lit. Turning one on does not turn the other off.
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
  // Set while the engine is stopped, so that the next press is a request to start. Set while it
  // ran, the press would ask for a stop and the refusal would go untested.
  controllers[1]->wrecked = true;
  controls->EngineStartStop();
  EXPECT_EQ(engine_image->sprite, "engine_on") << "the picture shows the request";
  EXPECT_FALSE(controllers[1]->engine_running()) << "a wrecked vehicle refuses to start";
}

// With three cameras the steps go from 2 to 0 to 1, and the camera left behind is switched off as
// the new one comes on.
TEST_F(DrivingControls, ChangeCameraStepsThroughTheDrivingCamerasAndWraps) {
  frames(1);
  changer->set_camera(2);
  controls->ChangeCamera();
  EXPECT_EQ(changer->active_index, 0);
  EXPECT_TRUE(changer->cameras[0]->active_self());
  EXPECT_FALSE(changer->cameras[2]->active_self());
  controls->ChangeCamera();
  EXPECT_EQ(changer->active_index, 1);

  // Wrapping by the size of an empty list would divide by zero, so this case needs its own way
  // out, with the index kept at 1.
  changer->cameras.clear();
  controls->ChangeCamera();
  EXPECT_EQ(changer->active_index, 1) << "an empty camera list is left alone";
}

TEST_F(DrivingControls, TheTrailerButtonAttachesWithTheLevelsDisplayAndDetachesQuietly) {
  SceneObject& level = world().create_object("TruckLevel");
  auto& truck_level = level.add_component<euroTruckLevel>();
  // Map and NextPark start hidden and the guide arrow shown, the reverse of what attaching must
  // produce, so the checks cannot pass without the call to the level.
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

// The request has to reach the vehicle even when the world has no euroTruckLevel whose display
// could be switched.
TEST_F(DrivingControls, TheTrailerButtonWorksWithoutATruckLevel) {
  frames(1);
  controls->TrailerAttachDetach();
  EXPECT_TRUE(in().trailer_request);
}

// ---- pedals by key, in the shipped scene -----------------------------------------------------------

class FootPedals : public testing_support::GameplayTest {
 protected:
  void SetUp() override {
    GameplayTest::SetUp();
    load_level(2);
    run_for(7.5);  // past the intro: the controls show
    controller = bus->get_component<VehicleController>();
  }
  float throttle() const { return controller->input.throttle; }
  // Posts an event, unlike DrivingControls, which sets the key in the input directly, so the press
  // takes the same road as the gamepad axis event below.
  void key(Key k, bool down) { events().post(InputEvent::key_event(k, down)); }
  /// Metres the bus goes from rest for one press of GO lasting `seconds`, by the Up key or on the screen.
  float press_distance(double seconds, bool by_key) {
    // The distance is a straight line from here to where the bus stands three seconds after the
    // release, so rolling on is included. The speed check also guards the next call, which starts
    // from wherever this one ended and must start at rest.
    Vec3 start = bus->transform().position();
    Button* go = world().find("Throttle")->get_component<Button>();
    by_key ? key(Key::Up, true) : go->press();
    run_for(seconds);
    by_key ? key(Key::Up, false) : go->release();
    run_for(3);
    EXPECT_NEAR(controller->forward_speed(), 0, 1e-3f) << "it stops again by itself";
    return glm::distance(start, bus->transform().position());
  }
  VehicleController* controller = nullptr;
};

// Held by a key or a controller's trigger, the pedals rise and fall like a foot; pressed on the screen
// they take their value at once.
TEST_F(FootPedals, KeysAndTriggersPressThePedalsLikeAFootAndTheScreenAtOnce) {
  struct Press {
    const char* by;
    std::function<void(bool)> hold;
    float full;  // the value pressed down
    double rise;
  };
  const Press presses[] = {
      {"the Up key", [this](bool down) { key(Key::Up, down); }, 1, 0.6},
      {"the Down key", [this](bool down) { key(Key::Down, down); }, -1, 0.25},
      {"the right trigger",
       [this](bool down) {
         events().post(InputEvent::gamepad_axis(static_cast<int>(PadAxis::RightTrigger), down ? 1.0f : 0.0f));
       },
       1, 0.6},
  };
  // Multiplying by `full` lets one set of bounds serve both directions: a brake at -0.5 times -1
  // gives 0.5. For the Up key, 0.3 s must give between 0.3 and 0.7, and 0.35 s more exactly 1.
  // After release the pedal is still off zero at 0.1 s and at zero by 0.25 s, whichever pedal it
  // was.
  for (const Press& p : presses) {
    p.hold(true);
    run_for(p.rise / 2);
    EXPECT_GT(throttle() * p.full, 0.3f) << p.by << ": half way up after half the rise";
    EXPECT_LT(throttle() * p.full, 0.7f) << p.by;
    run_for(p.rise / 2 + 0.05);
    EXPECT_EQ(throttle(), p.full) << p.by << ": all the way down";
    p.hold(false);
    run_for(0.1);
    EXPECT_GT(throttle() * p.full, 0) << p.by << ": still falling back";
    run_for(0.15);
    EXPECT_EQ(throttle(), 0) << p.by << ": released";
    run_for(2);  // standing again
  }
  Button* go = world().find("Throttle")->get_component<Button>();
  go->press();
  EXPECT_EQ(throttle(), 1) << "the screen's pedal at once";
  go->release();
  EXPECT_EQ(throttle(), 0);
}

// A tap of the key creeps: a quarter of a second moves the bus a few centimetres, where the same
// tap on the screen moves it several times as far; held longer, the key drives on.
TEST_F(FootPedals, ATapOfTheKeyCreepsAndAHoldDrives) {
  // A quarter second is under half of the key's 0.6 s rise, so the key is let go before the pedal
  // is far down, while the screen gives full throttle for the whole tap. The 0.5 s press still
  // ends within the rise, yet must go more than twice as far as the tap; 1.2 s leaves about 0.6 s
  // at full throttle.
  const float tap_key = press_distance(0.25, true), tap_screen = press_distance(0.25, false);
  const float half = press_distance(0.5, true), hold = press_distance(1.2, true);
  EXPECT_GT(tap_key, 0.01f);
  EXPECT_LT(tap_key, 0.15f);
  EXPECT_GT(tap_screen, 3 * tap_key);
  EXPECT_GT(half, 2 * tap_key);
  EXPECT_GT(hold, 2.0f);
}

}  // namespace
