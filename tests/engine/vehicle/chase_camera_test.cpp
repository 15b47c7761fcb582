#include "engine/vehicle/chase_camera.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "engine/core/input.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "support/harness.h"

using namespace engine;

namespace {

class Chase : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    vehicle = &world().create_object("Bus");
    SceneObject& cam = world().create_object("CarCamera", vehicle, false);
    cam.transform().set_local_position(Vec3(0, 30, -5));  // the scene's offset gives way to the framing
    camera = &cam.add_component<Camera>();
    chase = &cam.add_component<ChaseCamera>();
  }
  void TearDown() override {
    input().zoom = 0;
    WorldTest::TearDown();
  }
  Vec3 eye() const { return chase->transform().position(); }
  Vec3 looking() const { return chase->transform().forward(); }
  /// The angle between the view and the direction to a point, degrees.
  float off_view(const Vec3& p) const {
    return glm::degrees(std::acos(std::min(glm::dot(glm::normalize(p - eye()), looking()), 1.0f)));
  }

  SceneObject* vehicle = nullptr;
  Camera* camera = nullptr;
  ChaseCamera* chase = nullptr;
};

TEST_F(Chase, ChaseViewSitsBehindAndAboveAndCatchesUpSmoothly) {
  chase->object().set_active(true);
  EXPECT_NEAR(glm::distance(eye(), Vec3(0, 6, -14)), 0, 1e-4) << "placed at once when switched on";
  EXPECT_NEAR(off_view(Vec3(0, 1.5f, 6)), 0, 0.01) << "looking at the point ahead";
  EXPECT_NEAR(chase->transform().right().x, 1, 1e-4) << "level, the vehicle's right on the right";

  vehicle->transform().set_local_position(Vec3(0, 0, 4));
  frames(1);
  float lag = 4 + (-14) - eye().z;
  EXPECT_GT(lag, 1) << "one frame later it has not caught up";
  EXPECT_LT(lag, 4) << "but it is on its way";
  run_for(1);
  EXPECT_NEAR(eye().z, -10, 0.01) << "caught up";

  // A turn is followed the same way, the short way round.
  vehicle->transform().set_local_rotation(glm::angleAxis(glm::radians(-170.0f), Vec3(0, 1, 0)));
  frames(1);
  Vec3 half = looking();
  run_for(2);
  EXPECT_LT(half.x, 0) << "turning left through -x, not round through +x";
  Vec3 behind = vehicle->transform().position() - vehicle->transform().forward() * chase->distance + Vec3(0, 6, 0);
  EXPECT_NEAR(glm::distance(eye(), behind), 0, 0.05);

  // A reset or a rewind far away is taken at once.
  vehicle->transform().set_local_position(Vec3(100, 0, 0));
  frames(1);
  behind = vehicle->transform().position() - vehicle->transform().forward() * chase->distance + Vec3(0, 6, 0);
  EXPECT_NEAR(glm::distance(eye(), behind), 0, 1e-3);
}

// The top view looks straight down, heading up the screen, and its vertical field of view spans
// from `behind` to `ahead` metres along the vehicle, whatever the field of view or heading.
TEST_F(Chase, TopViewFramesTheVehicleAndTheWayAhead) {
  chase->top_view = true;
  struct Case {
    float fov, heading, behind, ahead;
  };
  const Case cases[] = {{60, 0, 10, 40}, {45, 90, 8, 40}, {60, 30, 5, 25}};
  for (const Case& c : cases) {
    camera->field_of_view = c.fov;
    chase->behind = c.behind;
    chase->ahead = c.ahead;
    vehicle->transform().set_local_rotation(glm::angleAxis(glm::radians(c.heading), Vec3(0, 1, 0)));
    chase->object().set_active(false);
    chase->object().set_active(true);
    Vec3 forward = vehicle->transform().forward();
    EXPECT_NEAR(looking().y, -1, 1e-4) << c.heading;
    EXPECT_NEAR(glm::dot(chase->transform().up(), forward), 1, 1e-4) << "heading up the screen, " << c.heading;
    EXPECT_NEAR(off_view(forward * c.ahead), c.fov / 2, 0.01) << "the far edge";
    EXPECT_NEAR(off_view(-forward * c.behind), c.fov / 2, 0.01) << "the near edge";
  }
}

TEST_F(Chase, ZoomScalesTheDistanceWithinItsLimits) {
  chase->object().set_active(true);
  struct Step {
    float notches, zoom;
  };
  const Step steps[] = {{1, 0.9f}, {-2, 0.9f / 0.81f}, {20, 0.5f}, {-40, 2.5f}, {0, 2.5f}};
  for (const Step& s : steps) {
    input().zoom = s.notches;
    frames(1);  // the frame's end clears the request
    EXPECT_NEAR(chase->zoom, s.zoom, 1e-4) << s.notches;
  }
  run_for(1);
  EXPECT_NEAR(glm::distance(eye(), Vec3(0, 6 * 2.5f, -14 * 2.5f)), 0, 1e-3);
  chase->object().set_active(false);
  input().zoom = 5;
  frames(1);
  EXPECT_NEAR(chase->zoom, 2.5f, 1e-4) << "a camera that is off does not zoom";
}

// A wall between the vehicle and its camera draws the camera in front of it at once; the vehicle's
// own body, and a body behind it (a trailer), do not. Clear again, the arm lengthens smoothly.
TEST_F(Chase, TheArmShortensAgainstAWallAndLengthensWhenClear) {
  vehicle->add_component<RigidBody>().use_gravity = false;
  vehicle->add_component<BoxCollider>().size = Vec3(2.5f, 3, 10);
  SceneObject& towed = world().create_object("Trailer");
  towed.transform().set_position(Vec3(0, 1.5f, -9));
  towed.add_component<RigidBody>().use_gravity = false;
  towed.add_component<BoxCollider>().size = Vec3(2.4f, 2.2f, 7);
  chase->object().set_active(true);
  EXPECT_NEAR(glm::distance(eye(), Vec3(0, 6, -14)), 0, 1e-3) << "bodies do not shorten the arm";

  SceneObject& wall = world().create_object("Wall");
  wall.transform().set_position(Vec3(0, 4, -9));
  wall.add_component<BoxCollider>().size = Vec3(20, 8, 1);  // its face toward the bus at z = -8.5
  frames(1);
  EXPECT_GT(eye().z, -8.5f + 0.1f) << "in front of the wall in the first frame";
  EXPECT_LT(eye().z, -7);
  EXPECT_NEAR(off_view(Vec3(0, 1.5f, 6)), 0, 0.01) << "still looking at the point ahead";

  world().destroy(wall);
  frames(1);
  EXPECT_GT(eye().z, -14 + 0.5f) << "out again over a moment, not at once";
  run_for(2);
  EXPECT_NEAR(glm::distance(eye(), Vec3(0, 6, -14)), 0, 1e-2);
}

// A point framed beside the vehicle: the chase view rises and draws back while it is asked for,
// easing in and out; the top view centres between the vehicle and the point and shows both.
TEST_F(Chase, AFramedPointRaisesTheChaseViewAndCentresTheTopView) {
  chase->object().set_active(true);
  const Vec3 bay(6, 0, 20);
  for (int i = 0; i < 60 * 4; ++i) {
    chase->frame(bay, 1);
    frames(1);
  }
  EXPECT_GT(chase->framing(), 0.99f);
  EXPECT_NEAR(eye().y, 6 * (1 + chase->frame_raise), 0.05f);
  EXPECT_NEAR(eye().z, -14 * (1 + chase->frame_pull), 0.05f);
  run_for(4);  // no longer asked for
  EXPECT_LT(chase->framing(), 0.01f);
  EXPECT_NEAR(glm::distance(eye(), Vec3(0, 6, -14)), 0, 0.1f);

  chase->top_view = true;
  for (int i = 0; i < 60 * 4; ++i) {
    chase->frame(bay, 1);
    frames(1);
  }
  EXPECT_NEAR(eye().x, 3, 0.05f) << "over the middle between the vehicle and the point";
  EXPECT_NEAR(eye().z, 10, 0.05f);
  EXPECT_LT(off_view(bay), camera->field_of_view / 2) << "the point is in view";
  EXPECT_LT(off_view(Vec3(0)), camera->field_of_view / 2) << "and so is the vehicle";
}

}  // namespace
