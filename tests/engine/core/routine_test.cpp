/*
 * Checks how a world runs component routines (coroutines) and delayed calls: when each kind of
 * wait resumes, in what order, and what ends a routine for good. The components defined first
 * write to a log or set flags as their bodies advance; each test drives the world frame by frame
 * and compares what was written. A body runs inside start_routine up to its first wait, so a log
 * can hold entries before a frame has run. Stopping a routine and releasing its coroutine frame
 * are separate events, and guard objects held in those frames show the release.
 */
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// A component whose routines record what they did and when (in frames).
class Sequencer : public Component {
 public:
  std::vector<std::string> log;
  Ref<SceneObject> to_switch_off;

  Routine timed(double seconds) {
    log.push_back("begin");
    co_await wait_seconds(seconds);
    // The frame number in the entry lets a test pin down the exact frame of the resume.
    log.push_back("after " + std::to_string(world().frame_count()));
  }
  Routine realtime(double seconds) {
    co_await wait_seconds_realtime(seconds);
    log.push_back("real " + std::to_string(world().frame_count()));
  }
  Routine switch_self_off() {
    log.push_back("switching off");
    // Switching off does not unwind the body, which is still running here: the next entry is
    // logged, and the routine ends on reaching the co_await.
    object().set_active(false);
    log.push_back("runs on to the next wait");
    co_await next_frame();
    log.push_back("never");
  }
  Routine ticker() {
    for (;;) {
      co_await next_frame();
      log.push_back("tick");
    }
  }
  Routine child() {
    co_await wait_seconds(0.5);
    log.push_back("child done");
  }
  Routine parent() {
    // The parent goes on only after the child's body has ended, so the child's entry comes first
    // in the log.
    co_await child();
    log.push_back("parent resumed");
  }
  Routine stepper() {
    co_await next_fixed_step();
    log.push_back("step " + std::to_string(world().fixed_step_count()));
    co_await end_of_frame();
    log.push_back("end of frame " + std::to_string(world().frame_count()));
  }
  void poke() {
    log.push_back("poked at " + std::to_string(world().frame_count()));
    ++pokes;
  }
  // Static, so it can still be read after the component that was poked has been destroyed.
  static inline int pokes = 0;
};

// The strings are the names that start_routine("ticker") and invoke("poke", ...) look up.
STOPLINE_COMPONENT(Sequencer) {
  t.routine<&Sequencer::ticker>("ticker").operation<&Sequencer::poke>("poke");
}

/// Routines that log their number on every resume after a first wait of some kind.
class Numbered : public Component {
 public:
  enum First { NextFrame, Timer, EndOfFrame, FixedStep };
  std::vector<int> log;
  std::uint64_t start_in_frame = 0;  // update() starts routine 5 in this frame

  void update() override {
    if (world().frame_count() == start_in_frame) start_routine(ticks(5, NextFrame));
  }
  Routine ticks(int n, First first) {
    // Only the first wait differs. The loop then puts all routines in the same next_frame wait,
    // which they enter at different points of a frame.
    switch (first) {
      case Timer: co_await wait_seconds(0.03); break;
      case EndOfFrame: co_await end_of_frame(); break;
      case FixedStep: co_await next_fixed_step(); break;
      case NextFrame: co_await next_frame(); break;
    }
    for (;;) {
      log.push_back(n);
      co_await next_frame();
    }
  }
};

/// Sets a flag when the routine frame holding it is destroyed.
struct FrameGuard {
  bool* destroyed;
  // Runs when the body finishes and also when a suspended frame is destroyed, so the flag alone
  // does not tell the two apart. The flag must outlive the frame.
  ~FrameGuard() { *destroyed = true; }
};

/// A routine that waits once (of a given kind), optionally after stopping itself.
class OneWait : public Component {
 public:
  enum Kind { NextFrame, FixedStep, EndOfFrame, Seconds, Realtime, Child };
  bool resumed = false, destroyed = false, child_destroyed = false;

  Routine child() {
    FrameGuard guard{&child_destroyed};
    co_await wait_seconds(0.01);
  }
  Routine wait_once(Kind kind, bool stop_self) {
    FrameGuard guard{&destroyed};
    // This stops the routine that is now running too, but the body still goes on to the wait below
    // and is not resumed from there.
    if (stop_self) stop_all_routines();
    switch (kind) {
      case NextFrame: co_await next_frame(); break;
      case FixedStep: co_await next_fixed_step(); break;
      case EndOfFrame: co_await end_of_frame(); break;
      case Seconds: co_await wait_seconds(0.01); break;
      case Realtime: co_await wait_seconds_realtime(0.01); break;
      case Child: co_await child(); break;
    }
    resumed = true;
  }
};

/// Stops another routine when the routine frame holding it is destroyed.
struct StopsOnDestroy {
  Component* owner;
  // A pointer, because the handle is assigned only after first() has started and built this
  // object; it is read at destruction.
  RoutineHandle* other;
  ~StopsOnDestroy() { owner->stop_routine(*other); }
};

class Chained : public Component {
 public:
  RoutineHandle second;
  bool second_destroyed = false;
  Routine first() {
    StopsOnDestroy stops{this, &second};
    for (;;) co_await next_frame();
  }
  Routine other() {
    FrameGuard guard{&second_destroyed};
    for (;;) co_await next_frame();
  }
};

class Routines : public testing_support::WorldTest {
 protected:
  Sequencer& make(bool active = true) {
    SceneObject& o = world().create_object("seq", nullptr, active);
    return o.add_component<Sequencer>();
  }
};

TEST_F(Routines, BodyRunsAtOnceAndResumesOnTheFirstFrameTheWaitIsCovered) {
  Sequencer& s = make();
  s.start_routine(s.timed(0.05));
  EXPECT_EQ(s.log, std::vector<std::string>{"begin"});
  frames(3, 0.02);  // 0.02, 0.04, 0.06: covered in frame 3
  EXPECT_EQ(s.log, (std::vector<std::string>{"begin", "after 3"}));
}

TEST_F(Routines, GameTimeWaitsStandStillAtTimeScaleZeroRealTimeDoNot) {
  Sequencer& s = make();
  s.start_routine(s.timed(0.09));
  s.start_routine(s.realtime(0.09));
  // Real time reaches 0.10 s in frame 5 and covers 0.09 s, while game time stands still for ten
  // frames. From frame 11 on it gains 0.02 s a frame, so the other wait is covered in frame 15.
  world().set_time_scale(0);
  frames(10, 0.02);
  EXPECT_EQ(s.log, (std::vector<std::string>{"begin", "real 5"}));
  world().set_time_scale(1);
  frames(5, 0.02);
  EXPECT_EQ(s.log.back(), "after 15");
}

TEST_F(Routines, ARoutineThatSwitchesItsObjectOffEndsAtItsNextWait) {
  Sequencer& s = make();
  s.start_routine(s.switch_self_off());
  // The object is on again before a frame runs, so the missing third entry shows that the routine
  // has ended and was not just paused.
  s.object().set_active(true);
  frames(3);
  EXPECT_EQ(s.log, (std::vector<std::string>{"switching off", "runs on to the next wait"}));
}

TEST_F(Routines, DisablingTheComponentKeepsRoutinesSwitchingOffStopsThem) {
  Sequencer& s = make();
  s.start_routine(s.ticker());
  s.set_enabled(false);
  frames(2);
  EXPECT_EQ(s.log.size(), 2u) << "disabled components keep their routines";
  s.object().set_active(false);
  s.object().set_active(true);
  frames(2);
  EXPECT_EQ(s.log.size(), 2u) << "switching the object off stopped them for good";
}

TEST_F(Routines, StartAndStopByNameAndHandle) {
  Sequencer& s = make();
  EXPECT_TRUE(s.start_routine("ticker"));
  EXPECT_FALSE(s.start_routine("no such routine"));
  EXPECT_EQ(errors().size(), 1u);
  frames(2);
  s.stop_routine("ticker");
  frames(2);
  EXPECT_EQ(s.log.size(), 2u);
  // Started from the routine itself this time, to get a handle: one frame adds the third tick, and
  // the two after the stop add none.
  RoutineHandle h = s.start_routine(s.ticker());
  frames(1);
  s.stop_routine(h);
  frames(2);
  EXPECT_EQ(s.log.size(), 3u);
}

TEST_F(Routines, AwaitingARoutineResumesWhenItEnds) {
  Sequencer& s = make();
  s.start_routine(s.parent());
  // 0.45 s is short of the 0.5 s wait; 0.1 s more gives 0.55 s, which passes it without relying on
  // rounding at exactly 0.5.
  run_for(0.45, 0.05);
  EXPECT_TRUE(s.log.empty());
  run_for(0.1, 0.05);
  EXPECT_EQ(s.log, (std::vector<std::string>{"child done", "parent resumed"}));
}

TEST_F(Routines, FixedStepAndEndOfFrameWaits) {
  Sequencer& s = make();
  s.start_routine(s.stepper());
  world().frame(0.01);
  EXPECT_TRUE(s.log.empty()) << "no fixed step in a 0.01 s frame";
  // The total is now 0.02 s, enough for the first fixed step. The end-of-frame wait begun in that
  // step is met in the same frame.
  world().frame(0.01);
  EXPECT_EQ(s.log, (std::vector<std::string>{"step 1", "end of frame 2"}));
}

TEST_F(Routines, DueRoutinesOfAPhaseResumeInStartOrderWhateverOrderTheyStartedWaitingIn) {
  Numbered& n = world().create_object("numbered").add_component<Numbered>();
  n.start_in_frame = 2;
  n.start_routine(n.ticks(1, Numbered::Timer));       // due in step 6 of frame 2 from its timer
  n.start_routine(n.ticks(2, Numbered::EndOfFrame));  // frame 1 step 10, then waits from there
  n.start_routine(n.ticks(3, Numbered::FixedStep));   // the first fixed step comes in frame 2 (step 3)
  n.start_routine(n.ticks(4, Numbered::NextFrame));
  std::vector<std::vector<int>> per_frame;
  for (int i = 0; i < 4; ++i) {
    n.log.clear();
    world().frame(kFrame);
    per_frame.push_back(n.log);
  }
  // In frame 2 routine 3 starts its next_frame wait before routine 1 does, yet frame 3 logs 1
  // before 3. Routine 5 starts waiting in frame 2 and so first logs in frame 3.
  EXPECT_EQ(per_frame, (std::vector<std::vector<int>>{{4, 2}, {3, 1, 2, 4}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}}));
}

TEST_F(Routines, AStoppedRoutineNeverResumesAndItsFrameGoesWhateverItWaitsFor) {
  for (OneWait::Kind kind : {OneWait::NextFrame, OneWait::FixedStep, OneWait::EndOfFrame, OneWait::Seconds,
                             OneWait::Realtime, OneWait::Child}) {
    for (int how : {0, 1, 2}) {  // runs to its end; stopped by its handle while waiting; stops itself first
      SCOPED_TRACE("wait " + std::to_string(kind) + ", case " + std::to_string(how));
      OneWait& o = world().create_object("one wait").add_component<OneWait>();
      RoutineHandle h = o.start_routine(o.wait_once(kind, how == 2));
      // The body has already run up to its wait inside start_routine, so in case 2 the handle
      // returned belongs to a stopped routine.
      EXPECT_EQ(world().routine_running(h), how != 2);
      if (how == 1) o.stop_routine(h);
      EXPECT_EQ(world().routine_running(h), how == 0);
      frames(3, 0.02);
      EXPECT_EQ(o.resumed, how == 0);
      EXPECT_TRUE(o.destroyed);
      // In case 2 the parent stops itself before it reaches the child, so the child's frame is
      // checked only in the other two.
      if (kind == OneWait::Child && how != 2) {
        EXPECT_TRUE(o.child_destroyed);
      }
      EXPECT_FALSE(world().routine_running(h));
      world().destroy(o.object());
    }
  }
}

TEST_F(Routines, ARoutineStoppedWhileAnotherFrameIsReleasedGoesToo) {
  Chained& c = world().create_object("chained").add_component<Chained>();
  RoutineHandle first = c.start_routine(c.first());
  c.second = c.start_routine(c.other());
  c.stop_routine(first);
  frames(1);  // releasing the first frame stops the second routine, which goes in the same release
  EXPECT_TRUE(c.second_destroyed);
  EXPECT_FALSE(world().routine_running(c.second));
}

TEST_F(Routines, SwitchingAnObjectOffRightAfterAnotherWasDestroyedWithItsRoutinesIsSafe) {
  Sequencer& gone = make();
  gone.start_routine(gone.ticker());
  Sequencer& other = make();
  other.start_routine(other.ticker());
  world().destroy(gone.object());
  frames(1);  // freed at the end of the frame; its stopped routine's slot is released later
  other.object().set_active(false);
  frames(2);
  // The one tick comes from the frame run before the switch-off.
  EXPECT_EQ(other.log.size(), 1u);
}

TEST_F(Routines, InvokeSurvivesDeactivationAndEndsWithItsObject) {
  Sequencer& s = make();
  // Unlike a routine, an invoke keeps counting while its object is off: 5 frames of 0.02 s make
  // 0.10 s and cover 0.09 s.
  s.invoke("poke", 0.09);
  s.object().set_active(false);
  frames(5, 0.02);
  EXPECT_EQ(s.log, std::vector<std::string>{"poked at 5"});

  Sequencer& t = make();
  t.invoke("poke", 0.09);
  EXPECT_TRUE(t.is_invoking("poke"));
  world().destroy(t.object());
  // The first half of the test has already raised the counter, so it is compared with its present
  // value, not with 0.
  int before = Sequencer::pokes;
  frames(10, 0.02);
  EXPECT_EQ(Sequencer::pokes, before) << "a destroyed object's invokes never run";
}

TEST_F(Routines, InvokeOfAnUnknownOperationIsAnError) {
  Sequencer& s = make();
  // The error is expected from the call itself, before a frame has run.
  s.invoke("nothing", 0);
  EXPECT_EQ(errors().size(), 1u);
}

}  // namespace
