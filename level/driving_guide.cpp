/*
 * Works out the way to the current target and shows it on the HUD along with the vehicle's speed.
 * A street's road pieces are joined into one line with running lengths, so that a position can be
 * turned into metres along the road and back. Each update finds the active vehicle, then the
 * target, then a point further along that line, and turns the arrow by the bearing to it. The
 * line, the vehicle and a found finish are reused between frames while they still hold.
 */
#include "level/driving_guide.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "engine/core/world.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/vehicle.h"
#include "level/level_controller.h"
#include "level/parking.h"

using namespace engine;

namespace {
/// Length of one "road" model along its z axis, metres.
constexpr float kRoadPiece = 10;
// Drops the height, so a Vec2's y is the world's z throughout this code.
Vec2 ground(const Vec3& v) { return Vec2(v.x, v.z); }
}  // namespace

// ---- the roads ----------------------------------------------------------------------------------

void RoadCourse::segments(const SceneObject& street, std::vector<Vec2>& out) {
  for (const SceneObject* piece : street.transform().children()) {
    if (piece->name() != "Road") continue;
    const MeshRenderer* mesh = piece->get_component<MeshRenderer>();
    if (!mesh || mesh->mesh != "road") continue;
    const Transform& t = piece->transform();
    Vec2 centre = ground(t.position());
    Vec2 along = ground(t.forward());
    // A piece facing straight up or down has no direction on the ground, and normalizing it would
    // divide by almost zero.
    if (glm::length(along) < 1e-4f) continue;
    // Half the piece's length: a z scale of 2 gives 10 m to each side of the centre, 20 m in all.
    along = glm::normalize(along) * (kRoadPiece * 0.5f * t.local_scale().z);
    out.push_back(centre - along);
    out.push_back(centre + along);
  }
}

const SceneObject* RoadCourse::street_of(const std::vector<Ref<SceneObject>>& streets, const GameManager* controller,
                                         int level) {
  auto index = static_cast<std::size_t>(level);
  // A negative level has become a huge index in the cast above, so it must leave before the index
  // is used.
  if (level < 0) return nullptr;
  if (index < streets.size() && streets[index]) return streets[index].get();
  const SceneObject* l = controller && index < controller->levels.size() ? controller->levels[index].get() : nullptr;
  return l ? l->find_child("Street") : nullptr;
}

void RoadCourse::read(const SceneObject& street) {
  // Only the street's identity is compared, so pieces moved after the first read are not noticed.
  if (street_.get() == &street) return;
  street_ = const_cast<SceneObject*>(&street);
  // Room for every piece at once: the line is read in the frame the level starts.
  std::vector<Vec2> pieces;
  pieces.reserve(2 * street.transform().children().size());
  segments(street, pieces);
  points_.clear();
  lengths_.clear();
  points_.reserve(pieces.size());
  lengths_.reserve(pieces.size());
  // The pieces follow each other; one that starts where the last ended continues the line.
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    // Ends within 0.5 m of each other share one corner; a wider gap gets its own corner and is
    // bridged by a straight stretch. Two 10 m pieces end to end give three corners, at 0, 10 and
    // 20 m.
    if (points_.empty() || glm::distance(points_.back(), pieces[i]) > 0.5f) points_.push_back(pieces[i]);
    points_.push_back(pieces[i + 1]);
  }
  // `lengths_` keeps one entry per corner and never decreases, which at() needs for its search.
  float s = 0;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    if (i > 0) s += glm::distance(points_[i - 1], points_[i]);
    lengths_.push_back(s);
  }
}

float RoadCourse::distance_along(const Vec2& p) const {
  float best = 1e30f, at = 0;
  for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
    Vec2 a = points_[i], d = points_[i + 1] - a;
    float l2 = glm::dot(d, d);
    // The nearest point of a segment, held between its ends. From (0,0) to (0,10), the point (3,4)
    // gives t 0.4, a gap of 3 and 4 m along.
    float t = l2 > 0 ? std::clamp(glm::dot(p - a, d) / l2, 0.0f, 1.0f) : 0.0f;
    float gap = glm::distance(p, a + d * t);
    if (gap < best) {
      best = gap;
      at = lengths_[i] + t * (lengths_[i + 1] - lengths_[i]);
    }
  }
  return at;
}

// Needs at least two corners, which ahead_of() checks first. The search stops at the last segment,
// so an `s` beyond the line gives its end.
RoadCourse::Place RoadCourse::at(float s) const {
  std::size_t i = 0;
  while (i + 2 < points_.size() && lengths_[i + 1] < s) ++i;
  Vec2 a = points_[i], b = points_[i + 1];
  float span = lengths_[i + 1] - lengths_[i];
  float t = span > 0 ? std::clamp((s - lengths_[i]) / span, 0.0f, 1.0f) : 0.0f;
  Vec2 d = b - a;
  return Place{a + d * t, glm::length(d) > 0 ? glm::normalize(d) : Vec2(0, 1)};
}

RoadCourse::Place RoadCourse::ahead_of(const Vec2& from, const Vec2& goal, float ahead) const {
  if (empty()) return Place{goal, Vec2(0, 1)};
  float here = distance_along(from), there = distance_along(goal);
  // The goal may lie either way along the line, and the step stops at it: from 40 m with 25 ahead,
  // a goal at 100 gives 65, one at 50 gives 50 and one at 0 gives 15.
  return at(there >= here ? std::min(here + ahead, there) : std::max(here - ahead, there));
}

// ---- the guide ----------------------------------------------------------------------------------

float DrivingGuide::bearing(const Vec3& from, const Vec3& forward, const Vec3& to) {
  float ax = forward.x, az = forward.z, bx = to.x - from.x, bz = to.z - from.z;
  // Positive when the target lies to the right of the heading (x right of z ahead).
  return glm::degrees(std::atan2(az * bx - ax * bz, ax * bx + az * bz));
}

// Keeps the current vehicle while it is active, even if an earlier one in the list becomes active
// too. The controller is replaced along with it, so the speed belongs to the same vehicle.
SceneObject* DrivingGuide::driven() {
  SceneObject* v = vehicle_.get();
  if (v && v->active_in_hierarchy()) return v;
  vehicle_ = nullptr;
  controller_ = nullptr;
  for (const auto& ref : vehicles)
    if (SceneObject* o = ref.get(); o && o->active_in_hierarchy()) {
      vehicle_ = o;
      controller_ = o->get_component<VehicleController>();
      return o;
    }
  return nullptr;
}

// An open stop comes before a finish, even one already found.
SceneObject* NextTarget::find(World& world, float interval) {
  if (ParkingManager* stop = ParkingManager::Instance.get();
      stop && stop->object().active_in_hierarchy() && !stop->confirmed())
    return &stop->object();
  SceneObject* f = finish_.get();
  if (f && f->active_in_hierarchy()) return f;
  finish_ = nullptr;
  double now = world.time();
  if (now < next_search_) return nullptr;
  // Set before the search, so that a failed one also waits out the interval.
  next_search_ = now + interval;
  finish_ = world.find_with_tag("finish");
  return finish_.get();
}

SceneObject* DrivingGuide::target() { return target_.find(world(), searchInterval); }

Vec3 DrivingGuide::pointed_at(const Vec3& from, const SceneObject& goal) {
  Vec3 to = goal.transform().position();
  GameManager* gm = controller.get();
  const SceneObject* street = gm ? RoadCourse::street_of(streets, gm, gm->level_index()) : nullptr;
  if (!street || !street->active_in_hierarchy()) return to;
  roads_.read(*street);
  if (roads_.empty()) return to;
  // Near the target (along the road or as the crow flies) the arrow points at it.
  RoadCourse::Place on = roads_.ahead_of(ground(from), ground(to), lookAhead);
  // The straight distance is tested too, since a winding road can be long although the target is
  // close by.
  if (glm::distance(ground(from), ground(to)) < lookAhead || glm::distance(on.point, ground(to)) < 12) return to;
  // The line has no height, so the target's is used; bearing() ignores it.
  return Vec3(on.point.x, to.y, on.point.y);
}

void DrivingGuide::show_speed() {
  Text* text = speedText.get();
  if (!text) return;
  VehicleController* c = controller_.get();
  float speed = c ? c->forward_speed() : 0.0f;
  int kmh = static_cast<int>(std::lround(std::fabs(speed) * 3.6f));
  // The text is rebuilt only when the rounded number changes. The initial -1 matches no speed, so
  // the first one is written.
  if (kmh == shown_speed_) return;
  shown_speed_ = kmh;
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + 16, kmh).ptr;
  constexpr std::string_view kUnit = " km/h";
  end = std::copy(kUnit.begin(), kUnit.end(), end);
  text->text.assign(buffer, end);
}

void DrivingGuide::update() {
  SceneObject* vehicle = driven();
  if (vehicle) show_speed();
  SceneObject* a = arrow.get();
  if (!a) return;
  SceneObject* goal = vehicle ? target() : nullptr;
  if (a->active_self() != (goal != nullptr)) a->set_active(goal != nullptr);
  if (!goal) return;
  const Vec3 from = vehicle->transform().position();
  float angle = bearing(from, vehicle->transform().forward(), pointed_at(from, *goal));
  // The bearing counts clockwise, but a positive turn about z is counter-clockwise on the screen,
  // hence the minus.
  a->transform().set_local_rotation(glm::angleAxis(glm::radians(-angle), Vec3(0, 0, 1)));
}

STOPLINE_COMPONENT(DrivingGuide) {
  t.field<&DrivingGuide::vehicles>("vehicles")
      .field<&DrivingGuide::speedText>("speedText")
      .field<&DrivingGuide::arrow>("arrow")
      .field<&DrivingGuide::searchInterval>("searchInterval")
      .field<&DrivingGuide::controller>("controller")
      .field<&DrivingGuide::streets>("streets")
      .field<&DrivingGuide::lookAhead>("lookAhead");
}
