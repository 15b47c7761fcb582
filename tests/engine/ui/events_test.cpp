/*
 * Drives the interface with pointer, key and gamepad events and checks which elements answer. The
 * scene, held as JSON text, binds the actions of its buttons and popups by name to a component
 * that only counts calls. Each test gets that scene loaded by the fixture, posts events, steps
 * frames and then reads the counters. A check on the outcome comes after a stepped frame, not
 * straight after a post.
 */
#include "engine/core/input.h"
#include "engine/ui/events.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/controls.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// Counts the calls bound to it, per button.
class Tally : public Component {
 public:
  // The loops over cases reset downs, ups and clicks; panel_clicks and backs run on for the whole
  // test.
  int downs = 0, ups = 0, clicks = 0, panel_clicks = 0, backs = 0;
  void down() { ++downs; }
  void up() { ++ups; }
  void clicked() { ++clicks; }
  void panel_clicked() { ++panel_clicks; }
  void backed() { ++backs; }
};

// The quoted names are what the scene's "call" entries refer to, so a name changed here must
// change in kScene too.
STOPLINE_COMPONENT(Tally) {
  t.operation<&Tally::down>("down")
      .operation<&Tally::up>("up")
      .operation<&Tally::clicked>("clicked")
      .operation<&Tally::panel_clicked>("panel_clicked")
      .operation<&Tally::backed>("backed");
}

// On the reference screen (1280 x 720, y down): the button spans x 800..1120, y 460..620, its left
// end (x 800..880) covered by a later image; the wheel is centred at (240, 500), 200 across; two
// popups, switched off: a small panel in the middle with its own button, and a cover.
constexpr const char* kScene = R"({"objects": [
  {"id": "events", "name": "EventSystem", "components": [{"type": "EventSystem", "pixel_drag_threshold": 10}]},
  {"id": "t", "name": "Tally", "components": [{"type": "Tally"}]},
  {"id": "canvas", "name": "Canvas", "components": [{"type": "Canvas"}], "children": [
    {"id": "go", "name": "Go", "components": [
       {"type": "RectTransform", "anchored_position": [320, -180], "size": [320, 160]},
       {"type": "Image"},
       {"type": "Button",
        "on_down": [{"target": "@t", "component": "Tally", "call": "down"}],
        "on_up": [{"target": "@t", "component": "Tally", "call": "up"}],
        "on_click": [{"target": "@t", "component": "Tally", "call": "clicked"}]},
       {"type": "KeyButton", "key": 3}]},
    {"id": "cover", "name": "Cover", "components": [
       {"type": "RectTransform", "anchored_position": [200, -180], "size": [80, 160]}, {"type": "Image"}]},
    {"id": "wheel", "name": "Wheel", "components": [
       {"type": "RectTransform", "anchored_position": [-400, -140], "size": [200, 200]}, {"type": "Image"},
       {"type": "SteeringWheel"}]},
    {"id": "panel", "name": "Panel", "active": false, "components": [
       {"type": "RectTransform", "size": [400, 200]}, {"type": "Image"},
       {"type": "Popup", "on_back": [{"target": "@t", "component": "Tally", "call": "backed"}]}],
     "children": [{"id": "ok", "name": "Ok", "components": [
       {"type": "RectTransform", "size": [100, 50]}, {"type": "Image"},
       {"type": "Button", "on_click": [{"target": "@t", "component": "Tally", "call": "panel_clicked"}]}]}]},
    {"id": "note", "name": "Note", "active": false, "components": [
       {"type": "RectTransform", "anchored_position": [0, 250], "size": [300, 100]}, {"type": "Image"},
       {"type": "Popup"}]},
    {"id": "cover2", "name": "Loading", "active": false, "components": [
       {"type": "RectTransform", "size": [1280, 720]}, {"type": "Image"}, {"type": "Popup", "closes_on_back": false}]}
  ]}
]})";

// Holds raw pointers to the counter and the popups, which belong to the world: they are good only
// while this scene stays loaded.
class EventSystemTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // A scene that fails to load ends SetUp here with the loader's error, and the test body does
    // not run.
    ASSERT_TRUE(world().scenes().load_text("events", kScene, "events.json")) << world().scenes().last_error();
    frames(1);
    tally = world().find("Tally")->get_component<Tally>();
    // The outer loop goes over the names, so the popups land as 0 Panel, 1 Note, 2 Loading
    // whatever their order in the world. Tests pick them by index; a popup renamed in the scene
    // would shift those after it.
    for (const char* name : {"Panel", "Note", "Loading"})
      for (const auto& o : world().objects())
        if (o->name() == name) popups.push_back(o.get());
  }
  // Calls that leave out the finger all speak for finger 0, so a down, a move and an up written
  // that way form one gesture.
  void pointer(InputKind kind, float x, float y, int finger = 0) {
    events().post(InputEvent::pointer_event(kind, Vec2(x, y), finger));
  }
  void key(Key k, bool down) { events().post(InputEvent::key_event(k, down)); }
  Tally* tally = nullptr;
  std::vector<SceneObject*> popups;  // Panel, Note, Loading
};

TEST_F(EventSystemTest, PressDragAndClickFollowTheTopmostTargetAndTheDragThreshold) {
  // One gesture per case; presses is the expected number of downs and of ups alike, as a button
  // that was pressed must also be released.
  struct Case {
    const char* name;
    Vec2 down;
    Vec2 move;  // (-1, -1): no motion in between
    Vec2 up;
    int presses, clicks;
  };
  // The threshold is 10: a move by (6, 4) is about 7.2 long and still clicks, while 40 to the side
  // does not, even after coming back. x 1130 lies past the button's right edge at 1120, and x 840
  // falls under the cover, which spans 800 to 880.
  const Case cases[] = {
      {"pressed and released at its centre", Vec2(960, 540), Vec2(-1), Vec2(960, 540), 1, 1},
      {"moved less than the drag threshold", Vec2(960, 540), Vec2(966, 544), Vec2(966, 544), 1, 1},
      {"dragged away and back", Vec2(960, 540), Vec2(1000, 540), Vec2(960, 540), 1, 0},
      {"released just beside it", Vec2(1110, 540), Vec2(-1), Vec2(1130, 540), 1, 0},
      {"pressed where a later image covers it", Vec2(840, 540), Vec2(-1), Vec2(840, 540), 0, 0},
  };
  for (const Case& c : cases) {
    tally->downs = tally->ups = tally->clicks = 0;
    pointer(InputKind::PointerDown, c.down.x, c.down.y);
    frames(1);
    EXPECT_EQ(tally->downs, c.presses) << c.name;
    // Holds for the covered press too: the pointer counts as down whatever element it met.
    EXPECT_TRUE(input().pointer_down) << c.name;
    // Vec2(-1) marks a case without motion, and x alone is tested for it. Move and release are
    // handled in the same frame, so the far point of a drag must count although the pointer is
    // back by the frame's end.
    if (c.move.x >= 0) pointer(InputKind::PointerMove, c.move.x, c.move.y);
    pointer(InputKind::PointerUp, c.up.x, c.up.y);
    frames(1);
    EXPECT_EQ(tally->ups, c.presses) << c.name << ": the release reaches the button pressed, wherever it is";
    EXPECT_EQ(tally->clicks, c.clicks) << c.name;
  }
}

TEST_F(EventSystemTest, FingersHoldTheirOwnElements) {
  auto* wheel = world().find("Wheel")->get_component<SteeringWheel>();
  // The wheel's centre is (240, 500): the finger goes down 80 above it and moves to 80 right of
  // it, which turns the wheel by 90 degrees. The second finger's press falls between the two
  // events and must not disturb the turn.
  pointer(InputKind::PointerDown, 240, 420, 0);  // above the wheel's centre
  pointer(InputKind::PointerDown, 960, 540, 1);  // the pedal
  pointer(InputKind::PointerMove, 320, 500, 0);  // a quarter turn to the right
  frames(1);
  EXPECT_NEAR(wheel->angle, 90, 1);
  EXPECT_EQ(tally->downs, 1);
  pointer(InputKind::PointerUp, 960, 540, 1);
  frames(1);
  EXPECT_EQ(tally->clicks, 1);
  EXPECT_TRUE(wheel->held()) << "the other finger still holds the wheel";
  // No release is posted for finger 0; the cancel alone makes the wheel let go.
  events().post(InputEvent{InputKind::Cancel});
  run_for(1);
  EXPECT_EQ(wheel->angle, 0) << "let go, it returns to the centre";
}

TEST_F(EventSystemTest, APopupIsDrawnOnTopAndBlocksWhatLiesBehindIt) {
  SceneObject* panel = popups[0];
  panel->set_active(true);
  frames(1);
  // Notes the names in the order the layout visits them, so the last name is the element drawn on
  // top.
  struct Order : UiVisitor {
    std::vector<std::string> names;
    void element(const UiElement& e) override { names.push_back(e.object->name()); }
  } order;
  events().layout().walk(world(), events().screen(), order);
  ASSERT_FALSE(order.names.empty());
  EXPECT_EQ(order.names.back(), "Ok") << "the popup and its button come after every other element";

  // Behind it, outside its rectangle: neither the pointer nor the key reaches the button.
  pointer(InputKind::PointerDown, 960, 540);
  // The panel spans x 440..840 and y 260..460, so (960, 540) misses it but lies on the button
  // behind.
  pointer(InputKind::PointerUp, 960, 540);
  key(Key::Up, true);
  frames(1);
  key(Key::Up, false);
  frames(1);
  // Neither counter can go below zero, so a sum of 0 means there was no press and no click, by
  // pointer or by key.
  EXPECT_EQ(tally->downs + tally->clicks, 0);
  // Its own button works.
  pointer(InputKind::PointerDown, 640, 360);
  pointer(InputKind::PointerUp, 640, 360);
  frames(1);
  EXPECT_EQ(tally->panel_clicks, 1);
}

// Pad button and keyboard key work one and the same key: it goes down with the first of them and
// up when the last lets go. Two presses and two releases thus give one down, one up and one click.
TEST_F(EventSystemTest, AControllerButtonWorksTheKeyButtonOfItsKey) {
  const int a = static_cast<int>(PadButton::A);  // holds Up, the pedal's key
  events().post(InputEvent::gamepad_button(a, true));
  frames(1);
  EXPECT_EQ(tally->downs, 1);
  key(Key::Up, true);  // the keyboard joins in: the key was held already
  events().post(InputEvent::gamepad_button(a, false));
  frames(1);
  EXPECT_EQ(tally->ups, 0) << "still held by the keyboard";
  key(Key::Up, false);
  frames(1);
  EXPECT_EQ(tally->downs, 1);
  EXPECT_EQ(tally->ups, 1);
  EXPECT_EQ(tally->clicks, 1);
}

TEST_F(EventSystemTest, AKeyHeldWhenAPopupOpensStillLetsGoOfItsButton) {
  key(Key::Up, true);
  frames(1);
  EXPECT_EQ(tally->downs, 1);
  // The cover goes up while the key is down, so press and release fall on different sides of the
  // change: the release still arrives, the click is dropped.
  popups[2]->set_active(true);  // a loading cover comes up
  frames(1);
  key(Key::Up, false);
  frames(1);
  EXPECT_EQ(tally->ups, 1) << "a held pedal never sticks";
  EXPECT_EQ(tally->clicks, 0) << "but it is not clicked behind the cover";
}

TEST_F(EventSystemTest, TheBackKeyClosesTheTopPopup) {
  SceneObject *panel = popups[0], *note = popups[1], *cover = popups[2];
  panel->set_active(true);
  frames(1);
  // Shown a frame after the panel, which makes the note the last one shown.
  note->set_active(true);
  frames(1);
  key(Key::Escape, true);
  frames(1);
  EXPECT_FALSE(note->active_self()) << "the note was shown last: it closes first";
  EXPECT_TRUE(panel->active_self());
  // Back acts on a press, so the key has to come up before it can close the next popup. The panel
  // stays active because its on_back is bound to a call that only counts.
  key(Key::Escape, false);
  key(Key::Escape, true);
  frames(1);
  EXPECT_EQ(tally->backs, 1) << "the panel's own back action runs instead of switching it off";
  EXPECT_TRUE(panel->active_self());
  key(Key::Escape, false);
  cover->set_active(true);
  frames(1);
  key(Key::Escape, true);
  frames(1);
  EXPECT_TRUE(cover->active_self()) << "a cover that does not close on back stays";
  EXPECT_EQ(tally->backs, 1) << "and nothing behind it hears the key";
}

TEST_F(EventSystemTest, AFingerOrAKeyHeldBeforeAButtonShowsPressesItWhenItShows) {
  SceneObject* go = world().find("Go");
  SceneObject* cover = popups[2];
  struct Case {
    const char* name;
    bool finger;     // a finger held at the button's centre; otherwise the button's key
    bool slid;       // the finger moved past the drag threshold (and back) before the button showed
    bool covered;    // a loading cover shows the button first, then goes
    int presses;
  };
  const Case cases[] = {
      {"a finger held still", true, false, false, 1},
      {"a finger that slid about first", true, true, false, 0},
      {"a held key", false, false, false, 1},
      {"a held key, the button under a cover until it goes", false, false, true, 1},
  };
  for (const Case& c : cases) {
    tally->downs = tally->ups = tally->clicks = 0;
    // The button is off when the finger or key goes down, so a press can only come from its
    // showing later.
    go->set_active(false);
    frames(1);
    if (c.finger) {
      pointer(InputKind::PointerDown, 960, 540);
      // 40 to the side and back: the finger ends on the button, but having passed the threshold of
      // 10 it no longer presses it.
      if (c.slid) pointer(InputKind::PointerMove, 1000, 540);
      if (c.slid) pointer(InputKind::PointerMove, 960, 540);
    } else {
      key(Key::Up, true);
    }
    frames(2);
    // The cover goes up before the button does, so the button is blocked from the moment it shows.
    if (c.covered) cover->set_active(true);
    go->set_active(true);
    frames(2);
    EXPECT_EQ(tally->downs, c.covered ? 0 : c.presses) << c.name;
    if (c.covered) {
      cover->set_active(false);
      frames(2);
      EXPECT_EQ(tally->downs, c.presses) << c.name << ": once the cover has gone";
    }
    // The note opens and closes with the input still held. It is gone again before the release, so
    // the release counts as a click.
    popups[1]->set_active(true);  // the interface changes again while it is held
    frames(2);
    popups[1]->set_active(false);
    frames(2);
    EXPECT_EQ(tally->downs, c.presses) << c.name << ": pressed once, not again at each change";
    if (c.finger) pointer(InputKind::PointerUp, 960, 540);
    else key(Key::Up, false);
    frames(1);
    EXPECT_EQ(tally->ups, c.presses) << c.name;
    EXPECT_EQ(tally->clicks, c.presses) << c.name << ": let go on it, as a press made there";
  }
}

}  // namespace
