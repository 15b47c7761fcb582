#pragma once
#include <vector>

#include "engine/core/component.h"

/// Switches on the content root of the current play mode ("mode": 0 bus, 1 monster truck,
/// 2 mini truck, 3 truck and trailer) when the scene is created; the other roots stay off.
class ModeSelector : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> roots;

  void awake() override;
};
