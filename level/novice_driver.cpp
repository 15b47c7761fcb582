#include "level/novice_driver.h"

#include <algorithm>
#include <cmath>

#include "engine/core/world.h"
#include "engine/render/render.h"
#include "engine/ui/events.h"
#include "engine/vehicle/controls.h"
#include "engine/vehicle/vehicle.h"
#include "level/course_map.h"
#include "level/driving_controls.h"
#include "level/level_controller.h"
#include "level/parking.h"
#include "progress/run_state.h"

using namespace engine;

namespace {

// The painted bay, as drawn: 4 m by 13 m outside its lines, lines 0.15 m wide.
constexpr float kPaintHalfWidth = 2.0f - 0.15f, kPaintHalfLength = 6.5f - 0.15f;
// The bus, as it looks: 2.5 m by 10 m.
constexpr float kBusHalfWidth = 1.25f, kBusHalfLength = 5.0f;
// Where the timing of a stop starts: the bus's centre this far from the bay's.
constexpr float kTimedFrom = 20;
// How fast the keys turn the steering wheel and it springs back, of its full turn a second.
constexpr float kWheelPace = 350.0f / 200.0f;
// How far before the bay's centre a driver backs out to straighten up and drive in again, m.
constexpr float kBackOut = 18;

SceneObject* chosen_vehicle() {
  GameManager* gm = GameManager::Instance.get();
  if (!gm) return nullptr;
  auto index = static_cast<std::size_t>(GlobalConstant::CarIndex);
  return index < gm->vehicles.size() ? gm->vehicles[index].get() : nullptr;
}

constexpr std::size_t index(Key k) { return static_cast<std::size_t>(k); }

}  // namespace

void NoviceDriver::start() { stops_.reserve(8); }

NoviceDriver::View NoviceDriver::look() const {
  View v;
  v.time = world().time();
  SceneObject* bus = chosen_vehicle();
  if (!bus) return v;
  if (auto* c = bus->get_component<VehicleController>()) {
    // The speedometer shows whole km/h; the direction the bus moves in is plain to see.
    float kmh = std::round(std::abs(c->forward_speed()) * 3.6f);
    v.speed = std::copysign(kmh / 3.6f, c->forward_speed());
  }
  if (MobileInputManager* m = controls_.get())
    if (SteeringWheel* w = m->steeringWheel.get()) v.wheel = w->value();
  ParkingManager* stop = bay_.get();
  if (!stop || !stop->object().active_in_hierarchy()) return v;
  const Transform& bay = stop->transform();
  Vec3 axis = bay.forward(), right = bay.right(), d = bus->transform().position() - bay.position();
  axis.y = right.y = d.y = 0;
  axis = glm::normalize(axis);
  right = glm::normalize(right);
  Vec3 f = bus->transform().forward();
  v.bay = true;
  v.along = glm::dot(d, axis);
  v.aside = glm::dot(d, right);
  v.yaw = std::atan2(glm::dot(f, right), glm::dot(f, axis));
  v.distance = glm::length(d);
  v.confirmed = stop->confirmed();
  // The road on the screen: the right-hand lane ahead, towards the bay.
  const CourseMap* map = nullptr;
  world().each_object_of_type<CourseMap>([&map](CourseMap* m) {
    if (!map && m->is_active_and_enabled()) map = m;
  });
  GameManager* gm = GameManager::Instance.get();
  if (const SceneObject* street = map && gm ? map->street(gm->level_index()) : nullptr) {
    roads_.read(*street);
    Vec3 p = bus->transform().position(), b = bay.position();
    RoadCourse::Place on = roads_.ahead_of(Vec2(p.x, p.z), Vec2(b.x, b.z), 16);
    Vec2 lane = on.point + 3.0f * Vec2(on.direction.y, -on.direction.x) - Vec2(p.x, p.z);
    Vec3 r = bus->transform().right();
    Vec2 bus_right = glm::normalize(Vec2(r.x, r.z)), bus_ahead = glm::normalize(Vec2(f.x, f.z));
    v.on_road = !roads_.empty();
    v.road_x = glm::dot(lane, bus_right);
    v.road_z = glm::dot(lane, bus_ahead);
  }
  if (const BayLights* lights = stop->object().get_component<BayLights>()) {
    v.lights = true;
    v.forward = lights->forwardArrow && lights->forwardArrow->active_in_hierarchy();
    v.back = lights->backArrow && lights->backArrow->active_in_hierarchy();
  }
  if (MeshRenderer* paint = stop->ParkRenderer.get()) {
    const Color& c = paint->material().color;
    v.green = c.y > 0.9f && c.x < 0.1f && c.z < 0.1f;
  }
  return v;
}

const NoviceDriver::View& NoviceDriver::seen() const {
  // The newest view at least a reaction time old (or the oldest kept).
  const double want = world().time() - kReaction;
  const View* best = nullptr;
  for (const View& v : views_)
    if (v.time >= 0 && v.time <= want + 1e-9 && (!best || v.time > best->time)) best = &v;
  if (!best) best = &views_[next_view_ == 0 ? views_.size() - 1 : next_view_ - 1];
  return *best;
}

void NoviceDriver::late_update() {
  if (done_) return;
  if (!bay_ || !bay_->object().active_in_hierarchy() || bay_->confirmed()) {
    if (ParkingManager* now = ParkingManager::Instance.get(); now && now != bay_.get() && !now->confirmed()) {
      bay_ = now;
      timing_ = false;
      phase_ = Phase::DriveIn;
      nudges_ = 0;
    }
  }
  views_[next_view_] = look();
  next_view_ = (next_view_ + 1) % views_.size();
  track_stop(views_[next_view_ == 0 ? views_.size() - 1 : next_view_ - 1]);
  if (done_) return release_all();

  // Keys whose tap is over are let go on time: the hand carries out what it decided.
  const double now = world().time();
  for (std::size_t k = 0; k < held_.size(); ++k)
    if (held_[k] && now + 1e-9 >= release_at_[k]) key(static_cast<Key>(k), false);

  if (!controls_ || !controls_->is_active_and_enabled()) {
    controls_ = nullptr;
    world().each_object_of_type<MobileInputManager>([this](MobileInputManager* m) {
      if (!controls_ && m->is_active_and_enabled()) controls_ = m;
    });
    if (!controls_) return release_all();
  }
  if (now + 1e-9 < next_beat_) return;
  next_beat_ = now + kReaction;
  decide(seen());
}

void NoviceDriver::track_stop(const View& v) {
  GameManager* gm = GameManager::Instance.get();
  if (gm) {
    auto i = static_cast<std::size_t>(gm->level_index());
    SceneObject* level = i < gm->levels.size() ? gm->levels[i].get() : nullptr;
    if (level && level->active_self()) level_seen_ = true;
    if (level && level_seen_ && !level->active_self()) done_ = true;  // the last stop ended the level
  }
  if (!v.bay) return;
  const double now = world().time();
  if (!timing_ && !v.confirmed && v.distance <= kTimedFrom) {
    timing_ = true;
    timed_from_ = now;
    stops_.push_back(Stop{bay_->parkingNo, false, 0});
  }
  if (!timing_) return;
  Stop& s = stops_.back();
  if (v.confirmed && !s.parked) {
    s.parked = true;
    s.seconds = now - timed_from_;
    timing_ = false;
  } else if (now - timed_from_ > patience) {
    s.seconds = now - timed_from_;
    done_ = true;
  }
}

void NoviceDriver::key(Key k, bool down) {
  held_[index(k)] = down;
  if (InputEvents* events = InputEvents::current()) events->post(InputEvent::key_event(k, down));
}

void NoviceDriver::press(Key k, int beats) { press(k, beats * kReaction); }

void NoviceDriver::press(Key k, double seconds) {
  // One foot on one pedal, one way on the wheel: the other key of the pair is let go first.
  Key other = k == Key::Up ? Key::Down : k == Key::Down ? Key::Up : k == Key::Left ? Key::Right : Key::Left;
  if (held_[index(other)]) key(other, false);
  // A little past the beat, so that a press renewed on the next beat holds without a gap.
  release_at_[index(k)] = world().time() + seconds + 0.02;
  if (!held_[index(k)]) key(k, true);
}

void NoviceDriver::release_all() {
  for (std::size_t k = 0; k < held_.size(); ++k)
    if (held_[k]) key(static_cast<Key>(k), false);
}

void NoviceDriver::steer_toward(const View& v, float steering) {
  // The keys turn the wheel while held and it springs back when let go, both at the same pace: held
  // for half of each beat it stays where it is, held longer it turns further, shorter it comes back.
  if (std::abs(steering) < 0.05f) return;  // straight: let it spring back
  const float side = steering > 0 ? 1.0f : -1.0f;
  const float more = (steering - v.wheel) * side;  // how much further it must turn that way
  const double hold = std::clamp(more / kWheelPace + kReaction / 2, 0.0, kReaction);
  if (hold >= kQuickTap) press(side > 0 ? Key::Right : Key::Left, hold);
}

bool NoviceDriver::bus_inside_paint(const View& v) const {
  float c = std::cos(v.yaw), s = std::abs(std::sin(v.yaw));
  return std::abs(v.aside) + kBusHalfWidth * c + kBusHalfLength * s <= kPaintHalfWidth &&
         std::abs(v.along) + kBusHalfLength * c + kBusHalfWidth * s <= kPaintHalfLength;
}

void NoviceDriver::decide(const View& v) {
  if (!v.bay || v.confirmed) {
    if (std::abs(v.speed) > 0.05f) press(Key::Down, 1);  // hold still until the next bay opens
    return;
  }
  switch (phase_) {
    case Phase::DriveIn: return drive_in(v);
    case Phase::Settle:
    case Phase::Nudge: return settle(v);
    case Phase::BackOut: return back_out(v);
  }
}

void NoviceDriver::drive_in(const View& v) {
  // Steer for a point on the bay's centre line some metres ahead (or, far off, for a point well
  // before the bay), as a driver lines up with the paint.
  // Far off, the road leads; nearer, a point some way before the bay on its line, to come in
  // straight; then the line itself.
  float to_x = -v.aside, to_z = std::clamp(2 * std::abs(v.speed) + 4, 5.0f, 14.0f);
  if (v.along < -22 && std::abs(v.aside) > 1.5f) to_z = -20 - v.along;
  // The aim in the bus's own frame.
  float c = std::cos(v.yaw), s = std::sin(v.yaw);
  float lx = to_x * c - to_z * s, lz = to_x * s + to_z * c;
  if (v.on_road && v.distance > 40) {
    lx = v.road_x;
    lz = v.road_z;
  }
  float alpha = std::atan2(lx, lz), dist = std::max(1.0f, std::hypot(lx, lz));
  float steer = std::atan(2 * std::sin(alpha) / dist * 5.0f) / glm::radians(35.0f);
  steer_toward(v, std::clamp(steer, -1.0f, 1.0f));

  float remaining = -v.along;
  float target = remaining > 25 ? 7.0f : std::clamp(0.35f * remaining, 0.0f, 6.0f);
  // Not lined up yet near the bay: slow, to have time to swing in.
  if (v.distance < 35 && (std::abs(v.yaw) > glm::radians(10.0f) || std::abs(v.aside) > 1))
    target = std::min(target, 3.0f);
  if (remaining < 0.4f) {
    if (v.speed > 0.05f) return press(Key::Down, 1);
    phase_ = Phase::Settle;
    phase_since_ = v.time;
    return;
  }
  // Gas when slow, coast when a little fast, brake when much too fast.
  if (v.speed < target - 0.3f)
    press(Key::Up, 1);
  else if (v.speed > target + 2.5f)
    press(Key::Down, 1);
  else if (std::abs(v.speed) < 0.05f && remaining < 2.5f) {
    phase_ = Phase::Settle;
    phase_since_ = v.time;
  }
}

void NoviceDriver::settle(const View& v) {
  if (std::abs(v.speed) > 0.05f) {
    // A nudge forward rolls on: brake it out once it has gone its way (backing stops by itself).
    if (v.speed > 0 && v.time - phase_since_ > 0.5) press(Key::Down, 1);
    return;
  }
  if (v.green) return;                        // accepted: wait for the second to pass
  if (v.time - phase_since_ < 1.0) return;   // give the bay a moment to show
  phase_since_ = v.time;
  if (++nudges_ > 8 || std::abs(v.along) > 4) {
    phase_ = Phase::BackOut;
    nudges_ = 0;
    return;
  }
  // Which way to move: the bay's arrows say it; without them, the driver's own look at the paint.
  int way = 0;
  if (v.lights)
    way = v.forward ? 1 : v.back ? -1 : 0;
  else if (std::abs(v.along) > 0.25f)
    way = v.along < 0 ? 1 : -1;
  if (way == 0) {
    // Nothing to gain along the bay: standing crooked or off to a side, it tries again.
    if (!v.lights && bus_inside_paint(v) && nudges_ <= 4) way = (nudges_ % 2) ? 1 : -1;  // unsure: rock a little
    else {
      phase_ = Phase::BackOut;
      nudges_ = 0;
      return;
    }
  }
  phase_ = Phase::Nudge;
  // A longer press for a longer way, as far as the bus looks from the middle of the paint; backing
  // needs the brake held half a second at rest before it moves.
  float gap = std::abs(v.along);
  int beats = gap < 0.6f ? 1 : gap < 1.5f ? 2 : 3;
  if (way > 0)
    press(Key::Up, beats);
  else
    press(Key::Down, 2 + beats);
}

void NoviceDriver::back_out(const View& v) {
  if (v.along > -kBackOut) {
    // Back along the bay's line: the rear steers for a point on it some metres behind.
    float to_x = -v.aside, to_z = -8;
    float c = std::cos(v.yaw), s = std::sin(v.yaw);
    float lx = to_x * c - to_z * s, lz = to_x * s + to_z * c;
    float alpha = std::atan2(lx, -lz), dist = std::max(1.0f, std::hypot(lx, lz));
    if (v.speed < -0.5f) steer_toward(v, std::clamp(std::atan(2 * std::sin(alpha) / dist * 5.0f) / glm::radians(35.0f), -1.0f, 1.0f));
    press(Key::Down, 1);
    return;
  }
  if (std::abs(v.speed) > 0.05f) return;  // let go of the brake: it stops by itself, then drive in
  phase_ = Phase::DriveIn;
  phase_since_ = v.time;
}

STOPLINE_COMPONENT(NoviceDriver) {}
