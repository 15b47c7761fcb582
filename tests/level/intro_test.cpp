/*
 * Steps game time to just before and just after each moment of the level intro and of the tutorial
 * pages, and checks which objects are on. The intro tests build a small world by hand, call
 * begin() to note when the intro started, then move with at() to times counted from there; the
 * results show in the switched objects and in static fade and camera flags. The tutorial tests
 * read their pages back as a string such as "10". Both fixtures keep the tested object in a Ref,
 * which turns false once the object is gone.
 */
#include "level/intro.h"

#include <string>
#include <vector>

#include "effects/tweens.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

class Intro : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // Two seconds of flight is the default. Tests that need another time call restart_world() and
    // build again, so two intros never share a world.
    build(2);
  }
  /// The intro object with its camera child and the objects it switches; it starts in the next frame.
  void build(float seconds) {
    // These flags are static and outlive a world, so a true left by an earlier run would make the
    // fade checks pass wrongly.
    UIFade::fadeIn = false;
    UIFade::fadeOut = false;
    controls = &world().create_object("MobileControls", nullptr, false);
    signal = &world().create_object("Signal", nullptr, false);
    skip = &world().create_object("SkipButton");
    SceneObject& root = world().create_object("Intro");
    camera = &world().create_object("Camera", &root);
    intro = &root.add_component<levelIntro>();
    intro->time = seconds;
    intro->mobileControls = controls;
    intro->signalIndicator = signal;
    intro->skipButton = skip;
    holder = &root;
  }
  /// Runs until `seconds` of game time after the intro started.
  void at(double seconds) {
    while (world().time() + 1e-9 < start_ + seconds) frames(1);
  }
  void begin() {
    frames(1);  // the intro starts in this frame
    // Taken after the frame in which the intro starts, so at() counts from the intro's own start
    // and not from the creation of the world.
    start_ = world().time();
  }

  SceneObject *controls = nullptr, *signal = nullptr, *skip = nullptr, *camera = nullptr;
  levelIntro* intro = nullptr;
  Ref<SceneObject> holder;
  double start_ = 0;
};

TEST_F(Intro, FadesHandsOverAndShowsSignalThenControls) {
  begin();
  // The checks lie 0.05 s either side of an event: the fade in at 2 s, and the camera's hand-over
  // one second later.
  at(1.95);
  EXPECT_TRUE(skip->active_self());
  EXPECT_FALSE(UIFade::fadeIn);
  at(2.05);
  EXPECT_FALSE(skip->active_self()) << "a normal end hides the skip button";
  EXPECT_TRUE(UIFade::fadeIn);
  EXPECT_FALSE(UIFade::fadeOut);
  EXPECT_TRUE(camera->active_self());
  EXPECT_FALSE(GlobalConstant::iscamera);
  at(3.05);
  EXPECT_FALSE(camera->active_self());
  EXPECT_TRUE(GlobalConstant::iscamera);
  EXPECT_TRUE(UIFade::fadeOut);
  EXPECT_FALSE(UIFade::fadeIn);
  EXPECT_FALSE(signal->active_self());
  at(3.35);
  EXPECT_TRUE(signal->active_self());
  EXPECT_FALSE(controls->active_self());
}

// Times are game seconds counted from begin(), except `time`, which is the length of the camera
// flight.
struct Timing {
  const char* name;
  float time;
  double skip_at;  // negative: never pressed
  double controls_at;
};

TEST_F(Intro, ControlsAppearFivePointThreeSecondsAfterTheFlightOrTheSkip) {
  const Timing cases[] = {
      {"full intro: time + 5.3 s", 2, -1, 7.3},
      {"time not set: fades at once", 0, -1, 5.3},
      {"skip during the flight", 2, 0.5, 5.8},
      {"skip after the flight: the normal sequence ends first", 2, 2.5, 7.3},
  };
  for (const Timing& c : cases) {
    SCOPED_TRACE(c.name);
    restart_world();
    build(c.time);
    begin();
    if (c.skip_at >= 0) {
      at(c.skip_at);
      intro->skipCameraMove();
      EXPECT_TRUE(UIFade::fadeIn);
      EXPECT_FALSE(UIFade::fadeOut);
    }
    // The controls come 5.3 s after the fade begins: 2 + 5.3 = 7.3 for the full flight, 0.5 + 5.3
    // = 5.8 for an early skip. A skip at 2.5 comes after the fade at 2 and does not move the 7.3.
    at(c.controls_at - 0.05);
    EXPECT_FALSE(controls->active_self());
    EXPECT_TRUE(holder);
    at(c.controls_at + 0.1);  // each of the waits ends on a frame boundary
    EXPECT_TRUE(controls->active_self());
    EXPECT_FALSE(holder) << "the intro removes itself";
  }
}

TEST_F(Intro, TimeZeroFadesInTheNextFrame) {
  restart_world();
  build(0);
  begin();
  frames(1);
  EXPECT_TRUE(UIFade::fadeIn);
  EXPECT_FALSE(skip->active_self());
}

TEST_F(Intro, SkipStopsTheNormalSequenceAndLeavesTheSkipButton) {
  begin();
  at(0.5);
  intro->skipCameraMove();
  EXPECT_TRUE(intro->skipped());
  // A skip at 0.5 keeps the normal spacing after the fade: camera off 1 s later, at 1.5, and the
  // signal 0.3 s after that, at 1.8.
  at(1.55);
  EXPECT_FALSE(camera->active_self());
  EXPECT_TRUE(UIFade::fadeOut);
  at(1.75);
  EXPECT_FALSE(signal->active_self());
  at(1.85);
  EXPECT_TRUE(signal->active_self());
  // Just past 2 s, when the normal sequence would have faded in a second time.
  at(2.1);
  EXPECT_FALSE(UIFade::fadeIn) << "the normal sequence stopped at its check";
  EXPECT_TRUE(skip->active_self());
}

// ---- tutorial ------------------------------------------------------------------------------

class Tutorial : public testing_support::WorldTest {
 protected:
  void build(int count) {
    SceneObject& panel = world().create_object("Tutorial");
    tutorial = &panel.add_component<toturial>();
    for (int i = 0; i < count; ++i) {
      // Pages are created switched off, so the first one showing is the tutorial's own doing. The
      // list is never cleared, so build() is meant to run once per test.
      pages.push_back(&world().create_object("Page" + std::to_string(i), &panel, false));
      tutorial->Objects.emplace_back(pages.back());
    }
    holder = &panel;
  }
  /// Which pages are on, as a string of 0 and 1.
  std::string showing() const {
    std::string s;
    for (SceneObject* p : pages) s += p->active_self() ? '1' : '0';
    return s;
  }
  std::vector<SceneObject*> pages;
  toturial* tutorial = nullptr;
  Ref<SceneObject> holder;
};

TEST_F(Tutorial, TwoPagesFirstTurnsAfterTwoSecondsAndContinueRemovesIt) {
  build(2);
  frames(1);
  EXPECT_EQ(showing(), "10");
  run_for(1.95);
  EXPECT_EQ(showing(), "10");
  run_for(0.1);
  EXPECT_EQ(showing(), "01");
  // The argument is the index of the page to show. With two pages, index 2 lies past the last one,
  // so the tutorial ends.
  tutorial->Contrinue(2);
  EXPECT_EQ(showing(), "00");
  frames(1);
  EXPECT_FALSE(holder) << "removed at once";
}

TEST_F(Tutorial, FourPagesRunTwoSecondsAPageAfterContinue) {
  build(4);
  frames(1);
  run_for(2.05);
  ASSERT_EQ(showing(), "0100");
  tutorial->Contrinue(2);
  EXPECT_EQ(showing(), "0010");
  run_for(1.95);
  EXPECT_EQ(showing(), "0010");
  run_for(0.1);
  EXPECT_EQ(showing(), "0001");
  // Brings the time since the continue to 3.9 s, and the next step to 4.1 s, either side of the 4
  // s that two pages take.
  run_for(1.85);
  EXPECT_TRUE(holder);
  run_for(0.2);
  EXPECT_FALSE(holder) << "removed 2 s after the last page showed";
}

TEST_F(Tutorial, ContinueToPageZeroIsRefusedWithAWarning) {
  build(2);
  frames(1);
  // A refused call must leave the first page on, not switch it off before giving up.
  tutorial->Contrinue(0);
  EXPECT_EQ(showing(), "10");
  ASSERT_FALSE(log_lines().empty());
  EXPECT_NE(log_lines().back().find("Contrinue"), std::string::npos);
}

}  // namespace
