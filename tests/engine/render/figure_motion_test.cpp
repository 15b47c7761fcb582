#include "engine/render/figure_motion.h"

#include <algorithm>
#include <cmath>

#include "engine/render/render.h"
#include "support/harness.h"

using namespace engine;

namespace {

class FigureMotionTest : public testing_support::WorldTest {};

// Standing, the figure waves its raised arm and keeps its height; walking, the arm hangs and the
// body bobs between its own height and the bob height above it.
TEST_F(FigureMotionTest, WavesWhileStandingAndBobsWhileWalking) {
  SceneObject& person = world().create_object("person", nullptr, false);
  auto& animator = person.add_component<Animator>();
  SceneObject& body = world().create_object("body", &person);
  body.transform().set_local_position(Vec3(0, 0.2f, 0));
  SceneObject& arm = world().create_object("arm", &body);
  auto& motion = person.add_component<FigureMotion>();
  motion.body = &body;
  motion.arm = &arm;
  person.set_active(true);

  auto arm_up = [&] { return (arm.transform().local_rotation() * Vec3(0, -1, 0)).y; };  // 1: hand straight up
  float lowest = 1, highest = -1, least_raised = 1, most_raised = -1;
  for (int i = 0; i < 60; ++i) {
    run_for(1.0 / 60);
    least_raised = std::min(least_raised, arm_up());
    most_raised = std::max(most_raised, arm_up());
    EXPECT_FLOAT_EQ(body.transform().local_position().y, 0.2f) << "standing";
  }
  EXPECT_GT(least_raised, 0.5f) << "the arm stays above the shoulder";
  EXPECT_GT(most_raised - least_raised, 0.05f) << "and waves";

  animator.set_bool("walk", true);
  for (int i = 0; i < 60; ++i) {
    run_for(1.0 / 60);
    lowest = std::min(lowest, body.transform().local_position().y);
    highest = std::max(highest, body.transform().local_position().y);
    EXPECT_NEAR(arm_up(), -1, 1e-4) << "the arm hangs while walking";
  }
  EXPECT_GE(lowest, 0.2f - 1e-5f);
  EXPECT_NEAR(highest, 0.2f + motion.bob_height, 0.01f);
}

}  // namespace
