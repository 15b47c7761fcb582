#pragma once
#include "engine/core/component.h"
#include "engine/ui/ui.h"

/// A level's ten-second countdown: shows the whole seconds left and, once less than one second
/// remains, fails the level on its own (failure panel on with the time-out message, controls off,
/// the timer's object gone). The vehicle crossing the finish line in time stops it at the crossing,
/// and so does the level-complete panel showing: a level finished in time never fails.
class timer : public engine::Component {
 public:
  engine::Ref<engine::Text> timeTxt;
  /// The level-failed panel, switched on when time runs out.
  engine::Ref<engine::SceneObject> failedPanel;
  /// The on-screen driving controls, switched off when time runs out.
  engine::Ref<engine::SceneObject> controllPanel;
  /// The level-complete panel; once it shows, the countdown stands still for good.
  engine::Ref<engine::SceneObject> completePanel;

  /// The failure reason recorded when time runs out (the fail panel's time-out message).
  static constexpr int kTimeOutReason = 3;

  void start() override;
  void update() override;
  /// Stops the countdown for good where it stands (the finish line was crossed in time).
  void stop() { stopped_ = true; }

  /// Seconds left.
  float time_left() const { return time; }
  /// True once the countdown was stopped (the level finished in time).
  bool stopped() const { return stopped_; }

 private:
  float time = 10;
  bool stopped_ = false;
};
