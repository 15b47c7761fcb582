// An asynchronous load activates its scene over several frames: awake for every object first, in
// slices, while the open scene plays on; then on_enable for all in walk order when the open scene goes;
// start before the first update. Nothing of the new scene is enabled, simulated or drawn before that.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/scene_manager.h"
#include "engine/physics/physics.h"
#include "support/harness.h"

using namespace engine;

namespace {

// Global because the scene loader creates the probes from JSON, so a test has no chance to hand
// them a list of its own.
std::vector<std::string> g_events;

/// Records its callbacks (one object of many, so only the kind and whether it is the old scene's).
class LifeProbe : public Component {
 public:
  // Set by hand on the one probe of the open scene; probes loaded from JSON keep false, which is
  // how their entries are told apart.
  bool old_scene = false;
  int updates = 0;
  void awake() override { note("awake"); }
  void on_enable() override { note("enable"); }
  void start() override { note("start"); }
  void update() override {
    // New probes note only their first update, which keeps thousands of them from flooding the
    // list. The old one notes each, to show that its scene runs on during the load.
    if (updates++ == 0 || old_scene) note("update");
  }
  void on_destroy() override { note("destroy"); }

 private:
  void note(const char* what) { g_events.push_back(std::string(old_scene ? "old " : "") + what); }
};
// Registers the type under the name that the scene texts below use for it; the body is empty as no
// field is read from JSON.
STOPLINE_COMPONENT(LifeProbe) {}

/// Destroys its own object when it wakes, as a second copy of a single-instance object does.
class SelfDestroyer : public Component {
 public:
  // Calls for the destruction from inside awake(), while the loader is still working through the
  // scene's objects.
  void awake() override { world().destroy(object()); }
};
STOPLINE_COMPONENT(SelfDestroyer) {}

/// A scene of `n` probes under a few roots, and one falling box.
std::string big_scene(int n) {
  // The box starts at height 10 with a rigid body, so any simulation before the scene is active
  // would show as a fall.
  std::string s = R"({"objects": [{"name": "Box", "position": [0, 10, 0], "components": [{"type": "RigidBody"}, {"type": "BoxCollider"}]})";
  for (int r = 0; r < 4; ++r) {
    s += R"(, {"name": "Root", "components": [{"type": "LifeProbe"}], "children": [)";
    // The children are shared out evenly by whole division: 2000 gives four roots with 500
    // children each, 2004 probes in all.
    for (int i = 0; i < n / 4; ++i) s += std::string(i ? ", " : "") + R"({"name": "P", "components": [{"type": "LifeProbe"}]})";
    s += "]}";
  }
  return s + "]}";
}

class AsyncActivation : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    g_events.clear();
    assets = data_dir / "assets";
    std::filesystem::create_directories(assets / "scenes");
    std::ofstream(assets / "scenes" / "Big.json") << big_scene(2000);
    restart_world();
    SceneObject& old = world().create_object("Old");
    old.add_component<LifeProbe>().old_scene = true;
    frames(1);
    // The old probe has woken and started by now; clearing the list leaves only what happens
    // during the load.
    g_events.clear();
  }
  // Gives the index of the first match, or the list's size if there is none, which places a
  // missing event after all others in the comparisons.
  std::size_t first(const std::string& what) const {
    return static_cast<std::size_t>(std::find(g_events.begin(), g_events.end(), what) - g_events.begin());
  }
  std::size_t last(const std::string& what) const {
    auto it = std::find(g_events.rbegin(), g_events.rend(), what);
    // Turns the reverse iterator into a forward index: for a match at index 3 of 5 entries, rend()
    // - it is 4, less one is 3. A missing event gives the size here too.
    return it == g_events.rend() ? g_events.size() : static_cast<std::size_t>(g_events.rend() - it - 1);
  }
};

TEST_F(AsyncActivation, AwakeOfAllInSlicesThenEnableThenStartWhileTheOpenSceneRunsOn) {
  auto op = world().scenes().load_scene_async("Big");
  std::vector<float> progress;
  std::vector<float> box_heights;
  int waking_frames = 0;
  // The cap of 200 frames makes a load that never finishes fail the test instead of hanging it.
  while (!op->is_done() && progress.size() < 200) {
    frames(1);
    progress.push_back(op->progress());
    if (SceneObject* box = world().find("Box")) box_heights.push_back(box->transform().position().y);
    // Progress between 0.8 and 1 is the stretch in which the objects wake, so counting its frames
    // shows that the work is spread out.
    if (op->progress() > 0.8f && op->progress() < 1) ++waking_frames;
  }
  ASSERT_TRUE(op->is_done());
  ASSERT_FALSE(op->failed());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << "progress never falls back";
  EXPECT_EQ(progress.back(), 1.0f);
  EXPECT_GE(waking_frames, 3) << "the objects wake over several frames";
  for (float y : box_heights) EXPECT_EQ(y, 10.0f) << "nothing is simulated before the scene is active";

  frames(3);
  EXPECT_LT(world().find("Box")->transform().position().y, 10.0f) << "then it is";
  EXPECT_LT(last("awake"), first("enable")) << "every awake comes before the first on_enable";
  // The old updates lie on both sides of the first awake but end before the first enable, so the
  // two scenes overlap while waking and never while enabled.
  EXPECT_LT(first("old update"), first("awake"));
  EXPECT_GT(last("old update"), first("awake")) << "the open scene runs on while the new one wakes";
  EXPECT_LT(last("old update"), first("enable"));
  EXPECT_GT(first("old destroy"), last("awake"));
  EXPECT_LT(first("old destroy"), first("enable")) << "the open scene goes before the new one is enabled";
  EXPECT_GT(first("start"), last("enable")) << "starts come after every on_enable";
  EXPECT_GT(first("update"), last("start"));
  // Four roots and 2000 children, each enabled exactly once.
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "enable"), 2004);
}

TEST_F(AsyncActivation, AStagedObjectDestroyedWhileItsSceneWakesIsLeftOut) {
  auto op = world().scenes().load_scene_async("Big");
  while (op->progress() <= 0.8f) frames(1);
  SceneObject* root = world().find("Root");
  ASSERT_NE(root, nullptr);
  // Being staged means the object can be found but its scene is not active yet, which is the state
  // this test wants to destroy it in.
  ASSERT_TRUE(root->staged());
  world().destroy(*root);
  for (int i = 0; i < 50 && !op->is_done(); ++i) frames(1);
  ASSERT_TRUE(op->is_done());
  // Three of the four roots remain with 500 children each: 3 * 501 = 1503. The destroyed root
  // takes its whole subtree out of the enable walk.
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "enable"), 1503) << "the other three roots and their probes";
  EXPECT_NE(world().find("Box"), nullptr);
}

TEST_F(AsyncActivation, ALoadAskedForWhileAnotherWakesDropsItsObjects) {
  auto op = world().scenes().load_scene_async("Big");
  while (op->progress() <= 0.8f) frames(1);
  ASSERT_FALSE(op->is_done());
  ASSERT_TRUE(world().scenes().load_text("Small", R"({"objects": [{"name": "Small"}]})", "Small.json"));
  // Checked before another frame runs: the new load drops the pending one at once, and a caller
  // that polls the operation must look at failed(), since is_done() stays false.
  EXPECT_TRUE(op->failed()) << "the replaced load reads as failed";
  EXPECT_FALSE(op->is_done());
  frames(2);
  EXPECT_EQ(world().scenes().active_scene_name(), "Small");
  EXPECT_EQ(world().find("Box"), nullptr);
  EXPECT_EQ(world().find("Root"), nullptr);
  // The small scene has no probe, so any enable here could only come from the dropped scene.
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "enable"), 0) << "the dropped scene was never enabled";
  EXPECT_GT(std::count(g_events.begin(), g_events.end(), "destroy"), 0) << "what woke is destroyed";
  // Only the small scene's object remains; the half-woken scene and the old one are both gone.
  EXPECT_EQ(world().objects().size(), 1u);
}

// The object is doomed from within its own awake(), with another probe beside it and one on its
// child. Neither may be enabled, and the object before it in the scene must be unaffected, so the
// count is exactly 1.
TEST_F(AsyncActivation, AnObjectDestroyedWhileItsSceneWakesIsLeftOutOfTheEnableWalk) {
  std::ofstream(assets / "scenes" / "Doomed.json")
      << R"({"objects": [{"name": "Keep", "components": [{"type": "LifeProbe"}]},
                         {"name": "Doomed", "components": [{"type": "SelfDestroyer"}, {"type": "LifeProbe"}],
                          "children": [{"name": "Child", "components": [{"type": "LifeProbe"}]}]}]})";
  auto op = world().scenes().load_scene_async("Doomed");
  for (int i = 0; i < 100 && !op->is_done(); ++i) frames(1);
  ASSERT_TRUE(op->is_done());
  frames(2);
  EXPECT_EQ(world().scenes().active_scene_name(), "Doomed");
  EXPECT_NE(world().find("Keep"), nullptr);
  EXPECT_EQ(world().find("Doomed"), nullptr);
  EXPECT_EQ(world().find("Child"), nullptr);
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "enable"), 1) << "only the kept object is enabled";
}

}  // namespace
