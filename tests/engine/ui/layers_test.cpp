#include <string>
#include <vector>

#include "engine/ui/ui.h"
#include "support/harness.h"

using namespace engine;

namespace {

// Full-screen layers of each kind, each on a canvas of its own (the advert's sorted above the
// rest, the panel's below), each with one full-screen button that counts its clicks.
constexpr const char* kScene = R"({"objects": [
  {"id": "low", "name": "Low", "components": [{"type": "Canvas", "sort_order": 10}], "children": [
    {"id": "panel", "name": "Panel", "active": false, "components": [
      {"type": "RectTransform", "anchor_min": [0, 0], "anchor_max": [1, 1], "size": [0, 0]},
      {"type": "Popup", "kind": 0, "back_button": "@panelClose:Button"}, {"type": "ObjectSwitch"}], "children": [
      {"id": "panelClose", "name": "Close", "components": [
        {"type": "RectTransform", "anchor_min": [0, 0], "anchor_max": [1, 1], "size": [0, 0]}, {"type": "Image"},
        {"type": "Button", "on_click": [{"target": "@panel", "component": "ObjectSwitch", "call": "set_active", "arg": false}]}]}]},
    {"id": "notice", "name": "Notice", "active": false, "components": [
      {"type": "RectTransform", "anchored_position": [0, 300], "size": [400, 80]},
      {"type": "Popup", "kind": 1}, {"type": "Image"}, {"type": "Button"}]},
    {"id": "loading", "name": "Loading", "active": false, "components": [
      {"type": "RectTransform", "anchor_min": [0, 0], "anchor_max": [1, 1], "size": [0, 0]},
      {"type": "Popup", "kind": 3, "closes_on_back": false}, {"type": "Image"}]}]},
  {"id": "high", "name": "High", "components": [{"type": "Canvas", "sort_order": 30000}], "children": [
    {"id": "advert", "name": "Advert", "active": false, "components": [
      {"type": "RectTransform", "anchor_min": [0, 0], "anchor_max": [1, 1], "size": [0, 0]},
      {"type": "Popup", "kind": 5}, {"type": "Image"}, {"type": "Button"}]}]},
  {"id": "mid", "name": "Mid", "components": [{"type": "Canvas", "sort_order": 20}], "children": [
    {"id": "prompt", "name": "Prompt", "active": false, "components": [
      {"type": "RectTransform", "anchor_min": [0, 0], "anchor_max": [1, 1], "size": [0, 0]},
      {"type": "Popup", "kind": 2}, {"type": "Image"}, {"type": "Button"}]},
    {"id": "consent", "name": "Consent", "active": false, "components": [
      {"type": "RectTransform", "anchor_min": [0, 0], "anchor_max": [1, 1], "size": [0, 0]},
      {"type": "Popup", "kind": 6, "closes_on_back": false}, {"type": "Image"}, {"type": "Button"}]}]}]})";

class Layers : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(world().scenes().load_text("layers", kScene, "layers.json")) << world().scenes().last_error();
    frames(1);
  }
  SceneObject& layer(const std::string& name) {
    for (const auto& o : world().objects())
      if (o->name() == name) return *o;
    ADD_FAILURE() << "no " << name;
    return *world().objects().front();
  }
  /// The layer a press at the screen point lands in (its root object's name), or "".
  std::string pressed_at(float x, float y) {
    UiHit hit = events().layout().hit(world(), events().screen(), Vec2(x, y));
    const Popup* p = hit.target ? Popup::layer_of(*hit.target) : nullptr;
    return p ? p->object().name() : "";
  }
};

// Whatever order they were shown in and whatever their canvases, the layers stack by kind: a
// loading cover above a panel, a prompt above the cover's panel, an advert above them all, the
// consent question above the advert; a notice above the panel lets presses beside it through.
TEST_F(Layers, TheStackFollowsTheKindsNotTheOrderShownNorTheCanvases) {
  struct Step {
    const char* show;
    const char* top;        // Popup::top() afterwards
    const char* centre;     // the layer a press at the centre lands in
    const char* at_notice;  // the layer a press on the notice's place lands in
  };
  const Step steps[] = {
      {"Advert", "Advert", "Advert", "Advert"},
      {"Loading", "Advert", "Advert", "Advert"},     // shown later, still under the advert
      {"Panel", "Advert", "Advert", "Advert"},       // a panel under the loading cover
      {"Notice", "Advert", "Advert", "Advert"},
      {"Consent", "Consent", "Consent", "Consent"},  // the consent question above the advert
  };
  for (const Step& s : steps) {
    layer(s.show).set_active(true);
    frames(1);
    ASSERT_NE(Popup::top(), nullptr);
    EXPECT_EQ(Popup::top()->object().name(), s.top) << "after " << s.show;
    EXPECT_EQ(pressed_at(640, 600), s.centre) << "after " << s.show;
    EXPECT_EQ(pressed_at(640, 60), s.at_notice) << "after " << s.show;
  }
  // Taken off from the top: the loading cover lies above the panel and the notice; off too, the
  // notice lies above the panel and takes the presses on itself only.
  for (const char* off : {"Consent", "Advert"}) layer(off).set_active(false);
  frames(1);
  EXPECT_EQ(pressed_at(640, 600), "Loading");
  EXPECT_EQ(pressed_at(640, 60), "Loading");
  layer("Loading").set_active(false);
  frames(1);
  EXPECT_EQ(pressed_at(640, 600), "Panel");
  EXPECT_EQ(pressed_at(640, 60), "Notice");
  // A prompt raised during the panel lies above it (and above the notice).
  layer("Prompt").set_active(true);
  frames(1);
  EXPECT_EQ(pressed_at(640, 600), "Prompt");
  EXPECT_EQ(pressed_at(640, 60), "Prompt");
  EXPECT_TRUE(Popup::blocks(layer("Panel")));
  EXPECT_FALSE(Popup::blocks(layer("Prompt")));
}

// The back key goes to the top layer: a panel's back button is pressed, a loading cover above it
// ignores the key (the panel under it stays too).
TEST_F(Layers, TheBackKeyPressesTheTopLayersOwnButtonOrIsIgnored) {
  layer("Panel").set_active(true);
  layer("Loading").set_active(true);
  frames(1);
  events().post(InputEvent::key_event(Key::Escape, true));
  events().post(InputEvent::key_event(Key::Escape, false));
  frames(1);
  EXPECT_TRUE(layer("Loading").active_self()) << "a loading cover has no back action";
  EXPECT_TRUE(layer("Panel").active_self()) << "nor does the key pass it to the panel under it";
  layer("Loading").set_active(false);
  frames(1);
  events().post(InputEvent::key_event(Key::Escape, true));
  events().post(InputEvent::key_event(Key::Escape, false));
  frames(1);
  EXPECT_FALSE(layer("Panel").active_self()) << "its Close was pressed";
}

}  // namespace
