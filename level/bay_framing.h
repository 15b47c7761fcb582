#pragma once
#include "engine/core/component.h"

namespace engine {
class ChaseCamera;
}

/// Keeps the open bay in a driving camera's view while the bus pulls into it: on the camera object
/// (under the bus), each frame it asks the camera's `ChaseCamera` to frame the bay of the open stop,
/// the more the nearer the bus is (within `distance` metres, fully at half of it) and the slower it
/// goes (fully at `slow_speed` m/s and below, not at all from twice that).
class BayFraming : public engine::Component {
 public:
  float distance = 30;
  float slow_speed = 5;

  void awake() override;
  void update() override;

 private:
  engine::Ref<engine::ChaseCamera> camera_;
};
