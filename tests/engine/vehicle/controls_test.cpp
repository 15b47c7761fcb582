/*
 * Drives the player's controls and the trailer coupling with simulated input, a frame at a time,
 * and checks the numbers that come out. One base fixture clears the touch, key and pad state
 * around each test; the wheel, coupling and towing fixtures build their scenes on top of it.
 * Presses, keys and the stick end up as a wheel angle or an axis value, while the trailer tests
 * write the vehicle controller's input directly. That input stays in force until it is
 * overwritten, so later steps in a test often rely on what earlier ones left set.
 */
#include <btBulletDynamicsCommon.h>
#include <glm/gtc/quaternion.hpp>

#include "engine/core/input.h"
#include "engine/physics/physics.h"
#include "engine/vehicle/controls.h"
#include "engine/vehicle/vehicle.h"
#include "support/harness.h"

using namespace engine;

namespace {

// Touch pushes and tilt are reached through free functions, not through an object of the test's
// world, so they are reset before and after each test to keep one from steering the next.
class DriverInput : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    reset_touch_input();
  }
  void TearDown() override {
    // Keys and pad are let go here too, since a test that stops at a failed assertion leaves them
    // held.
    input().set_key(Key::Left, false);
    input().set_key(Key::Right, false);
    input().release_pad();
    reset_touch_input();
    WorldTest::TearDown();
  }
};

// ---- steering wheel ----

class Wheel : public DriverInput {
 protected:
  void SetUp() override {
    DriverInput::SetUp();
    SceneObject& o = world().create_object("Wheel");
    graphic = &world().create_object("WheelGraphic", &o);
    wheel = &o.add_component<SteeringWheel>();
    wheel->graphic = graphic;
  }
  /// Degrees the graphic is turned clockwise on screen.
  float shown() const {
    // A quaternion gives an unsigned angle and an axis, so the direction comes from the sign of
    // the axis's z. A positive turn about z is anticlockwise, hence the minus: 90 degrees about -z
    // reads as +90.
    Quat q = graphic->transform().local_rotation();
    return -glm::degrees(glm::angle(q)) * glm::sign(glm::axis(q).z);
  }
  SteeringWheel* wheel = nullptr;
  SceneObject* graphic = nullptr;
};

TEST_F(Wheel, DraggingAroundTheCentreTurnsItUpToItsMaximum) {
  // The maximum is pinned first because the later figures depend on it: 90 / 200 gives the value
  // 0.45.
  EXPECT_EQ(wheel->maximum_angle, 200);
  wheel->press(Vec2(0, 100));     // top
  wheel->drag(Vec2(100, 0));      // a quarter turn clockwise
  EXPECT_NEAR(wheel->angle, 90, 1e-3);
  EXPECT_NEAR(wheel->value(), 0.45, 1e-4);
  EXPECT_NEAR(shown(), 90, 1e-2) << "the graphic turns with it";
  wheel->drag(Vec2(3, 2));        // inside the dead radius: ignored
  EXPECT_NEAR(wheel->angle, 90, 1e-3);
  wheel->drag(Vec2(0, -100));     // bottom
  // The drags add up to 180 at the bottom and would make 270 here. The 70 beyond the maximum are
  // dropped, not stored, which is why a quarter turn back gives 200 - 90 = 110.
  wheel->drag(Vec2(-100, 0));     // past the maximum: held at it
  EXPECT_NEAR(wheel->angle, 200, 1e-3);
  EXPECT_FLOAT_EQ(wheel->value(), 1);
  wheel->drag(Vec2(0, -100));     // back a quarter turn: it answers at once, not after unwinding
  EXPECT_NEAR(wheel->angle, 110, 1e-3);
}

TEST_F(Wheel, CrossingStraightDownCountsTheShortWayRound) {
  wheel->press(Vec2(-10, -100));
  wheel->drag(Vec2(10, -100));  // just past the bottom, anticlockwise
  EXPECT_NEAR(wheel->angle, -11.42f, 0.01f);
}

TEST_F(Wheel, ReleasedItReturnsToTheCentreAtAFixedRateAndStaysWhileHeld) {
  wheel->press(Vec2(0, 100));
  wheel->drag(Vec2(-100, 0));
  ASSERT_NEAR(wheel->angle, -90, 1e-3);
  frames(10, 0.02);
  EXPECT_NEAR(wheel->angle, -90, 1e-3) << "a held wheel stays";
  wheel->release();
  // 350 * 0.2 = 70 degrees, so -90 becomes -20. The next ten frames could cover another 70 with
  // only 20 left, which checks that the return does not overshoot.
  frames(10, 0.02);  // 0.2 s at 350 degrees per second
  EXPECT_NEAR(wheel->angle, -20, 1e-2);
  frames(10, 0.02);
  EXPECT_EQ(wheel->angle, 0) << "it stops at the centre";
  EXPECT_NEAR(shown(), 0, 1e-3);
}

TEST_F(Wheel, AControllerStickTurnsItTowardTheStickAngle) {
  // Half lock is 100 of the 200 degrees. The wheel moves there at its fixed rate, not in one jump:
  // 70 degrees after 0.2 s, then it stops at 100 although the next 0.4 s would allow 140 more.
  input().set_pad_axis(PadAxis::LeftX, 0.575f);  // half lock, past the dead zone
  frames(10, 0.02);  // 0.2 s at 350 degrees per second
  EXPECT_NEAR(wheel->angle, 70, 1e-2);
  frames(20, 0.02);
  EXPECT_NEAR(wheel->angle, 100, 1e-3) << "it stops at the stick's angle";
  EXPECT_NEAR(touch_axis("Horizontal"), 0.5f, 1e-5) << "the stick steers the arrow scheme too";
  input().set_pad_axis(PadAxis::LeftX, 0);
  frames(20, 0.02);
  EXPECT_EQ(wheel->angle, 0);
}

// ---- touch axis and tilt ----

TEST_F(DriverInput, ArrowButtonsAndKeysFeedTheHorizontalAxis) {
  SceneObject& arrows = world().create_object("Arrows");
  SceneObject& l = world().create_object("Left", &arrows);
  SceneObject& r = world().create_object("Right", &arrows);
  auto& left = l.add_component<TouchAxisButton>();
  // Only the left button needs a direction; the right one keeps its default, which pushes toward
  // +1.
  left.direction = -1;
  auto& right = r.add_component<TouchAxisButton>();
  struct Case {
    bool left_button, right_button, left_key, right_key;
    float axis;
  };
  // A button and a key on the same side still read 1, not 2, and opposite sides cancel to 0.
  const Case cases[] = {
      {false, false, false, false, 0}, {true, false, false, false, -1}, {false, true, false, false, 1},
      {true, true, false, false, 0},   {false, false, true, false, -1}, {false, false, false, true, 1},
      {false, true, false, true, 1},   {true, false, false, true, 0},
  };
  // Button state carries over from case to case, so each case sets all four inputs. The right
  // button is pressed in the third case and again in the fourth; if that counted twice, the single
  // release in the fifth would leave a push behind and the axis would read 0 instead of -1.
  for (const Case& c : cases) {
    c.left_button ? left.press() : left.release();
    c.right_button ? right.press() : right.release();
    input().set_key(Key::Left, c.left_key);
    input().set_key(Key::Right, c.right_key);
    EXPECT_EQ(touch_axis("Horizontal"), c.axis)
        << c.left_button << c.right_button << c.left_key << c.right_key;
  }
  // The last case leaves the Right key down, which would hold the axis at 1 after the buttons are
  // hidden.
  input().set_key(Key::Left, false);
  input().set_key(Key::Right, false);
  right.press();
  right.press();  // a second press of the same button is one push
  arrows.set_active(false);
  EXPECT_EQ(touch_axis("Horizontal"), 0) << "hidden buttons let go";
  EXPECT_EQ(touch_axis("Vertical"), 0) << "unknown axes read 0";
}

// Unlike a button, which counts its own repeated presses once, this function adds up each push it
// is given. The count per direction stops at zero.
TEST_F(DriverInput, PushesAreCountedSoTwoHeldButtonsNeedTwoReleases) {
  set_touch_axis_push("Horizontal", 1, true);
  set_touch_axis_push("Horizontal", 1, true);
  set_touch_axis_push("Horizontal", 1, false);
  EXPECT_EQ(touch_axis("Horizontal"), 1);
  set_touch_axis_push("Horizontal", 1, false);
  set_touch_axis_push("Horizontal", 1, false);  // one release too many does not push the other way
  EXPECT_EQ(touch_axis("Horizontal"), 0);
  set_touch_axis_push("Horizontal", -1, true);
  EXPECT_EQ(touch_axis("Horizontal"), -1);
}

TEST_F(DriverInput, DesktopTiltIsZeroUntilSet) {
  EXPECT_EQ(device_acceleration(), Vec3(0));
  input().tilt = Vec3(0.4f, -1, 0);
  EXPECT_FLOAT_EQ(device_acceleration().x, 0.4f);
  reset_touch_input();
  EXPECT_EQ(device_acceleration(), Vec3(0));
}

// ---- trailer coupling ----

class Coupling : public DriverInput {
 protected:
  void SetUp() override {
    DriverInput::SetUp();
    SceneObject& v = world().create_object("Truck");
    auto& body = v.add_component<RigidBody>();
    // There is no ground in this scene, so gravity is off to keep the bodies from falling.
    body.use_gravity = false;
    body.mass = 1000;
    v.add_component<BoxCollider>().size = Vec3(2, 2, 5);
    controller = &v.add_component<VehicleController>();
    coupling = &v.add_component<TrailerCoupling>();  // hitch (0, 0.5, -3)
    truck = &v;
  }
  /// A trailer whose hitch (0, 0.5, 3 ahead of it) is `gap` metres behind the truck's.
  Trailer* make_trailer(float gap, const char* name = "Trailer") {
    SceneObject& t = world().create_object(name);
    // With a gap of 1.5 the trailer stands at z = -7.5 and its hitch at -4.5, against the truck's
    // at -3. This holds only while the truck is at the origin.
    t.transform().set_position(Vec3(0, 0, -6 - gap));
    auto& body = t.add_component<RigidBody>();
    body.use_gravity = false;
    body.mass = 500;
    t.add_component<BoxCollider>().size = Vec3(2, 2, 4);
    return &t.add_component<Trailer>();
  }
  float hitch_gap(const Trailer& t) const { return glm::distance(coupling->hitch_position(), t.hitch_position()); }

  SceneObject* truck = nullptr;
  VehicleController* controller = nullptr;
  TrailerCoupling* coupling = nullptr;
};

TEST_F(Coupling, ARequestJoinsATrailerWithinReachAndItFollowsUntilTheRequestClears) {
  Trailer* trailer = make_trailer(1.5f);
  frames(5, 0.02);
  EXPECT_EQ(coupling->trailer(), nullptr) << "no request, no coupling";
  // The request is a held state, not a one-off signal: the coupling lasts as long as it is true.
  controller->input.trailer_request = true;
  frames(1, 0.02);
  ASSERT_EQ(coupling->trailer(), trailer);
  EXPECT_EQ(trailer->coupled_to(), coupling);
  controller->input.throttle = 1;
  run_for(2, 0.02);
  EXPECT_GT(truck->transform().position().z, 5);
  EXPECT_LT(hitch_gap(*trailer), 0.3f) << "the trailer is towed at the hitch";
  EXPECT_GT(trailer->transform().position().z, -3);

  controller->input.trailer_request = false;
  frames(1, 0.02);
  EXPECT_EQ(coupling->trailer(), nullptr);
  EXPECT_EQ(trailer->coupled_to(), nullptr);
  // The throttle is still 1 from before, so the truck pulls away from the uncoupled trailer.
  run_for(1, 0.02);
  EXPECT_GT(hitch_gap(*trailer), 1) << "the truck drives off without it";
  EXPECT_EQ(PhysicsWorld::current()->bullet().getNumConstraints(), 0);
}

// The coupling remembers its trailer by itself between steps, so Bullet's constraint count cannot
// tell whether a trailer is attached.
TEST_F(Coupling, BetweenStepsBulletHoldsNoConstraint) {
  make_trailer(1);
  controller->input.trailer_request = true;
  frames(3, 0.02);
  ASSERT_NE(coupling->trailer(), nullptr);
  EXPECT_EQ(PhysicsWorld::current()->bullet().getNumConstraints(), 0)
      << "a body destroyed now cannot leave Bullet a constraint on freed memory";
}

TEST_F(Coupling, ATrailerOutOfReachIsNotTakenAndTheNearestInReachIs) {
  Trailer* far = make_trailer(3.5f, "Far");
  controller->input.trailer_request = true;
  frames(10, 0.02);
  EXPECT_EQ(coupling->trailer(), nullptr);
  EXPECT_NEAR(far->transform().position().z, -9.5f, 1e-4) << "nothing pulled it";

  Trailer* farther = make_trailer(2.5f, "InReach");
  Trailer* near = make_trailer(0.5f, "Near");
  // Moved aside by a box's width to keep it clear of the near one. Its hitch is then sqrt(2 * 2 +
  // 2 * 2) = 2.83 m from the truck's, against 0.5 m for the near trailer, which wins although it
  // was created last.
  farther->transform().set_position(Vec3(-2, 0, -8));
  frames(2, 0.02);
  EXPECT_EQ(coupling->trailer(), near);
}

TEST_F(Coupling, ATrailerOrItsBodyDestroyedWhileTowedIsLetGo) {
  for (bool whole_object : {true, false}) {
    SCOPED_TRACE(whole_object ? "object destroyed" : "body destroyed");
    Trailer* trailer = make_trailer(1);
    // The truck has driven on by the second round, so the trailer is placed relative to it: 7 m
    // behind its origin puts the hitches 1 m apart.
    trailer->transform().set_position(truck->transform().position() + Vec3(0, 0, -7));
    controller->input.trailer_request = true;
    controller->input.throttle = 1;
    frames(5, 0.02);
    ASSERT_EQ(coupling->trailer(), trailer);
    if (whole_object)
      world().destroy(trailer->object());
    else
      world().destroy(*trailer->object().get_component<RigidBody>());
    frames(5, 0.02);
    EXPECT_EQ(coupling->trailer(), nullptr);
    // With only the body gone the trailer object is still there; it is removed so that the spare
    // is the one candidate left.
    if (!whole_object) world().destroy(trailer->object());
  }
  Trailer* spare = make_trailer(1);
  spare->transform().set_position(truck->transform().position() + Vec3(0, 0, -7));
  frames(2, 0.02);
  EXPECT_EQ(coupling->trailer(), spare) << "the request still stands and takes the next one in reach";
}

// ---- towing on the ground, as a trailer level sets it up ----

class Towing : public DriverInput {
 protected:
  void SetUp() override {
    DriverInput::SetUp();
    SceneObject& ground = world().create_object("Ground");
    // Half the box's thickness down, so that its top face is at y = 0.
    ground.transform().set_position(Vec3(0, -0.5f, 0));
    ground.add_component<BoxCollider>().size = Vec3(800, 1, 800);
    truck = &vehicle("Truck", 1500, Vec3(0, 0.05f, 0), Vec3(0, 1.4f, 0), Vec3(2.6f, 2.4f, 6));
    controller = &truck->add_component<VehicleController>();
    controller->wheelbase = 3.6f;
    truck->add_component<TrailerCoupling>();
    SceneObject& t = vehicle("Trailer", 400, Vec3(0, 0.05f, -7.5f), Vec3(0, 1.3f, 0), Vec3(2.4f, 2.2f, 7));
    trailer = &t.add_component<Trailer>();
    controller->input.trailer_request = true;
    frames(2, 0.02);
    // A fatal failure in SetUp skips the test body, so no towing test runs without a coupled
    // trailer.
    ASSERT_NE(trailer->coupled_to(), nullptr);
  }
  SceneObject& vehicle(const char* name, float mass, Vec3 at, Vec3 centre, Vec3 size) {
    SceneObject& o = world().create_object(name);
    o.transform().set_position(at);
    auto& body = o.add_component<RigidBody>();
    body.mass = mass;
    // With pitch and roll frozen the vehicles can only yaw, which is the one angle these tests
    // measure.
    body.freeze_rotation_x = body.freeze_rotation_z = true;
    auto& box = o.add_component<BoxCollider>();
    box.center = centre;
    box.size = size;
    return o;
  }
  static float yaw_degrees(const SceneObject& o) {
    Vec3 f = o.transform().rotation() * Vec3(0, 0, 1);
    // Zero along +z and positive toward +x, in the range -180 to 180.
    return glm::degrees(std::atan2(f.x, f.z));
  }
  /// The trailer's heading less the truck's, degrees.
  float bend() const {
    float d = yaw_degrees(trailer->object()) - yaw_degrees(*truck);
    // Two yaws differ by at most 360, so one correction is enough: 170 less -170 is 340, which
    // wraps to -20.
    return d > 180 ? d - 360 : d < -180 ? d + 360 : d;
  }
  void drive(float throttle, float steering, double seconds) {
    controller->input.throttle = throttle;
    controller->input.steering = steering;
    run_for(seconds, 0.02);
  }

  SceneObject* truck = nullptr;
  VehicleController* controller = nullptr;
  Trailer* trailer = nullptr;
};

TEST_F(Towing, DrivenStraightTheTrailerStaysInLineAheadAndAfterBrakingInReverse) {
  drive(1, 0, 10);
  EXPECT_GT(truck->transform().position().z, 100);
  EXPECT_NEAR(yaw_degrees(*truck), 0, 2);
  EXPECT_NEAR(yaw_degrees(trailer->object()), 0, 2) << "after 10 s straight ahead";
  drive(-1, 0, 8);  // brakes to a standstill, then reverses
  ASSERT_TRUE(controller->reversing());
  EXPECT_LT(controller->forward_speed(), -1);
  EXPECT_NEAR(bend(), 0, 2) << "reversing straight does not jackknife";
  EXPECT_NEAR(yaw_degrees(*truck), 0, 2);
}

TEST_F(Towing, TheTrailerFollowsATurnAndFallsBackInLineButJackknifesInReverseWithTheWheelTurned) {
  drive(1, 0, 2);
  drive(0.3f, 0.6f, 3);
  const float in_turn = bend();
  // Positive steering raises the truck's yaw first, and the trailer lagging behind makes the
  // difference negative.
  EXPECT_LT(in_turn, -5) << "the trailer turns later than the truck, cutting inside";
  EXPECT_GT(in_turn, -75) << "but does not fold";
  drive(0.3f, 0, 8);
  EXPECT_NEAR(bend(), 0, 3) << "straight on again, it comes back in line";
  // Braking with the wheel straight keeps the forward turn out of the result, so the fold measured
  // next comes from reversing.
  drive(-1, 0, 1.5);  // to a standstill
  drive(-1, 0.6f, 6);
  // Only the size of the fold is checked, not its side.
  EXPECT_GT(std::abs(bend()), 30) << "backing with the wheel turned folds it";
}

}  // namespace
