/*
 * Runs buttons, key bindings, panel components and the steering wheel in a live world. A small
 * component counts the calls that the scene's bindings make, so the button and panel tests can
 * read off how often something fired. Key events are posted and take effect when a frame runs,
 * while direct calls to a button or object act at once.
 */
#include "engine/core/input.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/controls.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// Counts the calls bound to it.
class Counter : public Component {
 public:
  int downs = 0, ups = 0, clicks = 0, calls = 0;
  void down() { ++downs; }
  void up() { ++ups; }
  void clicked() { ++clicks; }
  void called() { ++calls; }
};

// These names are what the scene's "call" entries refer to; renaming one here breaks the binding
// in the JSON below.
STOPLINE_COMPONENT(Counter) {
  t.operation<&Counter::down>("down").operation<&Counter::up>("up").operation<&Counter::clicked>("clicked")
      .operation<&Counter::called>("called");
}

class Interface : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(world().scenes().load_text("ui", R"({"objects": [
      {"id": "c", "name": "Counter", "components": [{"type": "Counter"}]},
      {"id": "b", "name": "Pedal", "components": [{"type": "Button",
         "on_down": [{"target": "@c", "component": "Counter", "call": "down"}],
         "on_up": [{"target": "@c", "component": "Counter", "call": "up"}],
         "on_click": [{"target": "@c", "component": "Counter", "call": "clicked"}]},
         {"type": "KeyButton", "key": 3}]},
      {"id": "panel", "name": "Panel", "active": false, "components": [
         {"type": "ActiveWith", "objects": ["@extra"]},
         {"type": "OnEnableCalls", "calls": [{"target": "@c", "component": "Counter", "call": "called"}]}]},
      {"id": "extra", "name": "Extra", "active": false}]})", "ui.json"))
        << world().scenes().last_error();
    frames(1);
    counter = world().find("Counter")->get_component<Counter>();
  }
  Counter* counter = nullptr;
};

TEST_F(Interface, AKeyWorksAButtonLikeAFinger) {
  events().post(InputEvent::key_event(Key::Up, true));
  frames(1);
  EXPECT_EQ(counter->downs, 1);
  // A second down event without an up between them, as a repeating keyboard sends, must not count
  // as a new press.
  events().post(InputEvent::key_event(Key::Up, true));
  frames(2);
  EXPECT_EQ(counter->downs, 1) << "held, not pressed again";
  events().post(InputEvent::key_event(Key::Up, false));
  frames(1);
  EXPECT_EQ(counter->ups, 1);
  EXPECT_EQ(counter->clicks, 1);
}

TEST_F(Interface, ReleaseReachesItsBindingsEvenWhenTheButtonIsOff) {
  Button* pedal = world().find("Pedal")->get_component<Button>();
  pedal->press();
  // Switched off in mid-press. Switching off and the release that follows must together call on_up
  // once, neither losing it nor doubling it.
  pedal->object().set_active(false);
  pedal->release();
  pedal->click();
  EXPECT_EQ(counter->downs, 1);
  EXPECT_EQ(counter->ups, 1) << "a held pedal never sticks";
  EXPECT_EQ(counter->clicks, 0) << "a switched-off button is not clicked";
}

TEST_F(Interface, PanelGlueSwitchesItsObjectsAndCallsOnEnable) {
  SceneObject* panel = nullptr;  // switched off, so not found by name
  for (const auto& o : world().objects())
    if (o->name() == "Panel") panel = o.get();
  ASSERT_NE(panel, nullptr);
  panel->set_active(true);
  // Lookup by name skips objects that are off, so finding Extra or not tells whether it was
  // switched along with the panel. No frame is needed in between.
  EXPECT_NE(world().find("Extra"), nullptr);
  EXPECT_EQ(counter->calls, 1);
  panel->set_active(false);
  EXPECT_EQ(world().find("Extra"), nullptr);
  panel->set_active(true);
  // Two after on, off, on: switching off makes no call.
  EXPECT_EQ(counter->calls, 2);
}

TEST_F(Interface, ArrowKeysTurnTheSteeringWheelAndLettingGoReturnsIt) {
  auto& wheel = world().create_object("Wheel").add_component<SteeringWheel>();
  input().set_key(Key::Right, true);
  run_for(0.2);
  // At 350 degrees per second 0.2 s gives 70, well under the maximum of 200. The tolerance of 8
  // leaves room for one frame more or less, about 5.8 degrees at 60 frames per second.
  EXPECT_NEAR(wheel.angle, std::min(wheel.maximum_angle, wheel.return_speed * 0.2f), 8);
  EXPECT_GT(wheel.value(), 0);
  input().set_key(Key::Right, false);
  run_for(1);
  EXPECT_EQ(wheel.angle, 0);
}

}  // namespace
