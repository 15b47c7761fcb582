/*
 * Checks the animator, material, mesh renderer and camera components through their public state,
 * with no window open. Objects are either built in code or loaded from small JSON scenes, after
 * which run_for lets game time pass so that animations move. The tests then read the result back
 * from the components the animator writes to: RectTransform, CanvasGroup and the transform's
 * scale. Whether an object is active matters throughout, since it decides when an animator wakes
 * and which camera is current.
 */
#include "engine/render/render.h"

#include "engine/ui/ui.h"
#include "support/harness.h"

using namespace engine;

namespace {

class Render : public testing_support::WorldTest {};

// A name need not be listed to be used: isDriving is unknown to the scene, reads false, and still
// holds what set_bool gives it.
TEST_F(Render, AnimatorBoolsReadFalseUntilSetAndSceneListStartsTrue) {
  ASSERT_TRUE(world().scenes().load_text("Anim", R"({"objects": [
      {"id": "bus", "name": "Bus", "components": [{"type": "Animator", "bools": ["isOpen"]}]}]})",
                                         "anim.json"));
  auto* animator = world().find("Bus")->get_component<Animator>();
  ASSERT_NE(animator, nullptr);
  EXPECT_TRUE(animator->get_bool("isOpen")) << "listed in the scene";
  EXPECT_FALSE(animator->get_bool("isDriving")) << "unknown names read false";

  struct Step {
    const char* name;
    bool value;
  };
  const Step steps[] = {{"isOpen", false}, {"isDriving", true}, {"isDriving", false}, {"isOpen", true}};
  // The steps run on one animator and build on each other, so each name is switched both ways and
  // the last isOpen step must leave isDriving as it was.
  for (const Step& s : steps) {
    animator->set_bool(s.name, s.value);
    EXPECT_EQ(animator->get_bool(s.name), s.value) << s.name;
  }
  EXPECT_FALSE(animator->get_bool("isDriving"));
}

TEST_F(Render, AnimatorSetBeforeWakeUpWinsOverTheSceneListAndEnabledMeansAnimating) {
  SceneObject& o = world().create_object("door", nullptr, false);
  auto& animator = o.add_component<Animator>();
  animator.bools = {"isOpen", "lit"};
  EXPECT_TRUE(animator.get_bool("lit")) << "the scene list reads before wake-up too";
  // The object was created inactive, so this value is set before wake-up and must survive it,
  // while "lit", which nobody sets, keeps the true that its place in the list gives.
  animator.set_bool("isOpen", false);
  animator.set_enabled(false);
  o.set_active(true);
  EXPECT_FALSE(animator.get_bool("isOpen"));
  EXPECT_TRUE(animator.get_bool("lit"));
  EXPECT_FALSE(animator.is_active_and_enabled());
  animator.set_enabled(true);  // the game starts an animation by enabling its animator
  EXPECT_TRUE(animator.is_active_and_enabled());
}

// A button's entrance as a scene writes it: enabled, it slides and fades in, then pulses for ever;
// a trigger starts the entrance again from wherever it is.
TEST_F(Render, AnimatorPlaysItsStatesFromWhereTheSceneHasTheObject) {
  ASSERT_TRUE(world().scenes().load_text("Anim", R"({"objects": [
      {"id": "b", "name": "Button", "layer": 5, "components": [
        {"type": "RectTransform", "anchored_position": [100, 50]}, {"type": "CanvasGroup", "alpha": 0},
        {"type": "Animator", "enabled": false, "entry": "SlideIn"},
        {"type": "AnimatorState", "name": "Idle", "length": 2, "next": "Idle", "times": [0, 1, 2], "scales": [1, 1.5, 1]},
        {"type": "AnimatorState", "name": "SlideIn", "length": 0.5, "next": "Idle", "trigger": "again",
         "times": [0, 0.5], "positions": [[-200, 0, 0], [0, 0, 0]], "alphas": [0, 1]}]}]})",
                                         "anim.json"));
  SceneObject& o = *world().find("Button");
  auto& rect = *o.get_component<RectTransform>();
  auto& group = *o.get_component<CanvasGroup>();
  auto& animator = *o.get_component<Animator>();
  run_for(1);
  EXPECT_EQ(rect.anchored_position, Vec2(100, 50)) << "a disabled animator leaves the scene's pose";
  EXPECT_EQ(animator.state(), nullptr);

  animator.set_enabled(true);
  ASSERT_NE(animator.state(), nullptr);
  EXPECT_EQ(animator.state()->name, "SlideIn") << "the entry state, not the first listed";
  // Position keys are offsets from the place the scene gives: 100 + (-200) = -100 across, and 50 +
  // 0 = 50 up. Enabling applies the first key without waiting for a frame.
  EXPECT_EQ(rect.anchored_position, Vec2(-100, 50)) << "its first key at once";
  EXPECT_EQ(group.alpha, 0);
  run_for(0.25);
  // The offset runs from -200 to 0 in 0.5 s, so after 0.25 s it is -100 and x is 0. At 400 units a
  // second the tolerance of 4 allows for 0.01 s of play.
  EXPECT_NEAR(rect.anchored_position.x, 0, 4) << "half way";
  EXPECT_NEAR(group.alpha, 0.5f, 0.04f);
  run_for(0.3);
  EXPECT_EQ(animator.state()->name, "Idle") << "its follower once it has run its length";
  EXPECT_EQ(rect.anchored_position, Vec2(100, 50)) << "back at the scene's place";
  EXPECT_EQ(group.alpha, 1);
  run_for(0.95);  // one second into Idle
  EXPECT_NEAR(o.transform().local_scale().x, 1.5f, 0.02f);
  EXPECT_EQ(o.transform().local_scale().z, 1) << "an interface element scales in its plane";
  // Idle is 2 s long, so 2 s more is one whole loop and brings back the 1.5 peak at its middle
  // key.
  run_for(2);
  EXPECT_EQ(animator.state()->name, "Idle") << "it loops";
  EXPECT_NEAR(o.transform().local_scale().x, 1.5f, 0.02f);

  animator.set_trigger("nothing");
  EXPECT_EQ(animator.state()->name, "Idle") << "an unknown trigger does nothing";
  // Idle has used its time on scales alone, and the scene's anchored position is still the base,
  // so the restart lands on -100 again and not on an offset added to an offset.
  animator.set_trigger("again");
  EXPECT_EQ(animator.state()->name, "SlideIn");
  EXPECT_EQ(rect.anchored_position, Vec2(-100, 50));
  // Disabling drops the current state but does not put the scene's pose back: the element stays at
  // the first key of SlideIn.
  animator.set_enabled(false);
  EXPECT_EQ(animator.state(), nullptr);
  run_for(1);
  EXPECT_EQ(rect.anchored_position, Vec2(-100, 50)) << "stopped where it was";
}

TEST_F(Render, MaterialColours) {
  Material m;
  EXPECT_EQ(m.color, Color(1)) << "white by default";
  EXPECT_EQ(m.get_color("_EmissionColor"), Color(0)) << "unset properties read transparent black";
  EXPECT_FALSE(m.has_color("_EmissionColor"));

  const Color red(1, 0, 0, 1), glow(0.2f, 0.8f, 0.1f, 1), dim(0.1f, 0.1f, 0.1f, 1);
  m.set_color("_EmissionColor", glow);
  m.set_color("_EmissionColor", dim);  // replaces, does not add
  m.set_color("_Color", red);
  EXPECT_TRUE(m.has_color("_EmissionColor"));
  EXPECT_EQ(m.get_color("_EmissionColor"), dim);
  EXPECT_EQ(m.color, red) << "_Color is the main colour";
  EXPECT_EQ(m.get_color("_Color"), red);
  EXPECT_EQ(m.emission(), dim) << "_EmissionColor is the glow";
  m.set_emission(glow);
  EXPECT_EQ(m.get_color("_EmissionColor"), glow);

  Material fresh;
  // Black is also what get_color returns for a property that was never set, so has_color is the
  // one way here to tell the two apart.
  fresh.set_emission(Color(0));
  EXPECT_TRUE(fresh.has_color("_EmissionColor")) << "a glow set to black is still set";
}

TEST_F(Render, MeshRendererSceneColourGoesToTheFirstMaterial) {
  ASSERT_TRUE(world().scenes().load_text("Mesh", R"({"objects": [
      {"id": "a", "name": "Plain", "components": [{"type": "MeshRenderer"}]},
      {"id": "b", "name": "Road", "components": [{"type": "MeshRenderer", "mesh": "plane", "color": [0.2, 0.3, 0.4, 1]}]}]})",
                                         "mesh.json"));
  auto* plain = world().find("Plain")->get_component<MeshRenderer>();
  auto* road = world().find("Road")->get_component<MeshRenderer>();
  ASSERT_TRUE(plain && road);
  ASSERT_EQ(plain->materials.size(), 1u);
  EXPECT_EQ(plain->mesh, "box");
  EXPECT_EQ(plain->material().color, Color(1));
  EXPECT_EQ(road->mesh, "plane");
  EXPECT_EQ(road->materials.size(), 1u);
  EXPECT_EQ(road->material().color, Color(0.2f, 0.3f, 0.4f, 1));
  // material() hands out the list's own first entry, not a copy, so colours set through it reach
  // the renderer.
  EXPECT_EQ(&road->material(), &road->materials[0]);

  road->materials.clear();
  EXPECT_EQ(road->material().color, Color(1)) << "an emptied list gets a fresh material back";
}

TEST_F(Render, CameraDefaultsCullDistancesAndTheCurrentCamera) {
  EXPECT_EQ(Camera::current(), nullptr);
  SceneObject& a = world().create_object("CamA");
  SceneObject& b = world().create_object("CamB", nullptr, false);
  auto& cam_a = a.add_component<Camera>();
  auto& cam_b = b.add_component<Camera>();
  EXPECT_EQ(cam_a.far_clip, 1000.0f);
  EXPECT_EQ(cam_a.field_of_view, 60.0f);

  // Only layer 8 gets a distance of its own. Layers 0 and 31 have none and fall back to far_clip,
  // 1000, and so do -1 and 32, which lie just outside the range 0..31.
  cam_a.layer_cull_distances[8] = 150;
  struct Case {
    int layer;
    float distance;
  };
  for (const Case& c : {Case{8, 150}, Case{0, 1000}, Case{31, 1000}, Case{-1, 1000}, Case{32, 1000}})
    EXPECT_EQ(cam_a.cull_distance(c.layer), c.distance) << c.layer;

  EXPECT_EQ(Camera::current(), &cam_a);
  // CamB already has its Camera component, but its object is inactive, so it becomes current only
  // once the two objects have changed places.
  a.set_active(false);
  b.set_active(true);  // the game switches cameras by switching their objects
  EXPECT_EQ(Camera::current(), &cam_b);
}

}  // namespace
