/*
 * Drives a box-shaped vehicle through its input state and checks the resulting motion, engine
 * state, sound, cameras, lamps and wheels. The fixture builds the ground and the vehicle and lets
 * it settle; a test then sets throttle, steering or switches, runs simulated time and reads the
 * results back. Inputs stay as set until the test changes them, so later steps of a test start
 * from the speed and pedal state the earlier ones left. Many expected values follow from simple
 * arithmetic on acceleration, braking and elapsed time, so changing a duration usually means
 * working out the bounds again.
 */
#include <cmath>

#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/vehicle/engine_sound.h"
#include "engine/vehicle/vehicle.h"
#include "engine/vehicle/vehicle_lights.h"
#include "engine/vehicle/wheels.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// A bus-sized box on a large static ground, driven only through its input state.
class Vehicle : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    SceneObject& ground = world().create_object("ground");
    ground.transform().set_local_position(Vec3(0, -0.5f, 0));
    ground.add_component<BoxCollider>().size = Vec3(400, 1, 400);
    car = &world().create_object("car", nullptr, false);
    car->transform().set_local_position(Vec3(0, 0.05f, 0));
    auto& body = car->add_component<RigidBody>();
    body.mass = 1000;
    // The box cannot pitch or roll over, which leaves yaw and travel as the motion the tests
    // measure.
    body.freeze_rotation_x = body.freeze_rotation_z = true;
    SceneObject& shape = world().create_object("shape", car);
    shape.transform().set_local_position(Vec3(0, 1.5f, 0));
    shape.add_component<BoxCollider>().size = Vec3(2.5f, 2.8f, 10);
    controller = &car->add_component<VehicleController>();
    car->set_active(true);
    // The collider's underside starts at 0.05 + 1.5 - 1.4 = 0.15 m and the ground's top is at 0,
    // so the box needs time to drop and come to rest before a test measures anything.
    run_for(0.5);
  }
  SceneObject* car = nullptr;
  VehicleController* controller = nullptr;
};

TEST_F(Vehicle, ThrottleDrivesAheadAndBrakesToAStandstill) {
  controller->input.throttle = 1;
  run_for(2);
  EXPECT_NEAR(controller->forward_speed(), 10, 0.2) << "5 m/s^2 for two seconds";
  // Steady acceleration covers about 0.5 * 5 * 2 * 2 = 10 m, so 8 leaves room for a slower start.
  EXPECT_GT(car->transform().position().z, 8);
  controller->input.throttle = -1;
  // Ends just short of the standstill: 10 - 12 * 0.8 = 0.4 m/s. A longer run would hide the
  // braking rate behind a full stop.
  run_for(0.8);
  EXPECT_NEAR(controller->forward_speed(), 0.4, 0.1) << "12 m/s^2 of braking";
  // Clears the held brake first, as a throttle of -1 kept at rest would go on to engage reverse.
  controller->input = VehicleInput{};
  controller->input.handbrake = true;
  run_for(1);
  EXPECT_NEAR(controller->forward_speed(), 0, 1e-4);
}

TEST_F(Vehicle, ReleasedThrottleSlowsByEngineBraking) {
  controller->input.throttle = 1;
  run_for(2);
  float before = controller->forward_speed();
  controller->input.throttle = 0;
  run_for(1);
  EXPECT_NEAR(before - controller->forward_speed(), controller->engine_braking, 0.15) << "m/s lost in one second";
  run_for(4);
  EXPECT_NEAR(controller->forward_speed(), 0, 1e-4) << "comes to rest and stays there, no creeping back";
}

// The brake stops the bus and holds it; only a brake held at rest for the reverse delay backs it up,
// and reverse tops out at the reverse speed.
TEST_F(Vehicle, BrakeStopsThenHoldsBeforeReversing) {
  controller->input.throttle = 1;
  run_for(1);
  controller->input.throttle = -1;
  run_for(0.5);  // 5 m/s braked away in under half a second
  ASSERT_NEAR(controller->forward_speed(), 0, 1e-4);
  float stopped_at = car->transform().position().z;
  // The stop takes about 5 / 12 = 0.42 s of the 0.5 s above, so the rest has already lasted some
  // 0.08 s. This wait brings it to roughly 0.12 s short of the delay, and the 0.3 s that follows
  // takes it about 0.18 s past.
  run_for(controller->reverse_delay - 0.2);
  EXPECT_NEAR(controller->forward_speed(), 0, 1e-4) << "still held at rest";
  EXPECT_FALSE(controller->reversing());
  EXPECT_NEAR(car->transform().position().z, stopped_at, 0.01);
  run_for(0.3);
  EXPECT_TRUE(controller->reversing());
  run_for(3);
  EXPECT_NEAR(controller->forward_speed(), -controller->max_reverse_speed, 1e-3);
  EXPECT_LT(car->transform().position().z, stopped_at - 3);

  // Letting go of the brake ends reverse: the next press must hold at rest again.
  controller->input.throttle = 0;
  run_for(1.5);
  ASSERT_NEAR(controller->forward_speed(), 0, 1e-4);
  EXPECT_FALSE(controller->reversing());
  controller->input.throttle = -1;
  // Were the earlier hold still counted, the vehicle would already be backing up by now.
  run_for(controller->reverse_delay - 0.2);
  EXPECT_NEAR(controller->forward_speed(), 0, 1e-4) << "a tap of the brake at rest does not reverse";
}

TEST_F(Vehicle, EngineHumFollowsTheSpeedWhileTheEngineRuns) {
  auto& hum = car->add_component<EngineSound>();
  frames(1);
  EXPECT_TRUE(hum.humming());
  EXPECT_FLOAT_EQ(hum.pitch(), hum.idle_pitch);
  EXPECT_FLOAT_EQ(hum.volume(), hum.idle_volume);
  // Chosen to suit the 5 m/s^2 acceleration: two seconds give 10 m/s, half of 20, and another 2.5
  // s would give 22.5, so the speed is capped and the hum reaches its top values.
  controller->max_speed = 20;
  controller->input.throttle = 1;
  run_for(2);
  EXPECT_NEAR(hum.pitch(), (hum.idle_pitch + hum.top_pitch) / 2, 0.05) << "half of top speed";
  run_for(2.5);
  EXPECT_FLOAT_EQ(hum.pitch(), hum.top_pitch);
  EXPECT_FLOAT_EQ(hum.volume(), hum.top_volume);
  world().set_time_scale(0);
  // No frame runs between the pause and this read, so the volume has to answer to the time scale
  // at once; the same goes for switching the vehicle off at the end.
  EXPECT_EQ(hum.volume(), 0) << "silent while paused";
  world().set_time_scale(1);
  controller->stop_engine();
  frames(1);
  EXPECT_FALSE(hum.humming());
  controller->start_engine();
  frames(1);
  EXPECT_TRUE(hum.humming());
  car->set_active(false);
  EXPECT_FALSE(hum.humming()) << "a vehicle switched off is silent";
}

TEST_F(Vehicle, PositiveSteeringTurnsRight) {
  controller->input.throttle = 0.5f;
  controller->input.steering = 1;
  run_for(3);
  EXPECT_GT(car->transform().position().x, 1) << "the right is +x";
  // A sideways part of 0.3 means a heading turned by more than about 17 degrees.
  EXPECT_GT(car->transform().forward().x, 0.3f);
}

TEST_F(Vehicle, EngineRefusesToStartWithoutFuelOrWhenWrecked) {
  controller->stop_engine();
  controller->fuel = 0;
  EXPECT_FALSE(controller->start_engine());
  // Fuel is restored before the wreck is set, so each refusal has a single cause.
  controller->fuel = 1;
  controller->wrecked = true;
  EXPECT_FALSE(controller->start_engine());
  controller->wrecked = false;
  EXPECT_TRUE(controller->start_engine());
  // No frame passes after the start, so the recorded time must equal the current world time.
  EXPECT_NEAR(controller->engine_start_time(), world().time(), 1e-9);
  controller->stop_engine();
  controller->input.throttle = 1;
  run_for(1);
  EXPECT_NEAR(controller->forward_speed(), 0, 1e-4) << "no drive with the engine off";
}

TEST_F(Vehicle, CameraChangerKeepsOneCameraOnAndWraps) {
  SceneObject& a = world().create_object("a");
  SceneObject& b = world().create_object("b");
  auto& changer = car->add_component<CameraChanger>();
  changer.cameras = {&a, &b};
  frames(1);
  EXPECT_TRUE(a.active_self());
  EXPECT_FALSE(b.active_self());
  changer.next_camera();
  EXPECT_FALSE(a.active_self());
  EXPECT_TRUE(b.active_self());
  // The second step leaves the end of a two-camera list, so the index goes 0, 1, 0.
  changer.next_camera();
  EXPECT_EQ(changer.active_index, 0);
}

}  // namespace

namespace {

// Lights follow the driver through a drive: beams by the switches, brake lights while braking,
// reverse lights (and no brake lights) once reverse engages.
TEST_F(Vehicle, LightsFollowTheBeamsTheBrakeAndReverse) {
  auto lamp = [&](const char* name, Color colour) {
    SceneObject& o = world().create_object(name, car);
    auto& r = o.add_component<MeshRenderer>();
    r.material().color = colour;
    return &r;
  };
  MeshRenderer* brake = lamp("brake", Color(0.5f, 0.05f, 0.05f, 1));
  MeshRenderer* reverse = lamp("reverse", Color(0.7f, 0.7f, 0.7f, 1));
  // Both beams start inactive, so one that is found on was switched on by the lights component.
  SceneObject& low = world().create_object("low", car, false);
  SceneObject& full = world().create_object("full", car, false);
  auto& lights = car->add_component<VehicleLights>();
  lights.low_beam = &low;
  lights.full_beam = &full;
  lights.brake_lights = {brake};
  lights.reverse_lights = {reverse};
  // Reads the red channel alone, which is enough here as both lamp colours contain red.
  auto glowing = [](MeshRenderer* r) { return r->material().get_color("_EmissionColor").x > 0; };

  struct Step {
    const char* what;
    float throttle;
    bool low_beam, full_beam;
    double seconds;
    bool low_on, full_on, brake_on, reverse_on;
  };
  // The rows form one continuous drive, so their order and times matter. After 1.2 s of throttle
  // the speed is about 6 m/s; 0.3 s of braking leaves about 2.4, still moving with the brake
  // lights on. The next row stops within another 0.2 s and has about 1.3 s left to outlast the
  // reverse delay.
  const Step steps[] = {
      {"driving, lights off", 1, false, false, 1, false, false, false, false},
      {"low beam", 1, true, false, 0.1, true, false, false, false},
      {"full beam wins", 1, true, true, 0.1, false, true, false, false},
      {"braking", -1, false, false, 0.3, false, false, true, false},
      {"held at rest into reverse", -1, false, false, 1.5, false, false, false, true},
      {"let go", 0, false, false, 0.2, false, false, false, false},
  };
  for (const Step& s : steps) {
    controller->input.throttle = s.throttle;
    controller->input.low_beam = s.low_beam;
    controller->input.full_beam = s.full_beam;
    run_for(s.seconds);
    EXPECT_EQ(low.active_self(), s.low_on) << s.what;
    EXPECT_EQ(full.active_self(), s.full_on) << s.what;
    EXPECT_EQ(glowing(brake), s.brake_on) << s.what;
    EXPECT_EQ(glowing(reverse), s.reverse_on) << s.what;
  }
}

}  // namespace

namespace {

// The wheels roll by the distance driven over their radius, backwards when reversing; only the
// steered ones turn with the steering.
TEST_F(Vehicle, WheelsRollWithTheSpeedAndTheFrontOnesSteer) {
  SceneObject& front = world().create_object("front", car);
  SceneObject& rear = world().create_object("rear", car);
  auto& spin = car->add_component<WheelSpin>();
  spin.wheels = {&rear};
  spin.steered = {&front};
  controller->input.throttle = 1;
  controller->input.steering = 0.5f;
  float start_z = car->transform().position().z;
  run_for(0.5);
  float driven = std::abs(car->transform().position().z - start_z);  // turning gently: near enough the path
  // Roll is an angle in radians: driving 2 m on a 0.5 m radius would give 4.
  EXPECT_NEAR(spin.roll(), driven / spin.radius, 0.25f);
  // Rolling about the x axis leaves that axis where it is, so the turned axle shows steering
  // alone, however far the wheel has rolled.
  Vec3 rear_axle = rear.transform().local_rotation() * Vec3(1, 0, 0);
  Vec3 front_axle = front.transform().local_rotation() * Vec3(1, 0, 0);
  EXPECT_NEAR(rear_axle.x, 1, 1e-4) << "the rear wheels roll about their axle and do not steer";
  // A turn to the right swings the axle from +x towards -z, hence the minus that makes right
  // positive.
  float steer = std::atan2(-front_axle.z, front_axle.x);
  EXPECT_NEAR(glm::degrees(steer), 0.5f * controller->max_steer_angle, 0.5f) << "the front wheels turn right";
  // Also centres the steering and drops the throttle, so the braking and reverse that follow run
  // straight.
  controller->input = VehicleInput{};
  controller->input.throttle = -1;
  run_for(3);  // stops, holds, then reverses
  ASSERT_TRUE(controller->reversing());
  float before = spin.roll();
  run_for(0.2);
  EXPECT_LT(spin.roll(), before) << "rolling backwards";
}

}  // namespace
