#include "level/timer.h"

#include <cmath>
#include <string>

#include "engine/core/world.h"
#include "progress/run_state.h"

using namespace engine;

void timer::start() { time = 10; }

void timer::update() {
  if (!stopped_ && completePanel && completePanel->active_in_hierarchy()) stopped_ = true;
  if (stopped_) return;
  if (time >= 0) {
    // Scaled frame time: the countdown stands still while the game is paused.
    time -= world().delta_time();
    if (Text* t = timeTxt.get()) t->text = "0" + std::to_string(static_cast<int>(std::floor(time)));
  }
  // Checked on the value just computed, so the frame that drops below 1 both shows and fails.
  if (time < 1) {
    GlobalConstant::failReason = kTimeOutReason;
    if (SceneObject* p = failedPanel.get()) p->set_active(true);
    if (SceneObject* p = controllPanel.get()) p->set_active(false);
    world().destroy(object());  // released at the end of this frame: no further frames run
  }
}

STOPLINE_COMPONENT(timer) {
  t.field<&timer::timeTxt>("timeTxt")
      .field<&timer::failedPanel>("failedPanel")
      .field<&timer::controllPanel>("controllPanel")
      .field<&timer::completePanel>("completePanel");
}
