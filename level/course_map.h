#pragma once
// The minimap's picture of the course: the level's roads, the vehicle and where it goes next.
#include <cmath>
#include <vector>

#include "engine/core/component.h"
#include "level/driving_guide.h"

namespace engine {
class MiniMap;
class UiLines;
class RectTransform;
}  // namespace engine

class GameManager;

/// Draws the running level into the minimap box it sits on, heading-up: the vehicle stays at
/// `vehicleAt` pointing up while the roads turn and slide under it, and the next target (the open
/// stop or the finish, as the driving guide's arrow finds it) shows as a mark, held at the box's edge while it
/// lies beyond. The roads are read once, when the level has started: every "Road" piece of the
/// level's street becomes a segment of `roads`. The vehicle is the one the minimap follows.
class CourseMap : public engine::Component {
 public:
  /// The level controller whose level is drawn.
  engine::Ref<GameManager> controller;
  /// The street of each level, by level index, where it lies beside its level; a level without an
  /// entry here has its street as its child "Street".
  std::vector<engine::Ref<engine::SceneObject>> streets;
  /// The element the roads are drawn in (a child of the box, anchored at its centre).
  engine::Ref<engine::UiLines> roads;
  /// The mark of the target (a child of the box, anchored at its centre).
  engine::Ref<engine::SceneObject> targetMark;
  /// Reference units per metre.
  float scale = 0.9f;
  /// The vehicle's place in the box, reference units from its centre.
  engine::Vec2 vehicleAt = engine::Vec2(0, -20);
  /// Half the target mark's size: how far inside the box's edge it is held.
  float markMargin = 10;

  void awake() override;
  void update() override;

  /// A turn on the screen by `angle` (radians, counter-clockwise), its cosine and sine worked out once.
  struct Turn {
    explicit Turn(float a) : angle(a), c(std::cos(a)), s(std::sin(a)) {}
    float angle, c, s;
  };

  /// The street of the controller's level `level`, or null.
  const engine::SceneObject* street(int level) const;
  /// The road segments of a street (pairs of points on the ground, x and z, metres), in the order
  /// it lists its "Road" pieces.
  static void road_segments(const engine::SceneObject& street, std::vector<engine::Vec2>& out);
  /// Where a ground point `p` shows in the box (reference units from its centre) for a vehicle at
  /// `at` facing `forward` (x and z), drawn at `vehicle_at` with `scale` units a metre, heading-up.
  static engine::Vec2 map_point(const engine::Vec2& p, const engine::Vec2& at, const engine::Vec2& forward,
                                const engine::Vec2& vehicle_at, float scale);

 private:
  bool build();
  engine::SceneObject* vehicle() const;
  void place_target(const engine::Vec2& at, const Turn& turn);
  bool built_ = false;
  NextTarget target_;
  // Found once at wake-up: the map that follows the vehicle, the box and the roads' element.
  const engine::MiniMap* map_ = nullptr;
  const engine::RectTransform* box_ = nullptr;
  engine::RectTransform* roads_rect_ = nullptr;
};
