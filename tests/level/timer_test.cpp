/*
 * Runs the level countdown on simulated time and checks the text it shows, when it fails and what
 * stops it. Failure is seen through three changes together: the failed panel goes on, the controls
 * go off and the timer's own object is destroyed. The fixture wires the timer to its label and
 * panels by hand, and tests then move time with frames or whole seconds.
 */
#include "level/timer.h"

#include <string>
#include <vector>

#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

class Countdown : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    build();
  }
  // Kept apart from SetUp because the table test restarts the world for each row and then needs
  // new objects and pointers.
  void build() {
    failed = &world().create_object("FailedPanel", nullptr, false);
    controls = &world().create_object("Controls");
    holder = &world().create_object("Timer");
    countdown = &holder->add_component<timer>();
    label = &world().create_object("TimeText").add_component<Text>();
    countdown->timeTxt = label;
    countdown->failedPanel = failed;
    countdown->controllPanel = controls;
  }
  bool failed_now() const { return failed->active_self() && !controls->active_self() && !holder; }

  SceneObject *failed = nullptr, *controls = nullptr;
  // A Ref rather than a plain pointer, because it turns false once the timer object is destroyed.
  Ref<SceneObject> holder;
  timer* countdown = nullptr;
  Text* label = nullptr;
};

TEST_F(Countdown, ACompletedLevelStopsTheCountdownForGood) {
  SceneObject& complete = world().create_object("CompletePanel", nullptr, false);
  countdown->completePanel = &complete;
  run_for(5);
  std::string shown = label->text;
  complete.set_active(true);
  // With the 5 s before it this makes 15 s, longer than the whole countdown, so a timer still
  // running would have failed by now.
  run_for(10);
  EXPECT_TRUE(holder) << "a completed level never fails";
  EXPECT_FALSE(failed->active_self());
  EXPECT_TRUE(countdown->stopped());
  EXPECT_EQ(label->text, shown);
}

TEST_F(Countdown, RunningOutRecordsTheTimeOutForTheFailMessage) {
  GlobalConstant::failReason = 0;  // left over from an earlier level
  run_for(9.1);
  ASSERT_TRUE(failed_now());
  EXPECT_EQ(GlobalConstant::failReason, timer::kTimeOutReason);
}

TEST_F(Countdown, AtSixtyFramesASecondCountsDownAndFailsBelowOneSecond) {
  std::vector<std::string> seen;
  int frame = 0;
  // The limit of 1000 frames, over 16 s, ends the loop if the timer never fails; the expected end
  // is near frame 540.
  while (holder && frame < 1000) {
    frames(1);
    ++frame;
    if (seen.empty() || seen.back() != label->text) seen.push_back(label->text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"09", "08", "07", "06", "05", "04", "03", "02", "01", "00"}));
  EXPECT_NEAR(frame * kFrame, 9.0, 0.02) << "fails when less than one second is left, not at 0";
  EXPECT_TRUE(failed_now());
}

struct Step {
  double real;  // one frame of this real time
  float scale;
};

struct CountdownCase {
  const char* name;
  double first_seconds;  // at 60 frames a second
  std::vector<Step> then;
  const char* text;  // null: not checked
  bool failed;
};

TEST_F(Countdown, ShowsWholeSecondsRoundedDownAndFailsInTheFrameThatDropsBelowOne) {
  // The countdown starts at 10, so 8.5 s leave 1.5. A frame of 1/3 s at scale 3.3 takes 1.1 and
  // leaves 0.4; at scale 6 it takes 2 and leaves -0.5.
  const CountdownCase cases[] = {
      {"9.98 s left", 0, {{0.02, 1}}, "09", false},
      {"1.5 s left", 8.5, {}, "01", false},
      {"0.4 s left: shown and failed in one frame", 8.5, {{1.0 / 3, 3.3f}}, "00", true},
      {"one long frame from above 1 to below 0", 8.5, {{1.0 / 3, 6}}, nullptr, true},
      {"paused: nothing moves", 8.5, {{1.0 / 3, 0}, {1.0 / 3, 0}, {1.0 / 3, 0}}, "01", false},
  };
  for (const CountdownCase& c : cases) {
    SCOPED_TRACE(c.name);
    restart_world();
    build();
    run_for(c.first_seconds);
    // Read before the extra frames so that the paused row can demand exactly the same value
    // afterwards.
    const float before = countdown->time_left();
    for (const Step& s : c.then) {
      world().set_time_scale(s.scale);
      frames(1, s.real);
    }
    if (c.text) {
      EXPECT_EQ(label->text, c.text);
    }
    EXPECT_EQ(failed_now(), c.failed);
    if (!c.failed) {
      EXPECT_FALSE(failed->active_self());
    }
    if (!c.then.empty() && c.then.back().scale == 0) {
      EXPECT_EQ(countdown->time_left(), before) << "paused";
    }
  }
}

}  // namespace
