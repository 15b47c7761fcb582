#pragma once
#include "engine/core/component.h"

/// Keeps its object facing the player's vehicle (the scene object tagged "Player").
class lookAt : public engine::Component {
 public:
  void start() override;
  void update() override;

 private:
  engine::Ref<engine::SceneObject> target;
};
