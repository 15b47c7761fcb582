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
    log.push_back("after " + std::to_string(world().frame_count()));
  }
  Routine realtime(double seconds) {
    co_await wait_seconds_realtime(seconds);
    log.push_back("real " + std::to_string(world().frame_count()));
  }
  Routine switch_self_off() {
    log.push_back("switching off");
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
  static inline int pokes = 0;
};

STOPLINE_COMPONENT(Sequencer) {
  t.routine<&Sequencer::ticker>("ticker").operation<&Sequencer::poke>("poke");
}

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
  RoutineHandle h = s.start_routine(s.ticker());
  frames(1);
  s.stop_routine(h);
  frames(2);
  EXPECT_EQ(s.log.size(), 3u);
}

TEST_F(Routines, AwaitingARoutineResumesWhenItEnds) {
  Sequencer& s = make();
  s.start_routine(s.parent());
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
  world().frame(0.01);
  EXPECT_EQ(s.log, (std::vector<std::string>{"step 1", "end of frame 2"}));
}

TEST_F(Routines, InvokeSurvivesDeactivationAndEndsWithItsObject) {
  Sequencer& s = make();
  s.invoke("poke", 0.09);
  s.object().set_active(false);
  frames(5, 0.02);
  EXPECT_EQ(s.log, std::vector<std::string>{"poked at 5"});

  Sequencer& t = make();
  t.invoke("poke", 0.09);
  EXPECT_TRUE(t.is_invoking("poke"));
  world().destroy(t.object());
  int before = Sequencer::pokes;
  frames(10, 0.02);
  EXPECT_EQ(Sequencer::pokes, before) << "a destroyed object's invokes never run";
}

TEST_F(Routines, InvokeOfAnUnknownOperationIsAnError) {
  Sequencer& s = make();
  s.invoke("nothing", 0);
  EXPECT_EQ(errors().size(), 1u);
}

}  // namespace
