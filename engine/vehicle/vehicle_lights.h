#pragma once
#include <vector>

#include "engine/core/component.h"

namespace engine {

class MeshRenderer;
class VehicleController;

/// The lights of a vehicle, following its controller's input on the same object each frame:
/// - `low_beam` / `full_beam`: objects (the beams of light ahead) on while that beam is asked for;
///   full beam wins over low beam;
/// - `brake_lights` glow while the brake is pressed (a negative throttle that has not engaged
///   reverse, or the handbrake); `reverse_lights` glow while reverse is engaged.
/// A light glows by an emission colour of `glow` times its own main colour; off, the emission is 0.
class VehicleLights : public Component {
 public:
  Ref<SceneObject> low_beam, full_beam;
  std::vector<Ref<MeshRenderer>> brake_lights, reverse_lights;
  float glow = 2.5f;

  /// Whether the brake lights glow now.
  bool braking() const;

  void awake() override;
  void update() override;

 private:
  void set_glow(const std::vector<Ref<MeshRenderer>>& lights, bool on) const;
  Ref<VehicleController> controller_;
};

}  // namespace engine
