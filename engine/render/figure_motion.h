#pragma once
#include "engine/core/component.h"

namespace engine {

class Animator;

/// Moves a person figure by its object's Animator parameter "walk": while walking the `body` object
/// bobs `bob_height` metres up and down at `step_rate` (radians of the step cycle per second) and
/// the `arm` hangs down; while standing the arm is raised and waves to and fro at `wave_rate`.
/// The body and the arm are children of the figure's object (the arm turns about its local z,
/// pivoting at its shoulder).
class FigureMotion : public Component {
 public:
  Ref<SceneObject> body, arm;
  float bob_height = 0.06f;
  float step_rate = 10;
  float wave_rate = 7;

  void awake() override;
  void update() override;

 private:
  Ref<Animator> animator_;
  float phase_ = 0;
  float body_y_ = 0;  // the body's own height in the scene
  bool placed_ = false;
};

}  // namespace engine
