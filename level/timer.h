#pragma once
#include "engine/core/component.h"
#include "engine/ui/ui.h"

/// A level's ten-second countdown: shows the whole seconds left and, once less than one second
/// remains, fails the level on its own (failure panel on, controls off, the timer's object gone).
class timer : public engine::Component {
 public:
  engine::Ref<engine::Text> timeTxt;
  /// The level-failed panel, switched on when time runs out.
  engine::Ref<engine::SceneObject> failedPanel;
  /// The on-screen driving controls, switched off when time runs out.
  engine::Ref<engine::SceneObject> controllPanel;

  void start() override;
  void update() override;

  /// Seconds left.
  float time_left() const { return time; }

 private:
  float time = 10;
};
