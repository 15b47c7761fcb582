#pragma once
// The driving HUD's readouts: the speed of the followed vehicle and an arrow to where it goes next.
#include <vector>

#include "engine/core/component.h"

namespace engine {
class Text;
class VehicleController;
class World;
}  // namespace engine

/// Where the vehicle goes next: the open stop of a bus level, otherwise the finish line of the level
/// that runs (an active object tagged "finish", looked for at most every `interval` seconds while
/// none is known).
class NextTarget {
 public:
  /// The target now, or null.
  engine::SceneObject* find(engine::World& world, float interval);

 private:
  engine::Ref<engine::SceneObject> finish_;
  double next_search_ = 0;
};

/// Shows the speed of the vehicle being driven (the first active one of `vehicles`) in km/h in
/// `speedText`, and turns the interface element `arrow` so that its top points, as seen from the
/// driver's seat, at the current target: the open stop of a bus level, otherwise the finish line of
/// the level that runs (an active object tagged "finish"). Without a vehicle or a target the arrow
/// hides.
class DrivingGuide : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> vehicles;
  engine::Ref<engine::Text> speedText;
  engine::Ref<engine::SceneObject> arrow;
  /// Seconds between looks for a new finish line while none is known.
  float searchInterval = 0.5f;

  void update() override;
  /// The object the arrow points at now, or null.
  engine::SceneObject* target();
  /// The angle the arrow turns, degrees clockwise from straight ahead, for a vehicle at `from`
  /// facing `forward` and a target at `to` (on the ground plane).
  static float bearing(const engine::Vec3& from, const engine::Vec3& forward, const engine::Vec3& to);

 private:
  engine::SceneObject* driven();
  void show_speed();
  engine::Ref<engine::SceneObject> vehicle_;
  engine::Ref<engine::VehicleController> controller_;
  NextTarget target_;
  int shown_speed_ = -1;
};
