/*
 * Tests the camera and screen set-up components and the log listener that loads a scene after one
 * particular error. Objects are built in code and the world is stepped by whole frames, since the
 * camera values and the scene request show their effect only once a frame has run. The listener's
 * own flag is different: it changes inside the log call itself.
 */
#include "system/render_distance.h"

#include "engine/core/platform.h"
#include "engine/core/scene_manager.h"
#include "engine/render/render.h"
#include "support/harness.h"

using namespace engine;

namespace {

class RenderDistance : public testing_support::WorldTest {};

TEST_F(RenderDistance, LayerDistancesReachTheCameraEveryFrameAndZeroMeansTheFarClip) {
  SceneObject& o = world().create_object("cam");
  Camera& cam = o.add_component<Camera>();
  cam.far_clip = 300;
  auto& d = o.add_component<DistanceDrawByLayer>();
  d.propsDis = 120;
  frames(1);
  EXPECT_EQ(cam.cull_distance(15), 120);
  EXPECT_EQ(cam.cull_distance(14), 300) << "0: as far as the far clip";
  EXPECT_EQ(cam.cull_distance(3), 300);
  cam.layer_cull_distances[3] = 10;  // anything else set on the camera is overwritten
  // Both distances change after a frame has already run, so the next frame proves that the fields
  // are read again and not taken once at start. houseTreeDis drives layer 14 and propsDis layer
  // 15.
  d.houseTreeDis = 50;
  d.propsDis = 900;
  frames(1);
  EXPECT_EQ(cam.cull_distance(14), 50);
  EXPECT_EQ(cam.cull_distance(3), 300);
  EXPECT_EQ(cam.cull_distance(15), 900) << "beyond the far clip: the far clip still ends the view";
}

TEST_F(RenderDistance, KeepsTheScreenOnAndMakesTheMainCameraPortrait) {
  set_sleep_timeout(30);
  SceneObject& main = world().create_object("Main");
  main.set_tag("MainCamera");
  Camera& cam = main.add_component<Camera>();
  world().create_object("Rez").add_component<multiRez>();
  EXPECT_EQ(sleep_timeout(), kSleepNever) << "when its object is created";
  frames(1);
  // 0.5625 is 9 / 16, the width of a portrait view divided by its height.
  EXPECT_FLOAT_EQ(cam.aspect, 0.5625f);
}

TEST_F(RenderDistance, TheFrustumErrorLoadsAutumnOnceAndNothingElseDoes) {
  std::vector<std::string> built;
  world().scenes().set_build_hook([&](const std::string& scene, const auto&) { built.push_back(scene); });
  // The request counts whether Autumn was built or failed to load, so the test does not depend on
  // that scene being loadable.
  auto autumn_asked = [&] {
    if (!built.empty() && built.back() == "Autumn") return true;
    return world().scenes().last_error().find("Autumn") != std::string::npos;
  };
  SceneObject& o = world().create_object("Log");
  auto& script = o.add_component<ApplicationLogScript>();
  // Three near misses: the right text as a warning, an error with a small first letter, and the
  // right text as an exception. The match needs the error type and the exact case.
  log_warning("Screen position out of view frustum");
  log_error("screen position out of view frustum");
  log_message(LogType::Exception, "Screen position out of view frustum");
  frames(1);
  EXPECT_FALSE(script.loaded());
  EXPECT_FALSE(autumn_asked());
  // The phrase sits in the middle of the message, so it is searched for and not compared with the
  // whole text.
  log_error("Camera: Screen position out of view frustum (x 12, y 4)");
  EXPECT_TRUE(script.loaded());
  frames(1);
  EXPECT_TRUE(autumn_asked());
}

TEST_F(RenderDistance, ADisabledLogScriptHearsNothing) {
  SceneObject& o = world().create_object("Log");
  auto& script = o.add_component<ApplicationLogScript>();
  script.set_enabled(false);
  log_error("Screen position out of view frustum");
  EXPECT_FALSE(script.loaded());
}

}  // namespace
