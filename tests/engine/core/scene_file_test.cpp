#include <string>

#include "engine/core/component.h"
#include "engine/core/scene_manager.h"
#include "engine/ui/ui.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// A component with one field of each kind the loader reads.
class Holder : public Component {
 public:
  int count = 7;
  float speed = 1.5f;
  bool flag = false;
  std::string label;
  Vec3 offset = Vec3(0);
  Ref<SceneObject> target;
  Ref<Text> text;
  std::vector<Ref<SceneObject>> levels;
  std::vector<int> numbers;
  std::string last_call;
  void say(const std::string& s) { last_call = s; }
};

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
      .operation<&Holder::say>("say");
}

const char* kScene = R"({
  "objects": [
    {"id": "root", "name": "Root", "tag": "Player", "layer": 3, "position": [1, 2, 3],
     "components": [{"type": "Holder", "count": 4, "speed": 2, "flag": true, "label": "hi",
                     "offset": [0, 1, 0], "target": "@lvl1", "text": "@label:Text",
                     "levels": ["@lvl1", null, "@lvl2"], "numbers": [1, 2]}],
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
  ASSERT_EQ(h->levels.size(), 3u);
  EXPECT_FALSE(h->levels[1]);
  EXPECT_EQ(h->levels[2]->name(), "Level2");
  EXPECT_EQ(h->numbers, (std::vector<int>{1, 2}));
  EXPECT_FALSE(h->target->active_in_hierarchy());
  EXPECT_EQ(world().scenes().active_scene_name(), "t");
  root->find_child("Button")->get_component<Button>()->click();
  EXPECT_EQ(h->last_call, "clicked");
}

TEST_F(SceneFiles, ErrorsNameTheFileAndPointerAndLoadNothing) {
  struct Case {
    const char* json;
    const char* error;
  };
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
      {R"({"objects": [{"id": "a"}, {"id": "a"}]})", "bad.json: /objects/1/id: duplicate id \"a\""},
  };
  ASSERT_TRUE(world().scenes().load_text("good", R"({"objects": [{"name": "Kept"}]})", "good.json"));
  for (const Case& c : cases) {
    EXPECT_FALSE(world().scenes().load_text("bad", c.json, "bad.json")) << c.json;
    EXPECT_EQ(world().scenes().last_error(), c.error);
    EXPECT_NE(world().find("Kept"), nullptr) << "the open scene stays";
    EXPECT_EQ(world().objects().size(), 1u) << "nothing of a bad scene is left: " << c.json;
  }
  EXPECT_FALSE(world().scenes().load_text("bad", "{\"objects\": [", "bad.json"));
  EXPECT_EQ(world().scenes().last_error().rfind("bad.json: ", 0), 0u);
}

TEST_F(SceneFiles, TemplatesInstantiateWithOverridesAndWakeAtOnce) {
  ASSERT_TRUE(world().scenes().add_template("Thing", R"({"name": "Thing", "components": [{"type": "Holder",
      "target": "@inner"}], "children": [{"id": "inner", "name": "Inner", "components": [{"type": "Text"}]}]})"));
  ASSERT_TRUE(world().scenes().load_text("t", R"({"objects": [
      {"id": "lbl", "name": "Label", "components": [{"type": "Text", "text": "x"}]},
      {"template": "Thing", "id": "thing", "name": "Renamed", "position": [5, 0, 0],
       "overrides": [{"type": "Holder", "fields": {"count": 9, "text": "@lbl:Text"}},
                     {"child": "Inner", "type": "Text", "fields": {"text": "inner"}}]}]})", "t.json"))
      << world().scenes().last_error();
  SceneObject* thing = world().find("Renamed");
  ASSERT_NE(thing, nullptr);
  auto* h = thing->get_component<Holder>();
  EXPECT_EQ(h->count, 9);
  EXPECT_EQ(h->text->text, "x");
  EXPECT_EQ(h->target->name(), "Inner") << "template references stay inside the template";
  EXPECT_EQ(thing->find_child("Inner")->get_component<Text>()->text, "inner");

  SceneObject* copy = world().instantiate("Thing", Vec3(0, 0, 9), Quat(1, 0, 0, 0), thing);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->active_in_hierarchy());
  EXPECT_EQ(copy->transform().parent(), thing);
  EXPECT_NEAR(copy->transform().position().z, 9, 1e-5);
  EXPECT_EQ(copy->get_component<Holder>()->target->name(), "Inner");
  EXPECT_EQ(world().instantiate("Missing", Vec3(0), Quat(1, 0, 0, 0)), nullptr);
}

TEST_F(SceneFiles, SceneLoadsReplaceEverythingButPersistentObjects) {
  ASSERT_TRUE(world().scenes().load_text("a", R"({"objects": [{"name": "A"}, {"name": "Keep"}]})", "a.json"));
  world().dont_destroy_on_load(*world().find("Keep"));
  ASSERT_TRUE(world().scenes().load_text("b", R"({"objects": [{"name": "B"}]})", "b.json"));
  EXPECT_EQ(world().find("A"), nullptr);
  EXPECT_NE(world().find("Keep"), nullptr);
  EXPECT_NE(world().find("B"), nullptr);
}

TEST_F(SceneFiles, AsyncLoadSpreadsOverFramesWithRisingProgress) {
  ASSERT_TRUE(world().scenes().load_now("Start"));
  auto op = world().scenes().load_scene_async("Menu");
  std::vector<float> seen;
  for (int i = 0; i < 100 && !op->is_done(); ++i) {
    seen.push_back(op->progress());
    world().frame(1.0 / 60);
  }
  ASSERT_TRUE(op->is_done());
  EXPECT_FALSE(op->failed());
  EXPECT_EQ(op->progress(), 1.0f);
  EXPECT_GE(seen.size(), 3u) << "the load took more than one frame";
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
  EXPECT_EQ(world().scenes().active_scene_name(), "Menu");

  auto bad = world().scenes().load_scene_async("../etc/passwd");
  frames(3);
  EXPECT_TRUE(bad->is_done());
  EXPECT_TRUE(bad->failed());
  EXPECT_EQ(world().scenes().active_scene_name(), "Menu");
}

}  // namespace
