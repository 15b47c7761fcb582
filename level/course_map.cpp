#include "level/course_map.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/vehicle.h"
#include "level/level_controller.h"

using namespace engine;

namespace {

Vec2 ground(const Vec3& v) { return Vec2(v.x, v.z); }

/// The heading-up turn: the angle (radians, counter-clockwise on the screen) that brings `forward`
/// to straight up. The map shows x to the right of z, as a driver facing +z sees them.
float turn_for(const Vec2& forward) { return glm::half_pi<float>() - std::atan2(forward.y, forward.x); }

using Turn = CourseMap::Turn;

Vec2 turned(const Vec2& v, const Turn& t) { return Vec2(t.c * v.x - t.s * v.y, t.s * v.x + t.c * v.y); }

Vec2 in_box(const Vec2& p, const Vec2& at, const Turn& turn, const Vec2& vehicle_at, float scale) {
  return vehicle_at + turned((p - at) * scale, turn);
}

}  // namespace

const SceneObject* CourseMap::street(int level) const {
  return RoadCourse::street_of(streets, controller.get(), level);
}

void CourseMap::road_segments(const SceneObject& street, std::vector<Vec2>& out) { RoadCourse::segments(street, out); }

Vec2 CourseMap::map_point(const Vec2& p, const Vec2& at, const Vec2& forward, const Vec2& vehicle_at, float scale) {
  return in_box(p, at, Turn(turn_for(forward)), vehicle_at, scale);
}

void CourseMap::awake() {
  map_ = object().get_component<MiniMap>();
  box_ = object().get_component<RectTransform>();
  roads_rect_ = roads ? roads->object().get_component<RectTransform>() : nullptr;
}

SceneObject* CourseMap::vehicle() const {
  SceneObject* v = map_ ? map_->followed() : nullptr;
  return v && v->active_in_hierarchy() ? v : nullptr;
}

// The street is read once the level's start has switched it on; the points are kept in map units
// (metres times `scale`), so that each frame only moves and turns the element that holds them.
bool CourseMap::build() {
  GameManager* gm = controller.get();
  UiLines* lines = roads.get();
  if (!gm || !lines) return false;
  const SceneObject* roads_of = street(gm->level_index());
  if (!roads_of || !roads_of->active_in_hierarchy()) return false;
  lines->points.clear();
  road_segments(*roads_of, lines->points);
  for (Vec2& p : lines->points) p *= scale;
  return true;
}

void CourseMap::update() {
  if (!built_) built_ = build();
  SceneObject* v = vehicle();
  UiLines* lines = roads.get();
  if (!v || !lines) return;
  Vec2 at = ground(v->transform().position());
  Vec2 forward = ground(v->transform().forward());
  if (glm::length(forward) < 1e-4f) forward = Vec2(0, 1);
  // The roads' element turns about its own origin (the world's origin in map units) and moves so
  // that the vehicle's point lands on `vehicleAt`.
  const Turn turn(turn_for(forward));
  lines->object().transform().set_local_rotation(glm::angleAxis(turn.angle, Vec3(0, 0, 1)));
  if (roads_rect_) roads_rect_->anchored_position = vehicleAt - turned(at * scale, turn);
  place_target(at, turn);
}

void CourseMap::place_target(const Vec2& at, const Turn& turn) {
  SceneObject* mark = targetMark.get();
  if (!mark) return;
  SceneObject* goal = target_.find(world(), 0.5f);
  if (mark->active_self() != (goal != nullptr)) mark->set_active(goal != nullptr);
  if (!goal) return;
  Vec2 p = in_box(ground(goal->transform().position()), at, turn, vehicleAt, scale);
  // Beyond the box the mark waits at its edge, on the line from the vehicle towards the target.
  if (box_) {
    Vec2 half = glm::max(box_->size * 0.5f - Vec2(markMargin), Vec2(0));
    Vec2 d = p - vehicleAt;
    float t = 1;
    for (int k = 0; k < 2; ++k) {
      float room = d[k] > 0 ? half[k] - vehicleAt[k] : -half[k] - vehicleAt[k];
      if (std::abs(d[k]) > 1e-4f) t = std::min(t, std::max(0.0f, room / d[k]));
    }
    p = vehicleAt + d * t;
  }
  if (RectTransform* rt = mark->get_component<RectTransform>()) rt->anchored_position = p;
}

STOPLINE_COMPONENT(CourseMap) {
  t.field<&CourseMap::controller>("controller")
      .field<&CourseMap::streets>("streets")
      .field<&CourseMap::roads>("roads")
      .field<&CourseMap::targetMark>("targetMark")
      .field<&CourseMap::scale>("scale")
      .field<&CourseMap::vehicleAt>("vehicleAt")
      .field<&CourseMap::markMargin>("markMargin");
}
