#pragma once
#include <vector>

#include "engine/core/component.h"

namespace engine {

class VehicleController;

/// Turns a vehicle's wheel objects (children of the vehicle, their axles along x): all of them roll
/// with the controller's speed on the same object, and the `steered` ones also turn about y with the
/// steering input, up to the controller's largest steering angle. Each wheel keeps the position the
/// scene gives it; its rotation is set every frame.
class WheelSpin : public Component {
 public:
  std::vector<Ref<SceneObject>> wheels;
  std::vector<Ref<SceneObject>> steered;
  /// Rolling radius, metres.
  float radius = 0.5f;

  /// How far the wheels have rolled, radians (forward positive).
  float roll() const { return roll_; }

  void awake() override;
  void update() override;

 private:
  Ref<VehicleController> controller_;
  float roll_ = 0;
};

}  // namespace engine
