#pragma once
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/tween/tween.h"

namespace engine {

class Animator;

/// Swings a vehicle's door leaves open and shut by the Animator parameter `parameter` ("isOpen") on
/// the same object. Each leaf is an object under the vehicle whose origin is its hinge; opening
/// turns it by its entry of `open_angles` (degrees about the vehicle's up axis, positive turning
/// left seen from above) over `swing_time` seconds through a tween, shutting turns it back. A change
/// of mind half way swings back from where the leaf stands. Between swings each leaf rests exactly
/// at its pose: the scene's rotation when shut, that turned by its angle when open.
class VehicleDoors : public Component {
 public:
  std::vector<Ref<SceneObject>> leaves;
  std::vector<float> open_angles;
  float swing_time = 0.6f;
  std::string parameter = "isOpen";

  /// How far the doors stand open on average: 0 every leaf shut, 1 every leaf wide open.
  float openness() const;
  /// Whether the doors are opening or open (the parameter's value as last seen).
  bool opening() const { return open_; }

  void awake() override;
  void update() override;

 private:
  float open_angle(std::size_t leaf) const;
  /// The leaf's turn from its shut pose, degrees.
  float angle_of(std::size_t leaf) const;
  void swing();

  Ref<Animator> animator_;
  std::vector<Quat> shut_;
  std::vector<TweenHandle> swings_;
  bool open_ = false;
};

}  // namespace engine
