// Which interface draws above which in the shipped bus level, and what a press there reaches.
#include <string>
#include <vector>

#include "engine/ui/layout.h"
#include "engine/ui/ui.h"
#include "level/level_controller.h"
#include "prompts/prompts.h"
#include "level_fixture.h"

using namespace engine;

namespace {

constexpr double kUntilControls = 7.5;
const char* const kDrivingButtons[] = {"Throttle", "Brake", "HandBrake", "Engine", "Camera", "Lights", "Rewind",
                                       "PauseButton", "ResetButton", "Continue"};

/// The objects of a layout walk in drawing order.
struct DrawOrder : UiVisitor {
  std::vector<const SceneObject*> drawn;
  void element(const UiElement& e) override { drawn.push_back(e.object); }
  int index_of(const SceneObject* o) const {
    for (std::size_t i = 0; i < drawn.size(); ++i)
      if (drawn[i] == o) return static_cast<int>(i);
    return -1;
  }
};

class HudLayering : public testing_support::GameplayTest {
 protected:
  void play(int level) {
    load_level(level);
    canvas = gm->failPanel->transform().parent();
    run_for(kUntilControls);
  }
  SceneObject& shown(const char* name) {
    SceneObject* o = canvas->find_child(name);
    EXPECT_NE(o, nullptr) << name;
    o->set_active(true);
    frames(2);
    return *o;
  }
  /// `cover` draws above every driving button on screen, and a press on any of them reaches
  /// something other than that button.
  void expect_covers(const SceneObject& cover) {
    DrawOrder order;
    layout.walk(world(), kScreen, order);
    int top = order.index_of(&cover);
    ASSERT_GE(top, 0) << cover.name() << " is drawn";
    bool pedal_checked = false;
    for (const char* name : kDrivingButtons) {
      SceneObject* b = world().find(name);
      if (!b) continue;  // not on screen
      UiElement e;
      if (!layout.find(world(), kScreen, *b, e)) continue;
      pedal_checked |= std::string(name) == "Throttle";
      EXPECT_LT(order.index_of(b), top) << name << " draws over " << cover.name();
      Button* reached = layout.button_at(world(), kScreen, e.screen_point(Vec2(0.5f)));
      EXPECT_NE(reached, b->get_component<Button>()) << name << " takes a press through " << cover.name();
    }
    EXPECT_TRUE(pedal_checked) << "the pedals are on screen under " << cover.name();
  }
  static constexpr Vec2 kScreen = Vec2(1280, 720);
  InterfaceLayout layout;
  SceneObject* canvas = nullptr;
};

// The loading cover and each panel (the bus level's own complete panel too) sit above the driving
// controls and the first level's tutorial, and keep presses from them.
TEST_F(HudLayering, CoversDrawAboveTheDrivingControlsAndTakeTheirPresses) {
  for (const char* cover : {"PausePanel", "FailPanel", "CompletePanel", "LevelComplete2", "LoadingPanel"}) {
    SCOPED_TRACE(cover);
    play(2);
    ASSERT_NE(world().find("Throttle"), nullptr) << "the controls show";
    shown("TutorialPanel");
    ASSERT_NE(world().find("Continue"), nullptr) << "the tutorial shows";
    expect_covers(shown(cover));
  }
}

// The loading cover is above everything else on screen, panels and notices included.
TEST_F(HudLayering, LoadingIsAboveEverything) {
  play(2);
  shown("PausePanel");
  shown("InfoPanel");
  SceneObject& loading = shown("LoadingPanel");
  DrawOrder order;
  layout.walk(world(), kScreen, order);
  int top = order.index_of(&loading);
  ASSERT_GE(top, 0);
  for (std::size_t i = static_cast<std::size_t>(top) + 1; i < order.drawn.size(); ++i) {
    bool inside = false;
    for (const SceneObject* o = order.drawn[i]; o && !inside; o = o->transform().parent()) inside = o == &loading;
    EXPECT_TRUE(inside) << order.drawn[i]->name() << " draws over the loading cover";
  }
}

// Two notices raised together show one after the other, never both at once.
TEST_F(HudLayering, NoticesShowOneAtATime) {
  play(2);
  gm->UnlockBus();
  gm->info();
  SceneObject* unlock = canvas->find_child("UnlockBusInfo");
  SceneObject* wrong = canvas->find_child("InfoPanel");
  ASSERT_TRUE(unlock && wrong);
  bool saw_unlock = false, saw_wrong = false;
  for (int i = 0; i < 60 * 20; ++i) {
    frames(1);
    bool u = unlock->active_in_hierarchy(), w = wrong->active_in_hierarchy();
    ASSERT_FALSE(u && w) << "both notices at frame " << i;
    saw_unlock |= u;
    saw_wrong |= w;
  }
  EXPECT_TRUE(saw_unlock && saw_wrong) << "the queued notice shows after the first";
}

// On the first level the tutorial follows the get-ready cover; they are never on screen together.
TEST_F(HudLayering, TutorialAndGetReadyNeverTogether) {
  load_level(0);
  canvas = gm->failPanel->transform().parent();
  SceneObject* ready = canvas->find_child("Loading2");
  SceneObject* tutorial = canvas->find_child("TutorialPanel");
  ASSERT_TRUE(ready && tutorial);
  bool saw_tutorial = false;
  for (int i = 0; i < 60 * 12; ++i) {
    frames(1);
    ASSERT_FALSE(ready->active_in_hierarchy() && tutorial->active_in_hierarchy()) << "together at frame " << i;
    saw_tutorial |= tutorial->active_in_hierarchy();
  }
  EXPECT_TRUE(saw_tutorial) << "the first level shows its tutorial";
}

}  // namespace

namespace {

// The rate prompt raised as a level completes (the third completed level of a run) lies above the
// complete panel: "Later" takes the press and closes it, and the panel's Next takes presses again.
TEST_F(HudLayering, TheRatePromptOfACompletedLevelIsAnsweredAboveTheCompletePanel) {
  play(2);
  ASSERT_NE(world().instantiate("RatePrompt", Vec3(0), Quat(1, 0, 0, 0)), nullptr);  // as the menu carries it
  SceneObject& complete = shown("CompletePanel");
  run_for(0.7);  // faded in
  for (int level = 0; level < 3; ++level) rating_occasion();
  SceneObject* prompt = world().find("RatePopup");
  ASSERT_TRUE(prompt && prompt->active_in_hierarchy()) << "the third occasion shows it";
  frames(1);
  EXPECT_FALSE(tap(complete.find_child("Next"))) << "the panel's buttons wait under the prompt";
  EXPECT_TRUE(tap(prompt->find_child("rateBox/rateLater")));
  EXPECT_FALSE(prompt->active_in_hierarchy());
  EXPECT_TRUE(tap(complete.find_child("Next")));
}

}  // namespace
