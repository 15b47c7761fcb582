/*
 * Drives a test world frame by frame and checks the order of lifecycle callbacks: small probe
 * components write into one shared list, which is compared with the expected one. Tests often
 * build objects, run a frame to get start out of the way, clear the list, then act and compare.
 * Others cover deferred destruction, lookups, transforms and the scaling of game time.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/component.h"
#include "support/harness.h"

using namespace engine;

namespace {

// One list for all components, so the order across objects shows and not just the order within
// one. It outlives the fixture, so SetUp has to empty it.
std::vector<std::string> calls;

/// Records every lifecycle callback as "name.callback".
class Recorder : public Component {
 public:
  std::string label;
  void awake() override { calls.push_back(label + ".awake"); }
  void on_enable() override { calls.push_back(label + ".on_enable"); }
  void start() override { calls.push_back(label + ".start"); }
  void update() override { calls.push_back(label + ".update"); }
  void fixed_update() override { calls.push_back(label + ".fixed_update"); }
  void late_update() override { calls.push_back(label + ".late_update"); }
  void on_disable() override { calls.push_back(label + ".on_disable"); }
  void on_destroy() override { calls.push_back(label + ".on_destroy"); }
};

// The label is set only after add_component returns. On an active object awake and on_enable have
// run by then and were recorded with an empty label, so tests that compare names clear the list
// after adding.
Recorder& add(SceneObject& o, const std::string& label) {
  auto& r = o.add_component<Recorder>();
  r.label = label;
  return r;
}

class Lifecycle : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    calls.clear();
  }
};

TEST_F(Lifecycle, ActivationWalksParentFirstAwakeThenEnablePerComponent) {
  // The inactive parent holds back callbacks for the whole subtree, although child itself is
  // created active.
  SceneObject& parent = world().create_object("parent", nullptr, false);
  SceneObject& child = world().create_object("child", &parent);
  add(parent, "p1");
  auto& p2 = add(parent, "p2");
  p2.set_enabled(false);
  add(child, "c");
  EXPECT_TRUE(calls.empty()) << "an inactive object gets no callbacks";

  parent.set_active(true);
  // A disabled component still gets its awake; only on_enable is withheld, as p2 shows. Both
  // components of the parent come before the child's.
  EXPECT_EQ(calls, (std::vector<std::string>{"p1.awake", "p1.on_enable", "p2.awake", "c.awake", "c.on_enable"}));

  calls.clear();
  parent.set_active(false);
  // p2 was never enabled, so it gets no on_disable either.
  EXPECT_EQ(calls, (std::vector<std::string>{"p1.on_disable", "c.on_disable"}));

  calls.clear();
  parent.set_active(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"p1.on_enable", "c.on_enable"})) << "awake runs only once";
  // Switching the parent leaves the child's own flag alone, which is why the child came back with
  // it.
  EXPECT_FALSE(child.active_self() == false);
}

TEST_F(Lifecycle, FrameOrderAndStartJustBeforeFirstUpdate) {
  SceneObject& o = world().create_object("o");
  add(o, "a");
  calls.clear();
  world().frame(0.02);  // exactly one fixed step
  // start precedes the first fixed_update too, not just the first update.
  EXPECT_EQ(calls, (std::vector<std::string>{"a.start", "a.fixed_update", "a.update", "a.late_update"}));
  calls.clear();
  world().frame(0.01);  // not enough for a fixed step
  EXPECT_EQ(calls, (std::vector<std::string>{"a.update", "a.late_update"}));
}

TEST_F(Lifecycle, EnablingLaterStartsOnNextFrameAndDisabledComponentNeverStarts) {
  SceneObject& o = world().create_object("o");
  auto& a = add(o, "a");
  // Disabled before any frame has run, so start is still owed; the idle frames must not use it up.
  a.set_enabled(false);
  calls.clear();
  frames(3);
  EXPECT_TRUE(calls.empty());
  a.set_enabled(true);
  // on_enable comes from within set_enabled, while start waits for the next frame.
  EXPECT_EQ(calls, (std::vector<std::string>{"a.on_enable"}));
  calls.clear();
  world().frame(0.001);
  EXPECT_EQ(calls, (std::vector<std::string>{"a.start", "a.update", "a.late_update"}));
}

/// Switches another object off in its update; the other must get no update that frame.
class Switcher : public Component {
 public:
  // Left empty for the first frame, so that both objects get through their start undisturbed.
  Ref<SceneObject> victim;
  void update() override {
    calls.push_back("switcher.update");
    if (victim) victim->set_active(false);
  }
};

TEST_F(Lifecycle, ObjectSwitchedOffMidWalkGetsNoFurtherCallback) {
  SceneObject& a = world().create_object("a");
  SceneObject& b = world().create_object("b");
  auto& switcher = a.add_component<Switcher>();
  add(b, "b");
  world().frame(0.001);
  switcher.victim = &b;
  calls.clear();
  // a was made first and updates first. The switch calls b.on_disable at once, from inside the
  // walk, and b then gets neither update nor late_update in this frame.
  world().frame(0.001);
  b.set_active(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"switcher.update", "b.on_disable", "b.on_enable"}));
}

TEST_F(Lifecycle, DestroyIsDeferredToEndOfFrameAndEmptiesRefs) {
  SceneObject& parent = world().create_object("parent");
  SceneObject& child = world().create_object("child", &parent);
  add(parent, "p");
  auto& c = add(child, "c");
  // One Ref to an object and one to a component of its child: destroying the parent must empty
  // both.
  Ref<SceneObject> parent_ref = &parent;
  Ref<Recorder> child_ref = &c;
  frames(1);
  calls.clear();

  world().destroy(parent);
  EXPECT_TRUE(parent_ref) << "still there until the end of the frame";
  // The flag is set at once although the object lives on, so during this frame a filled Ref does
  // not mean that its object will stay.
  EXPECT_TRUE(parent.destroyed());
  world().frame(0.001);
  // The plain references parent, child and c must not be used from here on; only the Refs can tell
  // that their targets are gone.
  EXPECT_FALSE(parent_ref);
  EXPECT_FALSE(child_ref);
  // Updates still ran in the frame of the destroy; then disable, then destroy children first.
  EXPECT_EQ(calls, (std::vector<std::string>{"p.update", "c.update", "p.late_update", "c.late_update",
                                             "p.on_disable", "c.on_disable", "c.on_destroy", "p.on_destroy"}));
  EXPECT_EQ(world().find("parent"), nullptr);
}

/// Runs an action from its on_destroy.
class OnDestroy : public Component {
 public:
  // Runs while the owning object is being torn down, so it can change the object's components and
  // children in mid-destroy. It may be left empty.
  std::function<void(OnDestroy&)> action;
  void on_destroy() override {
    if (action) action(*this);
  }
};

// Each row makes on_destroy attach something to an object that is already going. One frame later
// the returned objects must be gone, the count of on_destroy calls must match, and the world must
// list no object still marked as destroyed.
TEST_F(Lifecycle, WhatOnDestroyAddsToADyingObjectGoesWithIt) {
  struct Case {
    const char* what;
    // Called from on_destroy of a component on `dying`, which has the children `first` and `second`
    // (the component sits on `second` when `on_child` is set); returns the objects that must go too.
    std::function<std::vector<SceneObject*>(World&, SceneObject& dying, SceneObject& first, SceneObject& outside)> act;
    int on_destroys;  // recorded on_destroy calls
    // Moves the hook to `second`, whose on_destroy runs after `first` is finished, so `first` can
    // serve as a parent that is already done.
    bool on_child = false;
  };
  const Case cases[] = {
      {"components on the same object",
       [](World&, SceneObject& dying, SceneObject&, SceneObject&) {
         // The hook component records nothing itself, so these twenty account for the whole
         // expected count of 20.
         for (int i = 0; i < 20; ++i) add(dying, "added" + std::to_string(i));  // the list reallocates
         return std::vector<SceneObject*>{};
       },
       20},
      {"a child of the dying object",
       [](World& w, SceneObject& dying, SceneObject&, SceneObject&) {
         SceneObject& late = w.create_object("late", &dying);
         add(late, "late");
         return std::vector<SceneObject*>{&late};
       },
       1},
      {"a child of a child whose destroy is over",
       [](World& w, SceneObject&, SceneObject& first, SceneObject&) {
         // `late` is destroyed as it is made; a component added after that gets no callbacks.
         SceneObject& late = w.create_object("late", &first);
         add(late, "late");
         return std::vector<SceneObject*>{&late};
       },
       0, true},
      {"a live object moved under the dying one",
       [](World&, SceneObject& dying, SceneObject&, SceneObject& outside) {
         // `outside` got a Recorder during the setup of the row, hence the one expected
         // on_destroy.
         outside.transform().set_parent(&dying);
         return std::vector<SceneObject*>{&outside};
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneObject& dying = world().create_object("dying");
    SceneObject& first = world().create_object("first", &dying);
    SceneObject& second = world().create_object("second", &dying);
    SceneObject& outside = world().create_object("outside");
    add(outside, "outside");
    // Holds Refs and not pointers, because the entries are looked at after their objects are gone.
    std::vector<Ref<SceneObject>> must_go;
    auto& hook = (c.on_child ? second : dying).add_component<OnDestroy>();
    // The locals are captured by reference, which holds because the hook fires in the frame run
    // after destroy, inside this same iteration.
    hook.action = [&, act = c.act](OnDestroy&) {
      for (SceneObject* o : act(world(), dying, first, outside)) must_go.emplace_back(o);
    };
    frames(1);
    calls.clear();
    world().destroy(dying);
    frames(1);
    for (const auto& o : must_go) EXPECT_FALSE(o) << "destroyed with the dying object";
    int destroyed = 0;
    // Counts by suffix, since on_disable and other callbacks may be in the list as well.
    for (const std::string& call : calls) destroyed += call.ends_with(".on_destroy") ? 1 : 0;
    EXPECT_EQ(destroyed, c.on_destroys) << testing::PrintToString(calls);
    for (const auto& o : world().objects()) EXPECT_FALSE(o->destroyed()) << o->name() << " is left half-destroyed";
    // `outside` survives every row but the last, so it is removed here to give the next row a
    // world with just one object of that name.
    if (SceneObject* left = world().find("outside")) world().destroy(*left);
    frames(1);
  }
}

TEST_F(Lifecycle, DestroyingAComponentLeavesTheObject) {
  SceneObject& o = world().create_object("o");
  auto& a = add(o, "a");
  Ref<Recorder> ref = &a;
  // Deferred like the destroy of an object: the Ref is checked only after a frame has passed.
  world().destroy(a);
  world().frame(0.01);
  EXPECT_FALSE(ref);
  EXPECT_EQ(o.get_component<Recorder>(), nullptr);
  EXPECT_EQ(world().find("o"), &o);
}

// Tools tell frames in which something happened by the count of lifecycle changes: every way of
// making, switching or destroying an object or a component moves it; a plain frame does not.
TEST_F(Lifecycle, EveryMadeSwitchedOrDestroyedThingIsALifecycleChange) {
  SceneObject& o = world().create_object("o");
  // A pointer and not a reference, because the "component added" row redirects it to the new
  // component.
  Recorder* r = &add(o, "r");
  frames(1);
  // The rows build on each other and must keep their order: the added component is switched off,
  // switched on and then destroyed, and its object goes last.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a frame", [] {}},
      {"object made", [&] { world().create_object("made"); }},
      {"component added", [&] { r = &add(o, "added"); }},
      {"component switched off", [&] { r->set_enabled(false); }},
      {"component switched on", [&] { r->set_enabled(true); }},
      {"object switched off", [&] { o.set_active(false); }},
      {"object switched on", [&] { o.set_active(true); }},
      {"component destroyed", [&] { world().destroy(*r); }},
      {"object destroyed", [&] { world().destroy(o); }},
  };
  for (const auto& [what, act] : cases) {
    std::uint64_t before = world().lifecycle_changes();
    act();
    // Run in each row, so that deferred destroys are carried out before the count is read and the
    // plain frame row measures exactly this call.
    frames(1);
    EXPECT_EQ(world().lifecycle_changes() != before, what != "a frame") << what;
  }
}

TEST_F(Lifecycle, FindsByTypeTagNameAndChildPath) {
  SceneObject& root = world().create_object("root");
  SceneObject& level = world().create_object("Level", &root);
  SceneObject& spawn = world().create_object("Spawn", &level);
  // Inactive from the start, so the searches by name and by type must pass over it until it is
  // switched on.
  SceneObject& hidden = world().create_object("Hidden", nullptr, false);
  spawn.set_tag("Player");
  hidden.set_tag("Player");
  add(hidden, "h");
  EXPECT_EQ(root.find_child("Level/Spawn"), &spawn);
  // A path that fails at its last step gives null, not the deepest object reached.
  EXPECT_EQ(root.find_child("Level/Nope"), nullptr);
  EXPECT_EQ(world().find_with_tag("Player"), &spawn);
  EXPECT_EQ(world().find("Hidden"), nullptr) << "only active objects are found by name";
  EXPECT_EQ(world().find_object_of_type<Recorder>(), nullptr);
  hidden.set_active(true);
  EXPECT_NE(world().find_object_of_type<Recorder>(), nullptr);
}

TEST_F(Lifecycle, TransformsComposeThroughParents) {
  SceneObject& parent = world().create_object("parent");
  SceneObject& child = world().create_object("child", &parent);
  parent.transform().set_local_position(Vec3(10, 0, 0));
  // A quarter turn about y carries the child's local z onto world x, so its offset (0, 0, 1)
  // becomes (1, 0, 0) and lands at x = 10 + 1 = 11.
  parent.transform().set_local_rotation(euler_to_quat(Vec3(0, 90, 0)));
  child.transform().set_local_position(Vec3(0, 0, 1));
  Vec3 p = child.transform().position();
  EXPECT_NEAR(p.x, 11, 1e-5);
  EXPECT_NEAR(p.z, 0, 1e-5);
  // Takes a world position: the child ends up 5 above its parent, and a turn about y leaves that
  // height unchanged in local space.
  child.transform().set_position(Vec3(10, 5, 0));
  EXPECT_NEAR(child.transform().local_position().y, 5, 1e-5);
  EXPECT_NEAR(glm::length(child.transform().position() - Vec3(10, 5, 0)), 0, 1e-5);
  Vec3 e = quat_to_euler(euler_to_quat(Vec3(10, 20, 30)));
  EXPECT_NEAR(e.x, 10, 1e-3);
  EXPECT_NEAR(e.y, 20, 1e-3);
  EXPECT_NEAR(e.z, 30, 1e-3);
  // look_at wants a point and not a direction, hence the child's own position is added.
  child.transform().look_at(child.transform().position() + Vec3(1, 0, 0));
  EXPECT_NEAR(glm::length(child.transform().forward() - Vec3(1, 0, 0)), 0, 1e-5);
}

TEST_F(Lifecycle, TimeScaleCapsAndStopsGameTime) {
  // One frame of a whole second: game time moves by 1/3, real time by the full 1.
  world().frame(1.0);
  EXPECT_NEAR(world().time(), 1.0 / 3.0, 1e-9) << "a long frame counts at most a third of a second";
  EXPECT_NEAR(world().realtime(), 1.0, 1e-9);
  // Read after the long frame, so that its steps are not counted against the stopped ones.
  std::uint64_t steps = world().fixed_step_count();
  world().set_time_scale(0);
  frames(30);
  EXPECT_NEAR(world().time(), 1.0 / 3.0, 1e-9);
  EXPECT_EQ(world().fixed_step_count(), steps) << "no fixed steps while time stands still";
}

}  // namespace
