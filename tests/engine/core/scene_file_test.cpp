/*
 * Exercises the scene loader end to end: JSON text goes in through load_text, load_now or
 * load_scene_async, and the tests read back live objects, exact error strings or the number of
 * templates built for checking. The components registered here give the loader something to fill
 * and wake: Holder carries the fields, while Opener, Maker and Chooser act on scenes and templates
 * by name. Tests that write template files to disk point `assets` at a directory under data_dir
 * and call restart_world() before those files are read. Counted::made and Chooser::chosen are
 * static and outlive a world, so the tests that use them set them again for each case.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "engine/core/component.h"
#include "engine/core/scene_manager.h"
#include "engine/ui/ui.h"
#include "support/harness.h"

using namespace engine;

namespace {

enum class Mood { Calm, Busy, Late };
// The parameter only selects this overload by type; its value is ignored. Late is 2, the upper
// bound in the expected error "must be an integer from 0 to 2", so a mood appended after Late
// needs this return value moved along with it.
constexpr Mood enum_last(Mood) { return Mood::Late; }

/// A component with one field of each kind the loader reads.
class Holder : public Component {
 public:
  // Scenes give the mood as a number, so "mood": 2 reads as Mood::Late.
  Mood mood = Mood::Calm;
  // Narrower than an int so that range checks show: 128 is one past the largest int8_t, 127, and
  // has to be refused, not wrapped to -128.
  std::int8_t small = 0;
  // Holder never makes a copy of this template. Naming one here is enough to have it checked when
  // the scene loads.
  TemplateRef spawn;
  int count = 7;
  float speed = 1.5f;
  bool flag = false;
  std::string label;
  Vec3 offset = Vec3(0);
  // Written in a scene as "@id", while a component reference such as `text` below is written
  // "@id:Type".
  Ref<SceneObject> target;
  Ref<Text> text;
  // A null entry stays in the list as an empty reference, so the entries after it keep their
  // positions.
  std::vector<Ref<SceneObject>> levels;
  std::vector<int> numbers;
  // Not registered as a field. Only say() writes it, which lets a test see that a button's click
  // arrived with its argument.
  std::string last_call;
  void say(const std::string& s) { last_call = s; }
};

// The strings are the keys that scenes use, and a key not registered here fails the load as an
// unknown field. Registering say() as an operation is what lets a button's "call": "say" find it.
STOPLINE_COMPONENT(Holder) {
  t.field<&Holder::count>("count")
      .field<&Holder::speed>("speed")
      .field<&Holder::flag>("flag")
      .field<&Holder::label>("label")
      .field<&Holder::offset>("offset")
      .field<&Holder::target>("target")
      .field<&Holder::text>("text")
      .field<&Holder::levels>("levels")
      .field<&Holder::numbers>("numbers")
      .field<&Holder::mood>("mood")
      .field<&Holder::small>("small")
      .field<&Holder::spawn>("spawn")
      .operation<&Holder::say>("say");
}

/// Loads scenes three ways: by a field, by a button's argument, and by a name its code holds.
class Opener : public Component {
 public:
  std::string next;
  double hours = 1;
  // Reached from a button, whose "arg" becomes the scene name.
  void open(const std::string& scene) { world().scenes().load_scene(scene); }
};

// Scene names are declared in three ways so that the loader can collect them without running the
// component: a fixed list for names held in code, a rule on a field, and an operation whose
// argument is a scene name.
STOPLINE_COMPONENT(Opener) {
  t.loads_scenes({"Fixed"})
      .field<&Opener::next>("next", FieldRule::scene())
      .field<&Opener::hours>("hours", FieldRule::between(0, 100))
      .scene_operation<&Opener::open>("open");
}

/// Counts the copies made of it (the large part of a template, as a level's mode is).
class Counted : public Component {
 public:
  // Static, so the count carries over from one world to the next; a test sets it to 0 before the
  // load it measures.
  static inline int made = 0;
  // Counts constructions, including those of copies built only to check a template, so a needless
  // second build shows up as 2.
  Counted() { ++made; }
};

// The type has no fields, and the cast keeps the unused `t` from raising a warning.
STOPLINE_COMPONENT(Counted) { (void)t; }

/// Makes a copy of its template as it wakes, as a level makes its mode.
class Maker : public Component {
 public:
  TemplateRef spawn;
  // Runs as the scene wakes, so the template has to be usable by then. The tests rely on this call
  // taking the copy that a check already built, when there is one.
  void awake() override { world().instantiate(spawn.name, Vec3(0), Quat(1, 0, 0, 0)); }
};

STOPLINE_COMPONENT(Maker) { t.field<&Maker::spawn>("spawn"); }

// The references point forwards as well as back: Root's Holder names "@lvl1" and "@label:Text"
// before those children appear in the text, and the button names its ancestor "@root". They can
// therefore be resolved only once the ids of the whole scene are known.
const char* kScene = R"({
  "objects": [
    {"id": "root", "name": "Root", "tag": "Player", "layer": 3, "position": [1, 2, 3],
     "components": [{"type": "Holder", "count": 4, "speed": 2, "flag": true, "label": "hi",
                     "offset": [0, 1, 0], "target": "@lvl1", "text": "@label:Text",
                     "levels": ["@lvl1", null, "@lvl2"], "numbers": [1, 2], "mood": 2, "small": -5}],
     "children": [
       {"id": "lvl1", "name": "Level1", "active": false},
       {"id": "lvl2", "name": "Level2"},
       {"id": "label", "name": "Label", "components": [{"type": "Text", "text": "0"}]},
       {"id": "button", "name": "Button", "components": [{"type": "Button",
          "on_click": [{"target": "@root", "component": "Holder", "call": "say", "arg": "clicked"}]}]}
     ]}
  ]
})";

class SceneFiles : public testing_support::WorldTest {};

// Loads kScene once and compares what arrives in the live objects with the JSON, field by field,
// then clicks the button to prove that its binding was connected too.
TEST_F(SceneFiles, ReadsEveryFieldKindReferencesAndBindings) {
  ASSERT_TRUE(world().scenes().load_text("t", kScene, "t.json")) << world().scenes().last_error();
  SceneObject* root = world().find("Root");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->tag(), "Player");
  EXPECT_EQ(root->layer(), 3);
  EXPECT_EQ(root->transform().position(), Vec3(1, 2, 3));
  auto* h = root->get_component<Holder>();
  EXPECT_EQ(h->count, 4);
  EXPECT_EQ(h->speed, 2.0f);
  EXPECT_TRUE(h->flag);
  EXPECT_EQ(h->label, "hi");
  EXPECT_EQ(h->offset, Vec3(0, 1, 0));
  EXPECT_EQ(h->target->name(), "Level1");
  EXPECT_EQ(h->text->text, "0");
  // Stops the test here if the size is wrong, because the next lines index into the list.
  ASSERT_EQ(h->levels.size(), 3u);
  EXPECT_FALSE(h->levels[1]);
  EXPECT_EQ(h->levels[2]->name(), "Level2");
  EXPECT_EQ(h->numbers, (std::vector<int>{1, 2}));
  EXPECT_EQ(h->mood, Mood::Late);
  EXPECT_EQ(h->small, -5);
  // Level1 is inactive in the scene, yet the reference to it was resolved: being inactive does not
  // hide an object from "@id".
  EXPECT_FALSE(h->target->active_in_hierarchy());
  // The scene's name is the first argument of load_text; "t.json" only labels error messages.
  EXPECT_EQ(world().scenes().active_scene_name(), "t");
  // The click goes through the binding's target, component and operation names to Holder::say with
  // "clicked" as its argument.
  root->find_child("Button")->get_component<Button>()->click();
  EXPECT_EQ(h->last_call, "clicked");
}

// Runs each faulty text against a world that already holds a good scene, and checks the exact
// message as well as that the good scene is untouched. The place of a fault is written as a JSON
// Pointer: array positions count from 0, and inside a key "~" becomes "~0" and "/" becomes "~1",
// so the key "a/b~" reads "a~1b~0".
TEST_F(SceneFiles, ErrorsNameTheFileAndPointerAndLoadNothing) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Many of the values sit just past a limit. 3.5e38 is above the largest float, about 3.4e38;
  // 18446744073709551615 is 2^64 - 1; 4294967296 is 2^32, which would turn into 0 if cut to 32
  // bits. In the case with "levels": ["@a", "@lvl2"], the first reference resolves although "a" is
  // declared later, so the error points at /levels/1 and not /levels/0.
  const Case cases[] = {
      {R"({"objects": [{"components": [{"type": "Nope"}]}]})",
       "bad.json: /objects/0/components/0/type: unknown component type \"Nope\""},
      {R"({"objects": [{"components": [{"type": "Holder", "levels": ["@a", "@lvl2"]}]}, {"id": "a"}]})",
       "bad.json: /objects/0/components/0/levels/1: no object \"@lvl2\""},
      {R"({"objects": [{"components": [{"type": "Holder", "count": "x"}]}]})",
       "bad.json: /objects/0/components/0/count: must be an integer"},
      {R"({"objects": [{"components": [{"type": "Holder", "colour": 1}]}]})",
       "bad.json: /objects/0/components/0/colour: unknown field \"colour\" of Holder"},
      {R"({"objects": [{"id": "a"}, {"components": [{"type": "Holder", "text": "@a:Text"}]}]})",
       "bad.json: /objects/1/components/0/text: no component \"@a:Text\""},
      {R"({"objects": [{"template": "NoSuchTemplate"}]})", "bad.json: /objects/0/template: no template \"NoSuchTemplate\""},
      {R"({"objects": [{"nmae": "typo"}]})", "bad.json: /objects/0/nmae: unknown key \"nmae\""},
      // Keys of the other kind of description (the first in the object's order is named).
      {R"({"objects": [{"name": "x", "overrides": []}]})", "bad.json: /objects/0/overrides: unknown key \"overrides\""},
      {R"({"objects": [{"template": "NoSuchTemplate", "children": [], "zz": 1}]})",
       "bad.json: /objects/0/children: unknown key \"children\""},
      {R"({"objects": [{"template": "NoSuchTemplate", "aa": 1, "components": []}]})",
       "bad.json: /objects/0/aa: unknown key \"aa\""},
      {R"({"objects": [{"id": "a"}, {"id": "a"}]})", "bad.json: /objects/1/id: duplicate id \"a\""},
      {R"({"objects": [{"components": [{"type": "Holder", "a/b~": 1}]}]})",
       "bad.json: /objects/0/components/0/a~1b~0: unknown field \"a/b~\" of Holder"},
      {R"({"objects": [{"id": "a", "components": [{"type": "Holder"}]}, {"children": [{"components": [{"type": "Button", "on_click": [
          {"target": "@a", "component": "Holder", "call": "say", "arg": "hi"}, {"target": "@b", "component": "Holder", "call": "say"}]}]}]}]})",
       "bad.json: /objects/1/children/0/components/0/on_click/1/target: no object \"@b\""},
      // Faults of the JSON itself.
      {R"({"objects": [{"position": [1e999, 0, 0]}]})",
       "bad.json: /objects/0/position/0: number overflow parsing '1e999'"},
      {R"({"objects": [{"name": "a", "tag": "b", "name": "c"}]})", "bad.json: /objects/0/name: duplicate key \"name\""},
      {R"({"objects": [{"components": [{"type": "Holder", "~/": 1, "~/": 2}]}]})",
       "bad.json: /objects/0/components/0/~0~1: duplicate key \"~/\""},
      // Values a field cannot hold.
      {R"({"objects": [{"components": [{"type": "Holder", "speed": 1e300}]}]})",
       "bad.json: /objects/0/components/0/speed: must be a number"},
      {R"({"objects": [{"position": [0, 3.5e38, 0]}]})", "bad.json: /objects/0/position: must be an array of 3 numbers"},
      {R"({"objects": [{"rotation": [0, 0, 0, 0]}]})", "bad.json: /objects/0/rotation: must be a quaternion [x, y, z, w]"},
      {R"({"objects": [{"components": [{"type": "Holder", "mood": 3}]}]})",
       "bad.json: /objects/0/components/0/mood: must be an integer from 0 to 2"},
      {R"({"objects": [{"components": [{"type": "Holder", "mood": -1}]}]})",
       "bad.json: /objects/0/components/0/mood: must be an integer from 0 to 2"},
      {R"({"objects": [{"components": [{"type": "Holder", "small": 128}]}]})",
       "bad.json: /objects/0/components/0/small: must be an integer"},
      {R"({"objects": [{"components": [{"type": "Holder", "count": 18446744073709551615}]}]})",
       "bad.json: /objects/0/components/0/count: must be an integer"},
      {R"({"objects": [{"components": [{"type": "Holder", "numbers": [1, 4294967296]}]}]})",
       "bad.json: /objects/0/components/0/numbers: must be an array of integers"},
  };
  // Has to come before the loop: "Kept" is the object by which each failed load is shown to have
  // replaced nothing.
  ASSERT_TRUE(world().scenes().load_text("good", R"({"objects": [{"name": "Kept"}]})", "good.json"));
  for (const Case& c : cases) {
    EXPECT_FALSE(world().scenes().load_text("bad", c.json, "bad.json")) << c.json;
    EXPECT_EQ(world().scenes().last_error(), c.error);
    EXPECT_NE(world().find("Kept"), nullptr) << "the open scene stays";
    // The count catches what find("Kept") cannot: objects of the bad scene that were built before
    // the fault was met and then left behind.
    EXPECT_EQ(world().objects().size(), 1u) << "nothing of a bad scene is left: " << c.json;
  }
  // Text that stops in mid-array. Only the start of the message is compared, since rfind with
  // position 0 can match nowhere but at the front; the parser's own wording is left open.
  EXPECT_FALSE(world().scenes().load_text("bad", "{\"objects\": [", "bad.json"));
  EXPECT_EQ(world().scenes().last_error().rfind("bad.json: ", 0), 0u);
}

// These values have the right JSON type but lie outside what the component accepts, so the refusal
// comes from the field's rule and the message states the allowed range.
TEST_F(SceneFiles, ValuesThatWouldBreakAComponentAreRefusedWithTheirPointer) {
  struct Case {
    const char* json;
    const char* error;  // after "bad.json: /objects/0/"
  };
  // The wording tells open bounds from closed ones: a mass must be above 0, so 0 itself is
  // refused, while a height runs from 0. The size 3e38 fits in a float and is refused only by the
  // limit of 100000. Likewise -1e300 fits the double `hours`, so the range from 0 to 100 is what
  // stops it.
  const Case cases[] = {
      {R"({"objects": [{"components": [{"type": "RigidBody", "mass": 0}]}]})", "components/0/mass: must be a number above 0 and at most 1000000"},
      {R"({"objects": [{"components": [{"type": "RigidBody", "mass": -1}]}]})", "components/0/mass: must be a number above 0 and at most 1000000"},
      {R"({"objects": [{"components": [{"type": "RigidBody", "drag": -0.5}]}]})", "components/0/drag: must be a number of 0 or more"},
      {R"({"objects": [{"components": [{"type": "BoxCollider", "size": [1, -2, 1]}]}]})",
       "components/0/size: must be an array of 3 numbers above 0 and at most 100000"},
      {R"({"objects": [{"components": [{"type": "BoxCollider", "size": [3e38, 1, 1]}]}]})",
       "components/0/size: must be an array of 3 numbers above 0 and at most 100000"},
      {R"({"objects": [{"components": [{"type": "SphereCollider", "radius": 0}]}]})",
       "components/0/radius: must be a number above 0 and at most 100000"},
      {R"({"objects": [{"components": [{"type": "CapsuleCollider", "height": -1}]}]})",
       "components/0/height: must be a number from 0 to 100000"},
      {R"({"objects": [{"scale": [1, 0, 1]}]})", "scale: must be an array of 3 numbers other than 0"},
      {R"({"objects": [{"components": [{"type": "Opener", "hours": -1e300}]}]})", "components/0/hours: must be a number from 0 to 100"},
      {R"({"objects": [{"components": [{"type": "ChestByTime", "timeInHours": -1e300}]}]})",
       "components/0/timeInHours: must be a number from 0 to 87600"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(world().scenes().load_text("bad", c.json, "bad.json")) << c.json;
    EXPECT_EQ(world().scenes().last_error(), std::string("bad.json: /objects/0/") + c.error);
  }
  // The counterpart to the refusals: a scale of -1 loads because the rule excludes only 0, and a
  // mass of 1500 is well within the limit of 1000000.
  EXPECT_TRUE(world().scenes().load_text("good", R"({"objects": [{"scale": [-1, 1, 1], "components": [
      {"type": "RigidBody", "mass": 1500}, {"type": "BoxCollider", "size": [2, 3, 10]}]}]})", "good.json"))
      << world().scenes().last_error();
}

// Collects the names a scene may load later, each with the file and pointer where it stands.
// "Nowhere" does not exist and the load still succeeds, so a missing scene is something for the
// caller to find in the list, not a load error.
TEST_F(SceneFiles, TheScenesASceneNamesToLoadAreCollectedWithWhereTheyAreNamed) {
  std::vector<NamedScene> named;
  // Collecting has to be switched on before the load, because the list is filled while the scene
  // is read.
  world().scenes().collect_named_scenes(&named);
  ASSERT_TRUE(world().scenes().load_text("s", R"({"objects": [
      {"id": "o", "components": [{"type": "Opener", "next": "Menu"}]},
      {"components": [{"type": "Button", "on_click": [{"target": "@o", "component": "Opener", "call": "open", "arg": "Nowhere"}]}]}]})",
                                         "s.json"))
      << world().scenes().last_error();
  // Ends the collecting while `named` still exists; the loader was given a pointer to this local
  // list.
  world().scenes().collect_named_scenes(nullptr);
  ASSERT_EQ(named.size(), 3u);
  // A name from loads_scenes has no field of its own to point at, so it is reported at the
  // component's "type".
  EXPECT_EQ(named[0].where + " " + named[0].name, "s.json: /objects/0/components/0/type Fixed");
  EXPECT_EQ(named[1].where + " " + named[1].name, "s.json: /objects/0/components/0/next Menu");
  EXPECT_EQ(named[2].where + " " + named[2].name, "s.json: /objects/1/components/0/on_click/0/arg Nowhere");
  EXPECT_TRUE(world().scenes().scene_exists("Menu"));
  EXPECT_FALSE(world().scenes().scene_exists("Nowhere"));
  // A name that climbs out of the scene directory does not count as a scene, even though its last
  // part, "Menu", is one.
  EXPECT_FALSE(world().scenes().scene_exists("../Menu"));
}

// An error is reported against the text that holds the mistake: the template's file, with a
// pointer starting at the template's root, for a fault inside it, and the scene's file for a fault
// in its overrides.
TEST_F(SceneFiles, ErrorsInsideTemplatesNameTheTemplateFile) {
  // Adding this template succeeds although it uses an unknown type; the type is looked up only
  // when the template is built or checked.
  ASSERT_TRUE(world().scenes().add_template("Inner", R"({"children": [{"components": [{"type": "Nope"}]}]})"));
  ASSERT_TRUE(world().scenes().add_template("Thing", R"({"name": "Thing", "components": [{"type": "Holder"}]})"));
  struct Case {
    const char* json;
    // A std::string because the first case is put together at run time from template_file(); a
    // pointer into that temporary would dangle.
    std::string error;
  };
  const Case cases[] = {
      {R"({"objects": [{"template": "Inner"}]})",
       world().scenes().template_file("Inner") + ": /children/0/components/0/type: unknown component type \"Nope\""},
      {R"({"objects": [{"template": "Thing", "overrides": [{"type": "Holder", "feilds": {}}]}]})",
       "bad.json: /objects/0/overrides/0/feilds: unknown key \"feilds\""},
      {R"({"objects": [{"template": "Thing", "overrides": [{"child": "None", "type": "Holder"}]}]})",
       "bad.json: /objects/0/overrides/0/child: no child \"None\""},
      {R"({"objects": [{"template": "Thing", "overrides": [{"type": "Holder", "fields": {"count": "x"}}]}]})",
       "bad.json: /objects/0/overrides/0/fields/count: must be an integer"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(world().scenes().load_text("bad", c.json, "bad.json")) << c.json;
    EXPECT_EQ(world().scenes().last_error(), c.error);
  }
}

// Covers both ways to make a template: placed in a scene with overrides, and instantiated from
// code. References are looked up where they are written: "@inner" in the template finds the
// template's own child, while "@lbl:Text" in an override finds an object of the scene.
TEST_F(SceneFiles, TemplatesInstantiateWithOverridesAndWakeAtOnce) {
  ASSERT_TRUE(world().scenes().add_template("Thing", R"({"name": "Thing", "components": [{"type": "Holder",
      "target": "@inner"}], "children": [{"id": "inner", "name": "Inner", "components": [{"type": "Text"}]}]})"));
  // An override without "child" applies to the template's root; the other one picks the child by
  // its name, "Inner", not by its id.
  ASSERT_TRUE(world().scenes().load_text("t", R"({"objects": [
      {"id": "lbl", "name": "Label", "components": [{"type": "Text", "text": "x"}]},
      {"template": "Thing", "id": "thing", "name": "Renamed", "position": [5, 0, 0],
       "overrides": [{"type": "Holder", "fields": {"count": 9, "text": "@lbl:Text"}},
                     {"child": "Inner", "type": "Text", "fields": {"text": "inner"}}]}]})", "t.json"))
      << world().scenes().last_error();
  SceneObject* thing = world().find("Renamed");
  ASSERT_NE(thing, nullptr);
  auto* h = thing->get_component<Holder>();
  // The override wins over the default of 7, which the template itself leaves in place.
  EXPECT_EQ(h->count, 9);
  EXPECT_EQ(h->text->text, "x");
  EXPECT_EQ(h->target->name(), "Inner") << "template references stay inside the template";
  EXPECT_EQ(thing->find_child("Inner")->get_component<Text>()->text, "inner");

  SceneObject* copy = world().instantiate("Thing", Vec3(0, 0, 9), Quat(1, 0, 0, 0), thing);
  ASSERT_NE(copy, nullptr);
  // No frame has run since instantiate(), so the copy has to be active as soon as the call
  // returns.
  EXPECT_TRUE(copy->active_in_hierarchy());
  EXPECT_EQ(copy->transform().parent(), thing);
  EXPECT_NEAR(copy->transform().position().z, 9, 1e-5);
  EXPECT_EQ(copy->get_component<Holder>()->target->name(), "Inner");
  // An unknown template name gives null, so callers have to test the result.
  EXPECT_EQ(world().instantiate("Missing", Vec3(0), Quat(1, 0, 0, 0)), nullptr);
}

TEST_F(SceneFiles, SceneLoadsReplaceEverythingButPersistentObjects) {
  ASSERT_TRUE(world().scenes().load_text("a", R"({"objects": [{"name": "A"}, {"name": "Keep"}]})", "a.json"));
  // Must be marked before the next load, since that load removes the unmarked "A".
  world().dont_destroy_on_load(*world().find("Keep"));
  ASSERT_TRUE(world().scenes().load_text("b", R"({"objects": [{"name": "B"}]})", "b.json"));
  EXPECT_EQ(world().find("A"), nullptr);
  EXPECT_NE(world().find("Keep"), nullptr);
  EXPECT_NE(world().find("B"), nullptr);
}

// Steps an asynchronous load frame by frame and records the progress before each frame. The loop
// ends once the load is done, so the final 1.0 never enters `seen` and is checked separately.
TEST_F(SceneFiles, AsyncLoadSpreadsOverFramesWithRisingProgress) {
  ASSERT_TRUE(world().scenes().load_now("Start"));
  auto op = world().scenes().load_scene_async("Menu");
  std::vector<float> seen;
  // The cap of 100 frames turns a load that never finishes into a failed assertion and not a hang.
  for (int i = 0; i < 100 && !op->is_done(); ++i) {
    seen.push_back(op->progress());
    world().frame(1.0 / 60);
  }
  ASSERT_TRUE(op->is_done());
  EXPECT_FALSE(op->failed());
  EXPECT_EQ(op->progress(), 1.0f);
  EXPECT_GE(seen.size(), 3u) << "the load took more than one frame";
  // Equal neighbours are allowed: progress may stand still for a frame but must not fall back.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
  EXPECT_EQ(world().scenes().active_scene_name(), "Menu");

}

// A failed load never counts as done: is_done() stays false, failed() is true and the progress
// reads 0. Code that waits for an asynchronous load therefore has to test both, or it waits for
// ever.
TEST_F(SceneFiles, FailedAsyncLoadsReadAsFailedWithTheRealPath) {
  ASSERT_TRUE(world().scenes().load_now("Start"));
  const std::string scenes = (world().paths().assets / "scenes").string();
  struct Case {
    const char* name;
    std::string error;
  };
  // The two messages differ because the first name is turned into a path and the file is not
  // there, while the second is refused as a name and so no path is given.
  const Case cases[] = {
      {"NoSuchScene", scenes + "/NoSuchScene.json: no such scene file"},
      {"../etc/passwd", "scene name \"../etc/passwd\": not a plain scene name"},
  };
  for (const Case& c : cases) {
    auto op = world().scenes().load_scene_async(c.name);
    frames(3);
    EXPECT_FALSE(op->is_done()) << c.name;
    EXPECT_TRUE(op->failed()) << c.name;
    EXPECT_EQ(op->progress(), 0.0f) << c.name;
    EXPECT_EQ(op->error(), c.error);
    EXPECT_EQ(world().scenes().active_scene_name(), "Start");
  }
}

// Nested children: `depth` objects, each the only child of the one before.
std::string nested_scene(int depth) {
  // A depth of 2 gives {"objects": [{"children": [{"children": []}]}]}: one loop opens the
  // objects, the other closes them, and the last line closes the outer list. A depth of 0 gives an
  // empty scene.
  std::string text = R"({"objects": [)";
  for (int i = 0; i < depth; ++i) text += R"({"children": [)";
  for (int i = 0; i < depth; ++i) text += "]}";
  return text + "]}";
}

// 64 is the deepest nesting that still loads, and 65 is refused.
TEST_F(SceneFiles, DeepNestingIsAnErrorNotACrash) {
  EXPECT_TRUE(world().scenes().load_text("ok", nested_scene(64), "deep.json")) << world().scenes().last_error();
  struct Case {
    int depth;
    const char* error;
  };
  // Two separate limits are reached here. Each object adds two JSON levels, itself and its
  // "children" array, so 65 objects make 2 + 2 * 65 = 132 levels, below 256, and the limit on
  // objects answers. 20000 objects make 40002 levels, so the limit on the JSON itself answers
  // first.
  const Case cases[] = {
      {65, "objects nest deeper than 64 levels"},
      {20000, "nested deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(world().scenes().load_text("deep", nested_scene(c.depth), "deep.json"));
    const std::string& error = world().scenes().last_error();
    // The pointer repeats "/children/0" for each level and can grow very long, so only its start
    // is compared, and the failure messages print only a piece of it.
    EXPECT_EQ(error.rfind("deep.json: /objects/0/children/0/children/0/", 0), 0u) << error.substr(0, 200);
    EXPECT_NE(error.find(c.error), std::string::npos) << error.substr(error.size() - 100);
  }
}

// A short text can ask for a huge scene through templates that name templates, so the limit counts
// what a load creates, not the size of its text. Here 8^6 is 262144 leaves against a limit of
// 50000.
TEST_F(SceneFiles, LoadsCreatingTooManyObjectsAreRefusedWhole) {
  // Each template holds eight copies of the next: 8^6 objects from a few hundred bytes.
  for (int level = 0; level < 6; ++level) {
    std::string children;
    // Builds a comma-separated list of eight references to the next level, so Bomb0 holds eight of
    // Bomb1. Each level names a template that is added only later, which works because adding a
    // template does not look up the names inside it.
    for (int i = 0; i < 8; ++i) children += std::string(i ? ", " : "") + R"({"template": "Bomb)" + std::to_string(level + 1) + R"("})";
    ASSERT_TRUE(world().scenes().add_template("Bomb" + std::to_string(level), R"({"children": [)" + children + "]}"));
  }
  ASSERT_TRUE(world().scenes().add_template("Bomb6", R"({"name": "Leaf"})"));
  ASSERT_TRUE(world().scenes().load_text("good", R"({"objects": [{"name": "Kept"}]})", "good.json"));
  EXPECT_FALSE(world().scenes().load_text("bomb", R"({"objects": [{"template": "Bomb0"}]})", "bomb.json"));
  EXPECT_NE(world().scenes().last_error().find("creates more than 50000 objects and components"), std::string::npos)
      << world().scenes().last_error();
  EXPECT_EQ(world().objects().size(), 1u) << "nothing of the refused scene is loaded";
  // Instantiating from code is held to the same limit: it gives null and, as the next line checks,
  // leaves no half-built objects in the world.
  EXPECT_EQ(world().instantiate("Bomb0", Vec3(0), Quat(1, 0, 0, 0)), nullptr);
  EXPECT_EQ(world().objects().size(), 1u);

  // Components count as well; a load just inside the limit works.
  world().scenes().set_object_limit(3);
  // One object, its Holder and one empty object make exactly 3. The object already in the world is
  // not counted, as the limit applies to what the load creates.
  EXPECT_TRUE(world().scenes().load_text("three", R"({"objects": [{"components": [{"type": "Holder"}]}, {}]})", "3.json"));
  // The third object brings the count to 4, so the error points at /objects/2, the entry that
  // passes the limit.
  EXPECT_FALSE(world().scenes().load_text("four", R"({"objects": [{"components": [{"type": "Holder"}]}, {}, {}]})", "4.json"));
  EXPECT_EQ(world().scenes().last_error(),
            "4.json: /objects/2: the load creates more than 3 objects and components (setting \"max_scene_objects\")");
}

// A broken template behind a field fails the scene that names it, even though nothing in the scene
// makes a copy of it.
TEST_F(SceneFiles, ATemplateNamedByAFieldIsCheckedWhenTheSceneLoads) {
  ASSERT_TRUE(world().scenes().add_template("Broken", R"({"children": [{"components": [{"type": "Nope"}]}]})"));
  // "Fine" names itself in its own field, so the check must not follow template names without end.
  ASSERT_TRUE(world().scenes().add_template("Fine", R"({"components": [{"type": "Holder", "spawn": "Fine"}]})"));
  EXPECT_FALSE(world().scenes().load_text("s", R"({"objects": [{"components": [{"type": "Holder", "spawn": "Broken"}]}]})", "s.json"));
  const std::string templates = (world().paths().assets / "templates").string();
  // The message is a chain: first the field in the scene that names the template, then the
  // template's file with the pointer to the fault inside it.
  EXPECT_EQ(world().scenes().last_error(), "s.json: /objects/0/components/0/spawn: template \"Broken\" is broken: " + templates +
                                               "/Broken.json: /children/0/components/0/type: unknown component type \"Nope\"");
  EXPECT_TRUE(world().scenes().load_text("s", R"({"objects": [{"components": [{"type": "Holder", "spawn": "Fine"}]}]})", "s.json"))
      << "a template may name itself: " << world().scenes().last_error();
  std::string error;
  // Asked directly, the check returns false and puts the reason into `error`.
  EXPECT_FALSE(world().scenes().check_template("Broken", error));
  EXPECT_NE(error.find("unknown component type"), std::string::npos);
}


// A template of `children` empty children but two: the first refers to the last, and child `broken`
// (when below `children`) has a component of an unknown type.
std::string wide_template(int children, int broken) {
  // The first child refers to the last, so that reference cannot be resolved until the end of the
  // list has been reached.
  std::string text = R"({"name": "Wide", "children": [{"id": "first", "name": "First", "components": [{"type": "Holder", "target": "@last"}]})";
  // Writes the children between the first and the last: for 2000 children, i runs from 1 to 1998,
  // and the two written outside the loop complete the number. As i is also the child's position,
  // broken = 1500 puts the fault at /children/1500, and -1 matches no child.
  for (int i = 1; i + 1 < children; ++i)
    text += i == broken ? R"(, {"components": [{"type": "Nope"}]})" : ", {}";
  return text + R"(, {"id": "last", "name": "Last"}]})";
}

// The scene itself is tiny, so what takes time in loading it is checking "Wide". Holder makes no
// copy of it.
const char* kSpawner = R"({"objects": [{"name": "Spawner", "components": [{"type": "Holder", "spawn": "Wide"}]}]})";

// Checks a template of 2000 children through an asynchronous load, once intact and once broken,
// and then asks check_template for the same verdict.
TEST_F(SceneFiles, AsyncLoadsCheckLargeTemplatesOverFramesWithTheSameVerdicts) {
  const std::string templates = (world().paths().assets / "templates").string();
  const std::string scenes = (world().paths().assets / "scenes").string();
  struct Case {
    // Position of the broken child, or -1 for none.
    int broken;
    std::string error;  // empty when the load works
  };
  const Case cases[] = {
      {-1, ""},
      {1500, scenes + "/Spawner.json: /objects/0/components/0/spawn: template \"Wide\" is broken: " + templates +
                 "/Wide.json: /children/1500/components/0/type: unknown component type \"Nope\""},
  };
  for (const Case& c : cases) {
    // Both cases run in one world, so adding "Wide" again has to replace the old text and drop the
    // good verdict from the first case.
    ASSERT_TRUE(world().scenes().add_template("Wide", wide_template(2000, c.broken)));
    world().scenes().add_scene("Spawner", kSpawner);
    auto op = world().scenes().load_scene_async("Spawner");
    int checking_frames = 0;
    // Tests failed() as well, because a failed load never becomes done and the broken case would
    // otherwise use up all 200 frames.
    for (int i = 0; i < 200 && !op->is_done() && !op->failed(); ++i) {
      world().frame(1.0 / 60);
      // Progress strictly between 0.1 and 0.4 is taken as the stretch in which templates are
      // checked; at least two frames have to end inside it.
      if (op->progress() > 0.1f && op->progress() < 0.4f) ++checking_frames;
    }
    EXPECT_GE(checking_frames, 2) << "the check is spread over frames";
    EXPECT_EQ(op->failed(), !c.error.empty());
    EXPECT_EQ(op->error(), c.error);
    std::string error;
    EXPECT_EQ(world().scenes().check_template("Wide", error), c.error.empty());
    EXPECT_EQ(error.empty(), c.error.empty()) << error;
    if (!c.error.empty()) continue;
    // The copy the check built serves the first copy asked for; later copies are built anew.
    for (int copy = 0; copy < 2; ++copy) {
      SceneObject* wide = world().instantiate("Wide", Vec3(0), Quat(1, 0, 0, 0));
      ASSERT_NE(wide, nullptr);
      EXPECT_TRUE(wide->active_in_hierarchy());
      // Compares addresses, not names: by the second copy the world holds two objects named
      // "Last", and each copy's reference must lead to its own.
      EXPECT_EQ(wide->find_child("First")->get_component<Holder>()->target.get(), wide->find_child("Last"));
    }
  }
}

// Starts a second load while the first is still checking a template, then makes sure that the
// unfinished check left no verdict behind.
TEST_F(SceneFiles, ATemplateCheckCutShortByAnotherLoadLeavesTheTemplateUnchecked) {
  ASSERT_TRUE(world().scenes().load_now("Start"));
  // The fault sits near the end, at child 2500 of 3000, so a check stopped early has not met it
  // and could be mistaken for a good one.
  ASSERT_TRUE(world().scenes().add_template("Wide", wide_template(3000, 2500)));
  world().scenes().add_scene("Spawner", kSpawner);
  auto op = world().scenes().load_scene_async("Spawner");
  // Runs frames until the progress shows that the check has begun. The extra frame after the loop
  // takes it further in, and the two assertions confirm that it has not yet finished.
  for (int i = 0; i < 50 && op->progress() <= 0.1f; ++i) world().frame(1.0 / 60);
  world().frame(1.0 / 60);
  ASSERT_GT(op->progress(), 0.1f);
  ASSERT_LT(op->progress(), 0.4f) << "the check is under way";
  // The newer load replaces the older one, whose handle stays readable and reports failure.
  auto start = world().scenes().load_scene_async("Start");
  for (int i = 0; i < 50 && !start->is_done(); ++i) world().frame(1.0 / 60);
  EXPECT_TRUE(op->failed());
  EXPECT_TRUE(start->is_done());
  std::string error;
  EXPECT_FALSE(world().scenes().check_template("Wide", error)) << "checked again in full, not taken as under way";
  EXPECT_NE(error.find("/children/2500/components/0/type: unknown component type \"Nope\""), std::string::npos) << error;
}


// Rewrites one template file again and again, with a new world after each write, to show that
// sharing the parsed text between worlds never serves stale content.
TEST_F(SceneFiles, ATemplateFileChangedOnDiskIsReadAgainByTheNextWorld) {
  // Template files parsed once are shared by later worlds of the process while their text is unchanged.
  const std::filesystem::path dir = data_dir / "assets";
  // Needed first, because std::ofstream does not create missing directories.
  std::filesystem::create_directories(dir / "templates");
  // Set before restart_world(), so that the next world reads its templates from this directory.
  assets = dir;
  auto sign = [](const std::string& label) {
    return R"({"name": "Sign", "components": [{"type": "Holder", "label": ")" + label + R"("}]})";
  };
  struct Case {
    std::string text;
    const char* label;  // null when the template cannot be made
  };
  // The order matters. The same text twice covers the shared case and "second" a change; the
  // duplicate "name" key cannot be parsed and gives no copy; "third" shows that the failure does
  // not stick to the file.
  const Case cases[] = {{sign("first"), "first"}, {sign("first"), "first"}, {sign("second"), "second"},
                        {R"({"name": "Sign", "name": "Twice"})", nullptr}, {sign("third"), "third"}};
  for (const Case& c : cases) {
    // The stream is a temporary, so it is closed at the end of this statement and the text is in
    // the file before the world restarts.
    std::ofstream(dir / "templates" / "Sign.json") << c.text;
    restart_world();
    SceneObject* copy = world().instantiate("Sign", Vec3(0), Quat(1, 0, 0, 0));
    if (!c.label) {
      EXPECT_EQ(copy, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(copy, nullptr) << c.text;
    EXPECT_EQ(copy->get_component<Holder>()->label, c.label);
  }
}


TEST_F(SceneFiles, ATemplateFileRewrittenWithItsOldSizeAndTimeIsReadAgain) {
  // A file the file system reports untouched is not read again: rewriting it in place with text of the
  // same size and then putting its old modification time back must still count as a change.
  const std::filesystem::path dir = data_dir / "assets";
  std::filesystem::create_directories(dir / "templates");
  assets = dir;
  const std::filesystem::path file = dir / "templates" / "Sign.json";
  // "one" and "two" have the same length, so both writes give a file of the same size.
  auto write = [&](const char* label) {
    std::ofstream(file) << R"({"name": "Sign", "components": [{"type": "Holder", "label": ")" << label << R"("}]})";
  };
  // Starts a new world on each call, so the label comes from whatever that world takes the file to
  // hold. A missing copy gives "(none)", which fails the comparison in place of following a null
  // pointer.
  auto label = [&] {
    restart_world();
    SceneObject* copy = world().instantiate("Sign", Vec3(0), Quat(1, 0, 0, 0));
    return copy ? copy->get_component<Holder>()->label : std::string("(none)");
  };
  write("one");
  // Taken straight after the first write, to be put back after the second.
  const auto written = std::filesystem::last_write_time(file);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the file's times settle
  EXPECT_EQ(label(), "one");
  EXPECT_EQ(label(), "one");
  write("two");
  // Size and modification time now both match the first version, so neither of them can reveal the
  // new text.
  std::filesystem::last_write_time(file, written);
  EXPECT_EQ(label(), "two");
}

/// A component type registered while the process runs (after the worlds before it were made).
class LateType : public Component {};

// Registers a type by hand while the process runs, in place of STOPLINE_COMPONENT. The factory
// creates the component and the cast function recovers its type; `callbacks` is then set through
// the returned reference, so the change reaches the registered entry itself.
void register_late_type(const std::string& name) {
  auto& type = Registry::instance().add(ComponentType{
      name, std::type_index(typeid(LateType)), []() -> std::unique_ptr<Component> { return std::make_unique<LateType>(); },
      &detail::cast_to<LateType>, {}, {}, {}});
  type.callbacks = detail::callback_mask<LateType>();
}

// Verdicts on templates are kept across worlds, and this walks through what makes them stale: a
// template's own text, a template it names, the registered types and the object limit. The steps
// build on each other, since each one starts from the files and types the previous ones left
// behind.
TEST_F(SceneFiles, ATemplateVerdictServesLaterWorldsUntilAnythingItFollowsFromChanges) {
  const std::filesystem::path dir = data_dir / "assets";
  std::filesystem::create_directories(dir / "templates");
  assets = dir;
  const std::string templates = (dir / "templates").string();
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / "templates" / (name + ".json")) << text;
  };
  // Built from the number of registered types, for example "Late30" when there are 30. Each run of
  // this test registers one more, so a repeated run in the same process gets a fresh name.
  const std::string late = "Late" + std::to_string(Registry::instance().types().size());  // not registered yet
  const std::string outer = R"({"name": "Outer", "components": [{"type": "Holder", "spawn": "Inner"}]})";
  const std::string inner = R"({"name": "Inner", "components": [{"type": "Holder"}]})";
  const std::string inner_late = R"({"name": "Inner", "components": [{"type": "Holder"}, {"type": ")" + late + R"("}]})";
  // The error runs through three texts: the scene's field names Outer, Outer's field names Inner,
  // and Inner's second component has the unknown type.
  const std::string broken = "s.json: /objects/0/components/0/spawn: template \"Outer\" is broken: " + templates +
                             "/Outer.json: /components/0/spawn: template \"Inner\" is broken: " + templates +
                             "/Inner.json: /components/1/type: unknown component type \"" + late + "\"";
  struct Step {
    const char* change;
    std::function<void()> make;  // before the next world starts
    std::size_t limit;           // the next world's object limit (0: the default)
    std::size_t builds;          // templates the next world's load builds to check them
    std::string error;           // of the load, empty when it works
  };
  // Outer names Inner, so a change to Inner, to the types or to the limit makes both verdicts
  // stale and costs 2 builds. Adding a newline to Outer changes only its own text, so Inner's
  // verdict is kept and the cost is 1. Broken verdicts are kept as well: the repeated broken step
  // builds 0 and still gives the same error. Registering the late type then turns that verdict
  // into a good one.
  const Step steps[] = {
      {"the first world", [&] { write("Outer", outer), write("Inner", inner); }, 0, 2, ""},
      {"nothing", [] {}, 0, 0, ""},
      {"a template file it names", [&] { write("Inner", inner_late); }, 0, 2, broken},
      {"nothing (a broken template)", [] {}, 0, 0, broken},
      {"a component type registered", [&] { register_late_type(late); }, 0, 2, ""},
      {"its own file (its text only)", [&] { write("Outer", outer + "\n"); }, 0, 1, ""},
      {"the object limit", [] {}, 40, 2, ""},
      {"nothing (the same limit)", [] {}, 40, 0, ""},
  };
  for (const Step& step : steps) {
    // The order is fixed: change the files or types, start the new world, set its limit, then
    // load. The limit belongs to the world, so it has to be set again after each restart.
    step.make();
    restart_world();
    if (step.limit) world().scenes().set_object_limit(step.limit);
    bool loaded = world().scenes().load_text(
        "s", R"({"objects": [{"components": [{"type": "Holder", "spawn": "Outer"}]}]})", "s.json");
    // Read before check_template is called below, so the number is that of the load alone; the
    // second reading then shows that asking again built nothing more.
    EXPECT_EQ(world().scenes().checks_built(), step.builds) << "changed: " << step.change;
    EXPECT_EQ(loaded, step.error.empty()) << "changed: " << step.change;
    EXPECT_EQ(world().scenes().last_error(), step.error) << "changed: " << step.change;
    std::string error;
    EXPECT_EQ(world().scenes().check_template("Outer", error), step.error.empty()) << "changed: " << step.change;
    EXPECT_EQ(world().scenes().checks_built(), step.builds) << "the verdict is kept in the world too";
  }
}

// A kept verdict saves the check but also means that no copy was built along the way, so the world
// has to make the one its scene needs. Counted::made has to be 1 either way.
TEST_F(SceneFiles, AWorldTakingAKeptVerdictStillMakesTheCopyItsSceneNeedsOnce) {
  const std::filesystem::path dir = data_dir / "assets";
  std::filesystem::create_directories(dir / "templates");
  std::ofstream(dir / "templates" / "Mode.json") << R"({"name": "Mode", "components": [{"type": "Counted"}]})";
  assets = dir;
  struct Case {
    bool async;
    std::size_t builds;  // templates the load builds to check them
  };
  // The first world checks the template and builds it once for that; the next two take the verdict
  // over and build none for checking, one loading at once and one over frames.
  const Case cases[] = {{false, 1}, {false, 0}, {true, 0}};
  for (const Case& c : cases) {
    restart_world();
    Counted::made = 0;
    world().scenes().add_scene("Level", R"({"objects": [{"name": "Level", "components": [{"type": "Maker", "spawn": "Mode"}]}]})");
    if (c.async) {
      auto op = world().scenes().load_scene_async("Level");
      std::vector<float> progress;
      // -1 stands for "not made yet"; only the first frame that finds a copy sets it.
      float made_at = -1;  // the load's progress after the frame that made the copy
      for (int i = 0; i < 50 && !op->is_done() && !op->failed(); ++i) {
        frames(1);
        progress.push_back(op->progress());
        if (Counted::made > 0 && made_at < 0) made_at = op->progress();
      }
      EXPECT_TRUE(op->is_done()) << op->error();
      EXPECT_GE(made_at, 0.0f);
      EXPECT_LE(made_at, 0.8f) << "the copy is made as the load checks its templates, before the scene wakes";
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      EXPECT_EQ(progress.back(), 1.0f);
    } else {
      ASSERT_TRUE(world().scenes().load_now("Level")) << world().scenes().last_error();
    }
    EXPECT_EQ(world().scenes().checks_built(), c.builds);
    EXPECT_EQ(Counted::made, 1) << "the check's copy serves the scene, or the copy is made once";
    std::size_t modes = 0;
    // Counted::made counts constructions, while this counts the objects now in the world, so it
    // shows that the copy ended up in the scene and not merely that one was built.
    for (const auto& o : world().objects()) modes += o->name() == "Mode" ? 1 : 0;
    EXPECT_EQ(modes, 1u);
  }
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(errors().empty()) << errors().front();
}

/// Makes a copy of one of its templates as it wakes, the one `chosen` names, as a gameplay scene
/// makes the mode being played.
class Chooser : public Component {
 public:
  // Static, so a test can set the choice before the loader has created any Chooser.
  static inline std::size_t chosen = 0;
  std::vector<TemplateRef> options;
  // A choice past the end falls back to the first option: with 2 options, 1 stays 1 and 2 becomes
  // 0. An empty list gives 0 as well, so awake() needs at least one option.
  static std::size_t pick(std::size_t count) { return chosen < count ? chosen : 0; }
  // Uses the same pick() that is registered below, so the template made here is the one the loader
  // has checked.
  void awake() override { world().instantiate(options[pick(options.size())].name, Vec3(0), Quat(1, 0, 0, 0)); }
};

// picks_one hands the loader the function that chooses, which lets it read just the chosen
// template and leave the others alone.
STOPLINE_COMPONENT(Chooser) { t.field<&Chooser::options>("options").picks_one(&Chooser::pick); }

// Places templates that cannot be parsed or built beside a good one, and shows that they matter
// only when they are picked.
TEST_F(SceneFiles, OfATemplateListPickedFromOnlyThePickIsReadWhenTheSceneLoads) {
  const std::filesystem::path dir = data_dir / "assets";
  std::filesystem::create_directories(dir / "templates");
  std::ofstream(dir / "templates" / "Good.json") << R"({"name": "Good", "components": [{"type": "Counted"}]})";
  // Stops in the middle of an object, so it fails as soon as it is parsed. The file below parses
  // but names an unknown component type, so it fails only when built.
  std::ofstream(dir / "templates" / "Unparsable.json") << R"({"name": )";
  std::ofstream(dir / "templates" / "Unbuildable.json") << R"({"components": [{"type": "Nope"}]})";
  assets = dir;
  struct Case {
    std::string options;
    std::size_t chosen;
    bool async;
    std::string error;  // what the failed load's error holds; empty: it loads
  };
  // The last case sets the limit of this leniency: "Missing" is not picked, yet the load fails,
  // because each option still has to exist even if its content is not read.
  const Case cases[] = {
      {R"(["Good", "Unparsable", "Unbuildable"])", 0, false, ""},
      {R"(["Good", "Unparsable", "Unbuildable"])", 0, true, ""},
      {R"(["Unbuildable", "Good"])", 1, false, ""},
      {R"(["Good", "Unbuildable"])", 1, false, "template \"Unbuildable\" is broken"},
      {R"(["Good", "Unbuildable"])", 1, true, "template \"Unbuildable\" is broken"},
      {R"(["Good", "Missing"])", 0, false, "/options/1: no template \"Missing\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " picking " + std::to_string(c.chosen) + (c.async ? " async" : ""));
    restart_world();
    Counted::made = 0;
    // Set before the load, since the loader consults pick() while it checks the scene.
    Chooser::chosen = c.chosen;
    world().scenes().add_scene("Play", R"({"objects": [{"name": "Modes", "components": [{"type": "Chooser", "options": )" +
                                           c.options + "}]}]}");
    bool loaded = false;
    if (c.async) {
      auto op = world().scenes().load_scene_async("Play");
      for (int i = 0; i < 50 && !op->is_done() && !op->failed(); ++i) frames(1);
      // The loop also ends on failure or after 50 frames, and both leave `loaded` false.
      loaded = op->is_done();
    } else {
      loaded = world().scenes().load_now("Play");
    }
    EXPECT_EQ(loaded, c.error.empty()) << world().scenes().last_error();
    if (!c.error.empty()) {
      EXPECT_NE(world().scenes().last_error().find(c.error), std::string::npos) << world().scenes().last_error();
      continue;
    }
    EXPECT_EQ(Counted::made, 1) << "the picked template is built once, for the check and the copy alike";
    EXPECT_TRUE(errors().empty()) << "templates not picked are never read: " << errors().front();
  }
}

// Asks for a verdict in the middle of an asynchronous check of the same template. The direct call
// has to finish the work and answer, and the load has to reach the same result afterwards.
TEST_F(SceneFiles, ACheckAskedForWhileAnAsyncLoadChecksTheSameTemplateGivesItsVerdict) {
  ASSERT_TRUE(world().scenes().add_template("Wide", wide_template(3000, 2500)));
  world().scenes().add_scene("Spawner", kSpawner);
  auto op = world().scenes().load_scene_async("Spawner");
  // Brings the load into its checking stretch; the assertion below makes sure that it has not left
  // it again.
  for (int i = 0; i < 50 && op->progress() <= 0.1f; ++i) world().frame(1.0 / 60);
  world().frame(1.0 / 60);
  ASSERT_LT(op->progress(), 0.4f) << "the check is under way";
  std::string error;
  EXPECT_FALSE(world().scenes().check_template("Wide", error)) << "finished at once, not taken as under way";
  EXPECT_NE(error.find("/children/2500/components/0/type"), std::string::npos) << error;
  // The load is still running after the direct check, and it needs further frames to take up the
  // verdict and report its own failure.
  for (int i = 0; i < 50 && !op->failed(); ++i) world().frame(1.0 / 60);
  EXPECT_TRUE(op->failed());
  EXPECT_NE(op->error().find("template \"Wide\" is broken"), std::string::npos) << op->error();
}

}  // namespace
