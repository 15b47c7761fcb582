#pragma once
// The driving HUD's readouts: the speed of the followed vehicle and an arrow to where it goes next.
#include <vector>

#include "engine/core/component.h"

namespace engine {
class Text;
class VehicleController;
class World;
}  // namespace engine

class GameManager;

/// The roads of a level's street as one line, from the start through each stop (or to the finish), in
/// the order the street lists its "Road" pieces: the way a driver follows to the next stop.
class RoadCourse {
 public:
  /// A point on the line and the line's direction there (unit, on the ground: x and z).
  struct Place {
    engine::Vec2 point = engine::Vec2(0), direction = engine::Vec2(0, 1);
  };
  /// The road segments of a street (pairs of points on the ground, x and z, metres), in the order it
  /// lists its "Road" pieces (the road model only).
  static void segments(const engine::SceneObject& street, std::vector<engine::Vec2>& out);
  /// The street of level `level`: its entry in `streets` (streets that lie beside their levels, by
  /// level index), otherwise the level's child "Street"; null when there is none.
  static const engine::SceneObject* street_of(const std::vector<engine::Ref<engine::SceneObject>>& streets,
                                              const GameManager* controller, int level);

  /// Reads the line of `street` (again only when it is another street than the last one read).
  void read(const engine::SceneObject& street);
  bool empty() const { return points_.size() < 2; }
  /// The place `ahead` metres on along the line from its point nearest `from`, going towards
  /// `goal` (the place nearest it at most).
  Place ahead_of(const engine::Vec2& from, const engine::Vec2& goal, float ahead) const;

 private:
  /// Metres along the line to its point nearest `p`.
  float distance_along(const engine::Vec2& p) const;
  Place at(float s) const;
  engine::Ref<engine::SceneObject> street_;
  std::vector<engine::Vec2> points_;  // the corners of the line
  std::vector<float> lengths_;        // metres along the line to each corner
};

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
/// driver's seat, the way to the current target: the open stop of a bus level, otherwise the finish
/// line of the level that runs (an active object tagged "finish"). The way follows the level's
/// roads: the arrow points at the road `lookAhead` metres on towards the target, and, once the
/// target is nearer than that along the road, at the target itself (at a stop: at its bay). Without
/// roads it points straight at the target; without a vehicle or a target it hides.
class DrivingGuide : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> vehicles;
  engine::Ref<engine::Text> speedText;
  engine::Ref<engine::SceneObject> arrow;
  /// Seconds between looks for a new finish line while none is known.
  float searchInterval = 0.5f;
  /// The level controller, whose level's street gives the way.
  engine::Ref<GameManager> controller;
  /// The streets that lie beside their levels (the bus levels'), by level index.
  std::vector<engine::Ref<engine::SceneObject>> streets;
  /// How far on along the road the arrow points, metres.
  float lookAhead = 25;

  void update() override;
  /// The object the arrow points at now, or null.
  engine::SceneObject* target();
  /// The angle the arrow turns, degrees clockwise from straight ahead, for a vehicle at `from`
  /// facing `forward` and a target at `to` (on the ground plane).
  static float bearing(const engine::Vec3& from, const engine::Vec3& forward, const engine::Vec3& to);
  /// Where the arrow points now for a vehicle at `from` and the target `goal`: on along the road, or
  /// the target itself.
  engine::Vec3 pointed_at(const engine::Vec3& from, const engine::SceneObject& goal);

 private:
  engine::SceneObject* driven();
  void show_speed();
  engine::Ref<engine::SceneObject> vehicle_;
  engine::Ref<engine::VehicleController> controller_;
  NextTarget target_;
  RoadCourse roads_;
  int shown_speed_ = -1;
};
