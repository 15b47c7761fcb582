/*
 * Checks bodies, colliders and ray queries by building small scenes, advancing them by whole fixed
 * steps and reading back transforms, velocities, ray hits and the recorder log. The usual path is
 * build, step, change something through the game-side objects, step again and compare. A fixed
 * step is 0.02 s, so expected distances and speeds follow from the step count. Parameterised
 * suites run one scene with several shapes, axis locks or moves, and the last test looks only at
 * the type registry and needs no world.
 */
#include "engine/physics/physics.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

#include "physics_fixture.h"

using namespace engine;
using namespace physics_testing;

namespace {

// The crate's bottom starts 2.5 m above the ground. The fall takes about 0.7 s, or 36 steps, so
// most of the 150 steps watch it at rest, where a contact that flickered would add more
// collisions.
TEST_F(Physics, FallingBodyLandsOnStaticBoxAndTouchesOnce) {
  SceneObject& g = ground();
  Recorder& ground_log = recorder(g, "ground");
  SceneObject& crate = object("crate", Vec3(0, 3, 0));
  RigidBody& rb = body(crate);
  box(crate);
  Recorder& crate_log = recorder(crate, "crate");

  step(150);
  // The crate's half height of 0.5 above the ground's top at 0; the tolerance leaves room for the
  // solver's slight sinking or gap.
  EXPECT_NEAR(crate.transform().position().y, 0.5f, 0.02f);
  EXPECT_NEAR(crate.transform().position().x, 0.0f, 1e-4f);
  EXPECT_LT(glm::length(rb.velocity()), 0.05f);

  // An assert and not an expect, because element 0 is read below.
  ASSERT_EQ(crate_log.collisions.size(), 1u) << "a resting body touches its ground once";
  ASSERT_EQ(ground_log.collisions.size(), 1u);
  const Collision& c = crate_log.collisions[0];
  EXPECT_EQ(c.object, &g);
  EXPECT_EQ(c.collider, g.get_component<BoxCollider>());
  EXPECT_NEAR(c.normal.y, 1.0f, 1e-3f) << "the normal points toward the side that is told";
  EXPECT_NEAR(c.point.y, 0.0f, 0.1f);
  // 2.5 m of free fall: about 7 m/s.
  EXPECT_GT(c.relative_speed, 6.0f);
  // sqrt(2 * 9.81 * 2.5) is 7.0 m/s. One step of gravity changes the speed by about 0.2, so the
  // band allows for contact found a step early or late.
  EXPECT_LT(c.relative_speed, 7.5f);
  // Both sides are told of the same contact, each with the other as its object and with the normal
  // reversed, but with the same speed.
  EXPECT_EQ(ground_log.collisions[0].object, &crate);
  EXPECT_NEAR(ground_log.collisions[0].normal.y, -1.0f, 1e-3f);
  EXPECT_FLOAT_EQ(ground_log.collisions[0].relative_speed, c.relative_speed);
}

TEST_F(Physics, SlidingAndRollingBodiesTouchTheGroundOnce) {
  // Contact distances of moving bodies hover around zero; that must not read as new touches.
  SceneObject& g = ground();
  Recorder& ground_log = recorder(g, "ground");
  for (int i = 0; i < 6; ++i) {
    // Start heights run from 0.6 to 1.6, so the bodies land after drops of 0.1 to 1.1 m and not
    // all in the same step.
    SceneObject& o = object("o" + std::to_string(i), Vec3(i * 3.0f, 0.6f + 0.2f * i, 0));
    RigidBody& rb = body(o);
    if (i % 2) {
      o.add_component<SphereCollider>();
    } else {
      box(o);
      // Friction on a box moving along x would tip it about z, over its leading edge.
      rb.freeze_rotation_z = true;
    }
    rb.set_velocity(Vec3(3, 0, 1));
  }
  step(300);
  // One entry for each of the six bodies. A body reported as touching anew would raise the count.
  EXPECT_EQ(ground_log.collisions.size(), 6u);
}

TEST_F(Physics, RestingBodyNeverSleeps) {
  ground();
  SceneObject& bay = object("bay", Vec3(0, 0.5f, 0));
  // The trigger fills y from 0 to 1 and the bus starts with its bottom at 0.5, so they overlap
  // from the first step and stay so while the bus settles.
  box(bay, Vec3(3, 1, 3), true);
  recorder(bay, "bay");
  SceneObject& bus = object("bus", Vec3(0, 1, 0));
  RigidBody& rb = body(bus);
  box(bus);
  step(250);  // five seconds at rest: long past Bullet's sleeping time
  EXPECT_EQ(without_stays(events), std::vector<std::string>{"bay enter bus@1"});
  // A stay in the very last step shows that the pair was still being reported after all that rest.
  EXPECT_EQ(events.back(), "bay stay bus@250");
  // Nothing but the velocity is set, with no call to wake the body. Ten steps at 2 m/s cover at
  // most 0.4 m, and friction takes some of that, hence the low bound of 0.1.
  rb.set_velocity(Vec3(2, 0, 0));
  step(10);
  EXPECT_GT(bus.transform().position().x, 0.1f) << "a resting body still answers game code";
}

struct ShapeCase {
  const char* name;
  std::function<void(SceneObject&)> build;
  // Height of the object's origin at rest, which differs from the collider's centre when that is
  // offset.
  float rest_y;
};
// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }


class PhysicsShapes : public Physics, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(PhysicsShapes, RestOnTheirSurface) {
  ground();
  SceneObject& o = object("thing", Vec3(0, 3, 0));
  RigidBody& rb = body(o);
  rb.freeze_rotation_x = rb.freeze_rotation_z = true;  // keeps a standing capsule upright
  // The collider arrives after the body, so the body has to take up a shape it did not have when
  // it was made.
  GetParam().build(o);
  step(150);
  EXPECT_NEAR(o.transform().position().y, GetParam().rest_y, 0.03f);
}

// The expected height is the distance from the object's origin down to the collider's lowest
// point. A sphere of radius 0.75 rests at 0.75; a box whose centre is raised by 0.5 has its bottom
// at the origin and rests at 0. The default capsule rests at 1.0 standing and at 0.5 on its side.
INSTANTIATE_TEST_SUITE_P(
    Physics, PhysicsShapes,
    ::testing::Values(
        ShapeCase{"Box", [](SceneObject& o) { o.add_component<BoxCollider>(); }, 0.5f},
        ShapeCase{"TallBox", [](SceneObject& o) { o.add_component<BoxCollider>().size = Vec3(1, 2, 1); },
                  1.0f},
        ShapeCase{"ScaledObject",
                  [](SceneObject& o) {
                    // The object's scale applies to the collider: half of 1 times 2 gives 1.0.
                    o.transform().set_local_scale(Vec3(2));
                    o.add_component<BoxCollider>();
                  },
                  1.0f},
        ShapeCase{"BoxWithCentre", [](SceneObject& o) { o.add_component<BoxCollider>().center = Vec3(0, 0.5f, 0); },
                  0.0f},
        ShapeCase{"Sphere", [](SceneObject& o) { o.add_component<SphereCollider>().radius = 0.75f; }, 0.75f},
        ShapeCase{"StandingCapsule", [](SceneObject& o) { o.add_component<CapsuleCollider>(); }, 1.0f},
        ShapeCase{"LyingCapsule", [](SceneObject& o) { o.add_component<CapsuleCollider>().direction = 0; },
                  0.5f},
        ShapeCase{"ChildCollider",
                  [](SceneObject& o) {
                    // The body is on the parent and the box hangs 1 m below it, so its bottom is 1
                    // + 0.5 = 1.5 below the origin that is measured.
                    SceneObject& child = o.world().create_object("leg", &o);
                    child.transform().set_local_position(Vec3(0, -1, 0));
                    child.add_component<BoxCollider>();
                  },
                  1.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- bodies ----------------------------------------------------------------------------------

TEST_F(Physics, KinematicSwitchWorksBothWays) {
  SceneObject& o = object("o", Vec3(0, 10, 0));
  RigidBody& rb = body(o);
  box(o);
  step(10);
  float fallen = o.transform().position().y;
  EXPECT_LT(fallen, 10.0f);

  rb.set_kinematic(true);
  step(10);
  // Compared exactly: gravity must not leave even a rounding error on a kinematic body's
  // transform.
  EXPECT_EQ(o.transform().position().y, fallen) << "kinematic bodies stay where their transform is";
  o.transform().set_local_position(Vec3(3, 20, 0));
  step(5);
  EXPECT_EQ(o.transform().position(), Vec3(3, 20, 0)) << "and follow it when it moves";

  rb.is_kinematic = false;  // a plain field write is picked up too
  step(10);
  EXPECT_LT(o.transform().position().y, 20.0f);
  // Ten steps of gravity give about -1.96 m/s, so the body is simulated again and not just moved.
  EXPECT_LT(rb.velocity().y, -1.0f);
  EXPECT_NEAR(o.transform().position().x, 3.0f, 1e-4f);
}

// Rays see bodies where they are now: where the last step moved a dynamic body (also after a ray
// that sees only statics, which leaves the bodies' broadphase boxes alone), and where a kinematic
// body's transform was put since the last step.
TEST_F(Physics, RaysSeeBodiesWhereTheyAreNow) {
  SceneObject& ball = object("ball", Vec3(0));
  RigidBody& rb = body(ball, false, false);
  box(ball);
  rb.set_velocity(Vec3(10, 0, 0));
  SceneObject& lift = object("lift", Vec3(0, 0, 10));
  body(lift, true);
  box(lift);
  RaycastHit hit;
  step();
  for (int i = 0; i < 3; ++i) {
    step(10);
    const float x = ball.transform().position().x;
    // One step plus 10 per round at 0.2 m a step gives x of 2.2, 4.2 and 6.2, just over the bounds
    // of 2, 4 and 6.
    ASSERT_GT(x, 2.0f * static_cast<float>(i + 1));
    // This ray has to come between the step and the full ray below. In the other order the full
    // ray would not be tested after a statics-only one.
    EXPECT_FALSE(physics_->raycast(Vec3(x, 10, 0), Vec3(0, -1, 0), 100, hit, RaySees::Statics));
    ASSERT_TRUE(physics_->raycast(Vec3(x, 10, 0), Vec3(0, -1, 0), 100, hit)) << "step " << i;
    EXPECT_EQ(hit.rigidbody, &rb);
    // The box reaches 0.5 from its centre, so this ray passes 1 m behind its trailing face, where
    // the box was a few steps ago.
    EXPECT_FALSE(physics_->raycast(Vec3(x - 1.5f, 10, 0), Vec3(0, -1, 0), 100, hit)) << "not where it was";
  }
  // No step follows on purpose: the ray itself has to take up the new transform.
  lift.transform().set_local_position(Vec3(0, 0, 20));
  ASSERT_TRUE(physics_->raycast(Vec3(0, 10, 20), Vec3(0, -1, 0), 100, hit)) << "moved since the last step";
  EXPECT_EQ(hit.collider, lift.get_component<BoxCollider>());
  EXPECT_FALSE(physics_->raycast(Vec3(0, 10, 10), Vec3(0, -1, 0), 100, hit));
}

TEST_F(Physics, KinematicBodyPushesDynamicOnes) {
  // The wall's near face is at -1.5 and the crate's at -0.5. At 0.1 m a step the gap closes in
  // about 10 steps, which leaves about 20 of pushing.
  SceneObject& wall = object("wall", Vec3(-2, 0, 0));
  body(wall, true);
  box(wall, Vec3(1, 3, 3));
  SceneObject& crate = object("crate", Vec3(0));
  RigidBody& rb = body(crate, false, false);
  box(crate);
  for (int i = 0; i < 30; ++i) {
    wall.transform().set_local_position(wall.transform().local_position() + Vec3(0.1f, 0, 0));  // 5 m/s
    step();
  }
  EXPECT_GT(crate.transform().position().x, 0.5f);
  // The crate must gain speed from the wall and not merely be shifted out of it, though the wall
  // is moved only through its transform.
  EXPECT_GT(rb.velocity().x, 1.0f);
}

TEST_F(Physics, VelocityTeleportAndDrag) {
  SceneObject& o = object("o", Vec3(0));
  RigidBody& rb = body(o, false, false);
  box(o);
  rb.set_velocity(Vec3(2, 0, 0));  // before it is simulated
  EXPECT_EQ(rb.velocity(), Vec3(2, 0, 0));
  step(50);
  // 50 steps of 0.02 s at 2 m/s make 2 m, with gravity and drag out of the way.
  EXPECT_NEAR(o.transform().position().x, 2.0f, 1e-3f);
  EXPECT_NEAR(rb.velocity().x, 2.0f, 1e-5f);

  o.transform().set_local_position(Vec3(10, 5, 0));  // game code moves the body
  step();
  // The step starts from the new place and adds 2 * 0.02 = 0.04, so the move is taken up and the
  // velocity outlives it.
  EXPECT_NEAR(o.transform().position().x, 10.04f, 1e-4f);
  EXPECT_NEAR(o.transform().position().y, 5.0f, 1e-5f);

  rb.drag = 1;
  step(50);
  // A drag of 1 takes 1 * 0.02 of the speed in a step, leaving a factor of 0.98. After 50 steps 2
  // m/s has become about 0.73.
  EXPECT_NEAR(rb.velocity().x, 2.0f * std::pow(0.98f, 50.0f), 0.01f);
}

struct LockCase {
  const char* name;
  // True stops the body from turning about that axis.
  bool x, y, z;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }


class PhysicsLocks : public Physics, public ::testing::WithParamInterface<LockCase> {};

TEST_P(PhysicsLocks, FrozenAxesDoNotTurn) {
  const LockCase& lc = GetParam();
  SceneObject& o = object("o", Vec3(0));
  RigidBody& rb = body(o, false, false);
  rb.freeze_rotation_x = lc.x;
  rb.freeze_rotation_y = lc.y;
  rb.freeze_rotation_z = lc.z;
  // Unequal edges give a different inertia about each axis, so the axes do not behave alike by
  // symmetry.
  box(o, Vec3(1, 2, 3));
  for (int i = 0; i < 30; ++i) {
    rb.add_torque(Vec3(3, 5, 7));
    step();
  }
  Vec3 w = rb.angular_velocity();
  bool frozen[3] = {lc.x, lc.y, lc.z};
  for (int a = 0; a < 3; ++a) {
    // A frozen axis must have exactly no spin, while a free one must turn clearly, which proves
    // that the torque acted.
    if (frozen[a]) EXPECT_EQ(w[a], 0.0f) << "axis " << a;
    else EXPECT_GT(std::abs(w[a]), 0.1f) << "axis " << a;
  }
  Quat q = o.transform().rotation();
  // With x and z both frozen only turning about y is left, so the quaternion's x and z stay at
  // zero. With a single axis frozen, turns about the other two combine and this does not hold.
  if (lc.x && lc.z) {
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
  }
}

INSTANTIATE_TEST_SUITE_P(Physics, PhysicsLocks,
                         ::testing::Values(LockCase{"X", true, false, false}, LockCase{"Y", false, true, false},
                                           LockCase{"XZ", true, false, true}, LockCase{"None", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs a crowded scene twice in fresh worlds and compares the final poses bit for bit. Boxes,
// spheres, differing masses, tilted starts, a kinematic pusher and a trigger are there so that
// many kinds of contact take part in the result.
TEST_F(Physics, SameSceneGivesBitIdenticalPoses) {
  auto run = [this] {
    ground();
    std::vector<SceneObject*> things;
    for (int i = 0; i < 12; ++i) {
      SceneObject& o = object("b" + std::to_string(i), Vec3(0.3f * (i % 3), 1 + 1.1f * i, 0.2f * (i % 4)));
      o.transform().set_euler_angles(Vec3(7.0f * i, 13.0f * i, 3.0f * i));
      body(o).mass = 1 + 0.5f * i;
      if (i % 3 == 2) o.add_component<SphereCollider>().radius = 0.4f;
      else box(o, Vec3(1, 0.5f, 0.8f));
      things.push_back(&o);
    }
    SceneObject& pusher = object("pusher", Vec3(-4, 0.5f, 0));
    body(pusher, true);
    box(pusher, Vec3(1, 1, 4));
    SceneObject& bay = object("bay", Vec3(2, 0.5f, 0));
    box(bay, Vec3(2, 1, 2), true);
    for (int s = 0; s < 200; ++s) {
      // 200 moves of 0.03 carry the pusher 6 m, from x = -4 to 2, through the place where the
      // bodies come down.
      pusher.transform().set_local_position(pusher.transform().local_position() + Vec3(0.03f, 0, 0));
      step();
    }
    std::vector<float> poses;
    for (SceneObject* o : things) {
      Vec3 p = o->transform().position();
      Quat q = o->transform().rotation();
      // Plain floats are returned because the objects die with their world before the second run.
      // Seven for each of 12 bodies make 84.
      poses.insert(poses.end(), {p.x, p.y, p.z, q.x, q.y, q.z, q.w});
    }
    return poses;
  };
  std::vector<float> first = run();
  // Without a new world the second run would add its objects to those of the first.
  stop();
  start();
  std::vector<float> second = run();
  ASSERT_EQ(first.size(), second.size());
  // memcmp is stricter than comparing floats: 0 and -0 count as different.
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
  // Element 1 is the y of the first body, which started at 1. This guards against two equal runs
  // in which nothing happened.
  EXPECT_NE(first[1], 1.0f) << "the scene did move";
}

TEST_F(Physics, BodySwitchedOffLeavesItsCollidersStatic) {
  SceneObject& o = object("o", Vec3(0, 10, 0));
  RigidBody& rb = body(o);
  SceneObject& part = object("part", Vec3(0, -1, 0), &o);
  // The only collider is on the child, so it has to lose and regain its body when the parent's
  // component is switched.
  box(part);
  step(10);
  float y = o.transform().position().y;
  rb.set_enabled(false);
  step(10);
  EXPECT_EQ(o.transform().position().y, y);
  RaycastHit hit;
  ASSERT_TRUE(physics_->raycast(Vec3(0, 20, 0), Vec3(0, -1, 0), 100, hit));
  EXPECT_EQ(hit.collider, part.get_component<BoxCollider>());
  EXPECT_EQ(hit.rigidbody, nullptr) << "the collider is static now";

  rb.set_enabled(true);
  rb.set_velocity(Vec3(0, -5, 0));
  step();
  // One step at 5 m/s is 0.1 m, and gravity adds a little; 0.09 leaves some margin.
  EXPECT_LT(o.transform().position().y, y - 0.09f);
  SceneObject& more = object("more", Vec3(1, 0, 0), &o);  // a new part: the shape is rebuilt
  box(more);
  float v = rb.velocity().y;
  step();
  // One step of gravity is 9.81 * 0.02, about 0.2 m/s. A body started afresh by the rebuild would
  // have lost the roughly 5 m/s it had before.
  EXPECT_NEAR(rb.velocity().y, v - 9.81f * World::kFixedStep, 1e-3f) << "rebuilding keeps the velocity";
}

TEST_F(Physics, TriggerOnAFallingBodyFollowsIt) {
  ground();
  SceneObject& o = object("o", Vec3(0, 10, 0));
  body(o);
  box(o);
  SceneObject& sensor = object("sensor", Vec3(0), &o);
  sensor.add_component<SphereCollider>().radius = 2;
  sensor.get_component<SphereCollider>()->is_trigger = true;
  recorder(sensor, "sensor");
  float y_at_enter = -1;
  // Ends at the first callback, so y_at_enter is the height after the step that reported it.
  for (int i = 0; i < 150 && events.empty(); ++i) {
    step();
    y_at_enter = o.transform().position().y;
  }
  ASSERT_FALSE(events.empty());
  // The first 19 characters leave out the step number. The sensor surrounds its own body's box
  // from the start, so ground coming first also shows that the two are not reported to each other.
  EXPECT_EQ(events[0].substr(0, 19), "sensor enter ground");
  EXPECT_GT(y_at_enter, 1.2f);
  // The sphere of radius 2 reaches the ground when the body is at y = 2. By then it falls about
  // 0.25 m a step, so the height read after the step is somewhat lower.
  EXPECT_LT(y_at_enter, 2.0f);
}

TEST_F(Physics, ColliderBelongsToTheNearestBodyAboveIt) {
  SceneObject& outer = object("outer", Vec3(0));
  RigidBody& outer_body = body(outer, true);
  SceneObject& mid = object("mid", Vec3(0), &outer);
  SceneObject& leaf = object("leaf", Vec3(0), &mid);
  box(leaf);
  RigidBody& mid_body = body(mid, true);  // joins after the collider
  auto owner = [&] {
    // The step lets the switch made just before take effect before the ray asks for the owner.
    step();
    RaycastHit hit;
    return physics_->raycast(Vec3(0, 10, 0), Vec3(0, -1, 0), 100, hit) ? hit.rigidbody : nullptr;
  };
  EXPECT_EQ(owner(), &mid_body);
  mid_body.set_enabled(false);
  EXPECT_EQ(owner(), &outer_body);
  mid_body.set_enabled(true);
  EXPECT_EQ(owner(), &mid_body);
  outer_body.set_enabled(false);
  mid_body.set_enabled(false);
  EXPECT_EQ(owner(), nullptr) << "no body above: static";
}

TEST_F(Physics, BodyThatGainsAColliderInsideATriggerEntersIt) {
  // A body without colliders meets nothing; the collider it gains (added, or switched on again after
  // it left without an exit) meets the trigger it stands in at the next step.
  SceneObject& zone = object("zone", Vec3(0));
  // The zone reaches 2 m from its centre, so the walker at z = 1 stands well inside it all along.
  box(zone, Vec3(4), true);
  recorder(zone, "zone");
  SceneObject& walker = object("walker", Vec3(0, 0, 1));
  body(walker, false, false);
  step(3);
  EXPECT_TRUE(events.empty());
  BoxCollider& collider = box(walker);
  step();
  // Read straight after the step, so it names the step that should have reported the enter: 3 + 1
  // = 4 here, and 4 + 2 + 1 = 7 for the second.
  const std::string first = "zone enter walker@" + std::to_string(w().fixed_step_count());
  collider.set_enabled(false);
  step(2);
  collider.set_enabled(true);
  step();
  const std::string again = "zone enter walker@" + std::to_string(w().fixed_step_count());
  EXPECT_EQ(without_stays(events), (std::vector<std::string>{first, again}));
}

TEST_F(Physics, ReparentedColliderJoinsItsNewBody) {
  SceneObject& a = object("a", Vec3(0));
  body(a, true);
  SceneObject& b = object("b", Vec3(10, 0, 0));
  RigidBody& rb = body(b, true);
  SceneObject& part = object("part", Vec3(0, 0, 0), &a);
  box(part);
  step();
  // False keeps the local position, so the part moves from x = 0 to 10 with its new parent, and
  // the old place must be empty.
  part.transform().set_parent(&b, false);
  step();
  RaycastHit hit;
  ASSERT_TRUE(physics_->raycast(Vec3(10, 10, 0), Vec3(0, -1, 0), 100, hit));
  EXPECT_EQ(hit.collider, part.get_component<BoxCollider>());
  EXPECT_EQ(hit.rigidbody, &rb);
  EXPECT_FALSE(physics_->raycast(Vec3(0, 10, 0), Vec3(0, -1, 0), 100, hit));
}

// A collider two levels down (grand / parent / leaf, the leaf 2 m along x), static or a part of a
// kinematic body on the grand object, is found where it is after any change at or above it, however
// long it stood still before.
struct MoveCase {
  const char* name;
  // Receives all the objects of the scene, so that a case can act at any level or move the leaf to
  // another parent.
  std::function<void(SceneObject& grand, SceneObject& parent, SceneObject& leaf, SceneObject& other)> change;
  float x;  // where the leaf is afterwards
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class PhysicsMoves : public Physics, public ::testing::WithParamInterface<std::tuple<MoveCase, bool>> {};

TEST_P(PhysicsMoves, ColliderFollowsAnyChangeAboveIt) {
  const auto& [move, with_body] = GetParam();
  SceneObject& grand = object("grand", Vec3(0));
  if (with_body) body(grand, true);
  SceneObject& parent = object("parent", Vec3(0), &grand);
  SceneObject& leaf = object("leaf", Vec3(2, 0, 0), &parent);
  SceneObject& other = object("other", Vec3(10, 0, 0));
  BoxCollider& collider = box(leaf);
  step(5);
  RaycastHit hit;
  // Makes sure the collider was at its starting place, without which the miss expected there at
  // the end would prove nothing.
  ASSERT_TRUE(physics_->raycast(Vec3(2, 10, 0), Vec3(0, -1, 0), 100, hit));
  move.change(grand, parent, leaf, other);
  step();
  ASSERT_TRUE(physics_->raycast(Vec3(move.x, 10, 0), Vec3(0, -1, 0), 100, hit));
  EXPECT_EQ(hit.collider, &collider);
  EXPECT_FALSE(physics_->raycast(Vec3(2, 10, 0), Vec3(0, -1, 0), 100, hit)) << "still at its old place";
}

// The expected x follows from the leaf's local 2: a half turn about y gives -2, a parent scaled by
// 2 gives 4, and a new parent at 10 gives 12. Combining six moves with and without a body makes 12
// tests.
INSTANTIATE_TEST_SUITE_P(
    Physics, PhysicsMoves,
    ::testing::Combine(
        ::testing::Values(
            MoveCase{"LeafMoved", [](auto&, auto&, SceneObject& l, auto&) { l.transform().set_local_position(Vec3(4, 0, 0)); }, 4},
            MoveCase{"ParentMoved", [](auto&, SceneObject& p, auto&, auto&) { p.transform().set_local_position(Vec3(2, 0, 0)); }, 4},
            MoveCase{"GrandPlacedInTheWorld", [](SceneObject& g, auto&, auto&, auto&) { g.transform().set_position(Vec3(2, 0, 0)); }, 4},
            MoveCase{"GrandTurned", [](SceneObject& g, auto&, auto&, auto&) { g.transform().rotate(Vec3(0, 1, 0), 180); }, -2},
            MoveCase{"ParentScaled", [](auto&, SceneObject& p, auto&, auto&) { p.transform().set_local_scale(Vec3(2)); }, 4},
            MoveCase{"LeafReparented", [](auto&, auto&, SceneObject& l, SceneObject& o) { l.transform().set_parent(&o, false); }, 12}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "OnABody" : "Static");
    });

TEST_F(Physics, ColliderReparentedFollowsItsNewParentAndNotItsOldOne) {
  SceneObject& old_parent = object("old", Vec3(0));
  SceneObject& leaf = object("leaf", Vec3(2, 0, 0), &old_parent);
  SceneObject& new_parent = object("new", Vec3(10, 0, 0));
  BoxCollider& collider = box(leaf);
  step(2);
  leaf.transform().set_parent(&new_parent, false);
  step(2);
  new_parent.transform().set_local_position(Vec3(20, 0, 0));
  // Both parents move before the same step. The leaf belongs at 20 + 2 = 22; had it still followed
  // the old one it would be at -30 + 2 = -28.
  old_parent.transform().set_local_position(Vec3(-30, 0, 0));
  step();
  RaycastHit hit;
  ASSERT_TRUE(physics_->raycast(Vec3(22, 10, 0), Vec3(0, -1, 0), 100, hit));
  EXPECT_EQ(hit.collider, &collider);
  // The three places it must not be: where it began, where it was after the change of parent, and
  // where the old parent would have taken it.
  for (float x : {2.0f, 12.0f, -28.0f}) EXPECT_FALSE(physics_->raycast(Vec3(x, 10, 0), Vec3(0, -1, 0), 100, hit)) << x;
}

TEST_F(Physics, LookupByTypeFindsDerivedTypesAndOnlyThose) {
  SceneObject& a = object("a", Vec3(0));
  RigidBody& rb = body(a, true);
  BoxCollider& b = box(a);
  SceneObject& c = object("c", Vec3(5, 0, 0));
  auto& sphere = c.add_component<SphereCollider>();
  for (int round = 0; round < 2; ++round) {  // the second round answers from what the first learnt
    SCOPED_TRACE(round);
    EXPECT_EQ(a.get_component<Collider>(), &b);
    EXPECT_EQ(a.get_component<BoxCollider>(), &b);
    EXPECT_EQ(a.get_component<SphereCollider>(), nullptr);
    EXPECT_EQ(a.get_component<RigidBody>(), &rb);
    // Both components match the base type, and the one added first is returned.
    EXPECT_EQ(a.get_component<Component>(), &rb);
    EXPECT_EQ(c.get_component<Collider>(), &sphere);
    EXPECT_EQ(c.get_component<BoxCollider>(), nullptr);
    EXPECT_EQ(c.get_component<RigidBody>(), nullptr);
  }
}

TEST_F(Physics, PhysicsWorldMayOutliveTheWorld) {
  SceneObject& o = object("o", Vec3(0));
  body(o);
  SceneObject& part = object("part", Vec3(0, 1, 0), &o);
  box(part);
  step(2);
  // Taking the pointer out of the fixture means that stop() finds physics_ empty and destroys the
  // world alone.
  std::unique_ptr<PhysicsWorld> physics = std::move(physics_);
  stop();  // the world goes first: its components leave without callbacks
  RaycastHit hit;
  // The colliders left with the world, so the query must find nothing, and the step after it must
  // run with no world behind it.
  EXPECT_FALSE(physics->raycast(Vec3(0, 10, 0), Vec3(0, -1, 0), 100, hit));
  physics->physics_step();
}

// ---- queries, set-up, registration --------------------------------------------------------------

TEST_F(Physics, RaycastFindsTheNearestColliderAndItsBody) {
  ground();
  SceneObject& bay = object("bay", Vec3(0, 8, 0));
  box(bay, Vec3(6, 1, 6), true);
  SceneObject& bus = object("bus", Vec3(0, 1, 0));
  RigidBody& rb = body(bus, true);
  SceneObject& front = object("front", Vec3(0, 0, 2), &bus);
  box(front);
  SceneObject& back = object("back", Vec3(0, 0, -2), &bus);
  box(back);

  // No step has run yet: the rays must find colliders that were only just created.
  RaycastHit hit;
  ASSERT_TRUE(physics_->raycast(Vec3(0, 10, 2), Vec3(0, -1, 0), 100, hit));
  EXPECT_EQ(hit.collider, front.get_component<BoxCollider>());
  EXPECT_EQ(hit.rigidbody, &rb);
  // The front box spans y from 0.5 to 1.5, so a ray from 10 travels 8.5 to its top.
  EXPECT_NEAR(hit.distance, 8.5f, 1e-3f);
  EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);

  ASSERT_TRUE(physics_->raycast(Vec3(0, 10, -2), Vec3(0, -1, 0), 100, hit));
  EXPECT_EQ(hit.collider, back.get_component<BoxCollider>());
  // The same ray as the first, now stopped by the trigger at y = 8.5 before it gets to the bus.
  ASSERT_TRUE(physics_->raycast(Vec3(0, 10, 2), Vec3(0, -1, 0), 100, hit, RaySees::SolidAndTriggers));
  EXPECT_EQ(hit.collider, bay.get_component<BoxCollider>());
  ASSERT_TRUE(physics_->raycast(Vec3(0, 10, 2), Vec3(0, -1, 0), 100, hit, RaySees::Statics));
  EXPECT_EQ(hit.rigidbody, nullptr) << "past the trigger and the bus's body, down to the ground";
  EXPECT_NE(hit.collider, bay.get_component<BoxCollider>());
  EXPECT_LT(hit.point.y, 0.5f);
  // The direction has length 2, to show that it need not be a unit vector. At x = 5 and z = 5 the
  // ray passes the 6 m wide bay, which reaches only 3.
  ASSERT_TRUE(physics_->raycast(Vec3(5, 10, 5), Vec3(0, -2, 0), 100, hit));
  EXPECT_EQ(hit.rigidbody, nullptr);
  EXPECT_NEAR(hit.point.y, 0.0f, 1e-4f);
  // A reach of 5 from y = 10 ends in mid-air at y = 5.
  EXPECT_FALSE(physics_->raycast(Vec3(5, 10, 5), Vec3(0, -1, 0), 5, hit));
  // A zero direction gives no hit.
  EXPECT_FALSE(physics_->raycast(Vec3(5, 10, 5), Vec3(0), 100, hit));
}

TEST_F(Physics, WithoutAPhysicsWorldComponentsDoNothingAndJoinOneMadeLater) {
  // SetUp has already started a world with physics, so it is replaced by one without.
  stop();
  start(false);
  EXPECT_EQ(PhysicsWorld::current(), nullptr);
  SceneObject& o = object("o", Vec3(0, 5, 0));
  RigidBody& rb = body(o);
  box(o);
  rb.set_velocity(Vec3(1, 0, 0));
  step(10);
  EXPECT_EQ(o.transform().position(), Vec3(0, 5, 0));
  // The velocity is kept as it was set though nothing moves, so that it can be used once physics
  // arrives.
  EXPECT_EQ(rb.velocity(), Vec3(1, 0, 0));

  add_physics();
  EXPECT_EQ(PhysicsWorld::current(), physics_.get());
  step(10);
  EXPECT_LT(o.transform().position().y, 5.0f);
  // Ten steps at the 1 m/s set earlier make 0.2 m, so the body joined with its stored velocity and
  // not at rest.
  EXPECT_GT(o.transform().position().x, 0.1f);
}

// Fields of the Collider base are looked up through the derived types as well, so inherited ones
// must be found there. Fields missing from this list do not fail the test.
TEST(PhysicsRegistry, FieldsAreRegisteredUnderTheirNames) {
  struct Want {
    const char* type;
    std::vector<const char*> fields;
  };
  const Want wants[] = {
      {"RigidBody",
       {"mass", "is_kinematic", "use_gravity", "freeze_rotation_x", "freeze_rotation_y", "freeze_rotation_z", "drag",
        "angular_drag"}},
      {"Collider", {"center", "is_trigger"}},
      {"BoxCollider", {"center", "is_trigger", "size"}},
      {"SphereCollider", {"center", "is_trigger", "radius"}},
      {"CapsuleCollider", {"center", "is_trigger", "radius", "height", "direction"}},
  };
  for (const Want& want : wants) {
    const ComponentType* type = Registry::instance().find(want.type);
    // Has to stop the test here, since the type is used on the next line.
    ASSERT_NE(type, nullptr) << want.type;
    for (const char* f : want.fields) EXPECT_NE(type->field(f), nullptr) << want.type << "." << f;
  }
  BoxCollider box;
  // The base type's entry must also accept an object of a derived type.
  EXPECT_TRUE(Registry::instance().find("Collider")->matches(&box));
}

}  // namespace
