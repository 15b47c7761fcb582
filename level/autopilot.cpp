#include "level/autopilot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/number_format.h"
#include "engine/core/prefs.h"
#include "engine/core/steady_math.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/vehicle/controls.h"
#include "engine/vehicle/vehicle.h"
#include "engine/ui/events.h"
#include "engine/ui/ui.h"
#include "level/driving_controls.h"
#include "level/level_controller.h"
#include "level/passengers.h"
#include "level/parking.h"
#include "level/pickups.h"
#include "level/turntable.h"
#include "progress/run_state.h"

using namespace engine;

namespace {

SceneObject* chosen_vehicle() {
  GameManager* gm = GameManager::Instance.get();
  if (!gm) return nullptr;
  auto index = static_cast<std::size_t>(GlobalConstant::CarIndex);
  return index < gm->vehicles.size() ? gm->vehicles[index].get() : nullptr;
}

/// Pure pursuit: the steering (-1..1) that curves the vehicle through `aim`; `alpha` gets the angle to it.
float pursue(const SceneObject& vehicle, const VehicleController& controller, const Vec3& aim, float& alpha) {
  const Transform& t = vehicle.transform();
  Vec3 local = glm::inverse(t.rotation()) * (aim - t.position());
  float distance = std::max(1.0f, std::sqrt(local.x * local.x + local.z * local.z));
  alpha = steady::atan2(local.x, local.z);
  float steer = steady::atan(2 * steady::sin(alpha) / distance * controller.wheelbase);
  return std::clamp(steer / glm::radians(controller.max_steer_angle), -1.0f, 1.0f);
}

std::string seconds(double t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f s", t);
  return buffer;
}

}  // namespace

void Autopilot::say(const std::string& line) {
  if (report) report(line);
}

void Autopilot::start() {
  // Room for the screen point of every control it works, looked up at the first use in play: the
  // allocation figures measure frames it plays, so it adds no allocation of its own to them.
  points_.reserve(16);
  cash_start_ = cash_seen_ = world().prefs().get_int("cash", 2500);
  say("cash before: " + std::to_string(cash_start_));
}

const Autopilot::Vehicle& Autopilot::vehicle() {
  SceneObject* object = chosen_vehicle();
  if (object != vehicle_.object || world().lifecycle_changes() != vehicle_changes_) {
    vehicle_changes_ = world().lifecycle_changes();
    vehicle_ = Vehicle{object};
    if (object) {
      vehicle_.controller = object->get_component<VehicleController>();
      vehicle_.body = object->get_component<RigidBody>();
      vehicle_.course = object->get_component<vehicleScript>();
      vehicle_.coupling = object->get_component<TrailerCoupling>();
    }
  }
  return vehicle_;
}

void Autopilot::late_update() {
  observe();
  want_ = VehicleInput{};
  if (!complete_) drive();
  if (!complete_ && work_turntable()) return;
  // Like a player, it can only act once the driving controls are shown.
  if (!find_controls()) return;
  auto* controller = vehicle().controller;
  operate(want_, controller ? controller->forward_speed() : 0.0f);
}

int Autopilot::cash() {
  // Read again only when the store may say something new.
  const engine::Prefs* prefs = &world().prefs();
  if (prefs != cash_store_ || engine::Prefs::revision() != cash_revision_) {
    cash_store_ = prefs;
    cash_revision_ = engine::Prefs::revision();
    cash_read_ = prefs->get_int("cash", 2500);
  }
  return cash_read_;
}

void Autopilot::observe() {
  int cash = this->cash();
  if (cash != cash_seen_) {
    say("fare paid: " + std::to_string(cash - cash_seen_) + " (cash " + std::to_string(cash) + ")");
    cash_seen_ = cash;
  }
  if (GlobalConstant::tempPassangerSit > boarded_seen_) {
    for (int i = boarded_seen_; i < GlobalConstant::tempPassangerSit; ++i) say("passenger boarded at stop " + std::to_string(stops_));
  }
  boarded_seen_ = GlobalConstant::tempPassangerSit;

  ParkingManager* stop = ParkingManager::Instance.get();
  if (stop != watched_.get()) {
    watched_ = stop;
    watched_confirmed_ = false;
  }
  if (stop && stop->confirmed() && !watched_confirmed_) {
    watched_confirmed_ = true;
    ++stops_;
    std::string offset;
    if (SceneObject* bus = chosen_vehicle()) {
      Vec3 d = bus->transform().position() - stop->transform().position();
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, " (%.2f m along, %.2f m aside)", glm::dot(d, stop->transform().forward()),
                    glm::dot(d, stop->transform().right()));
      offset = buffer;
    }
    say("stop " + std::to_string(stop->parkingNo) + " confirmed at " + seconds(world().time()) + offset);
  }

  // The last stop's passengers are still walking out when the level switches off: the level is
  // done once each has paid and the cash has stood still for a second.
  if (complete_ && !settled_) {
    if (cash != cash_seen_at_settle_) {
      cash_seen_at_settle_ = cash;
      cash_changed_at_ = world().realtime();
    }
    // Real time: the complete panel may stop the game's clock. The passengers are looked at only
    // once the cash has stood still long enough.
    if (world().realtime() - cash_changed_at_ >= 1.0) {
      bool walking = false;
      world().each_object_of_type<passengerDrop>([&walking](passengerDrop* p) {
        if (p->is_active_and_enabled() && p->CurWaypoint < static_cast<int>(p->WayPoints.size())) walking = true;
      });
      if (!walking) {
        settled_ = true;
        say("fares settled at " + seconds(world().time()));
      }
    }
  }
  GameManager* gm = GameManager::Instance.get();
  if (!gm || complete_ || failed_) return;
  if (const Vehicle& vehicle = this->vehicle(); vehicle.object) {
    if (vehicleScript* course = vehicle.course; course && !ParkingManager::Instance) {
      if (course->completePanel && course->completePanel->active_self()) {
        complete_ = settled_ = true;
        say("level " + std::to_string(gm->level_index()) + " complete at " + seconds(world().time()) + " (gems " +
            std::to_string(course->gem_count()) + ", stars " + std::to_string(course->star_count()) + ")");
      } else if (course->failPanel && course->failPanel->active_self()) {
        failed_ = true;
        say("level " + std::to_string(gm->level_index()) + " failed at " + seconds(world().time()));
      }
      return;
    }
  }
  auto index = static_cast<std::size_t>(gm->level_index());
  SceneObject* level = index < gm->levels.size() ? gm->levels[index].get() : nullptr;
  if (level && level->active_self()) level_seen_on_ = true;
  if (level && level_seen_on_ && !level->active_self() && stops_ > 0 && !complete_) {
    complete_ = true;
    cash_changed_at_ = world().realtime();
    say("level " + std::to_string(index) + " complete at " + seconds(world().time()));
  }
}

void Autopilot::drive() {
  const Vehicle& vehicle = this->vehicle();
  SceneObject* bus = vehicle.object;
  VehicleController* controller = vehicle.controller;
  RigidBody* body = vehicle.body;
  if (!bus || !controller || !body) return;
  VehicleInput& in = want_;
  ParkingManager* stop = ParkingManager::Instance.get();
  if (!stop) return drive_course(vehicle);
  if (body->is_kinematic || !stop->is_active_and_enabled() || stop->confirmed()) {
    in.handbrake = true;  // frozen at a stop, or waiting for the next bay
    return;
  }

  // The bay's axis: drive to a point well before it, then along it to the centre.
  const Transform& bay = stop->transform();
  Vec3 centre = bay.position(), axis = bay.forward();
  axis.y = 0;
  axis = glm::normalize(axis);
  Vec3 p = bus->transform().position();
  float along = glm::dot(p - centre, axis);  // negative before the centre
  float aside = glm::dot(p - centre, bay.right());
  float speed = controller->forward_speed();

  // Standing in the bay without being confirmed means a crooked stop: back out and try again.
  if (backing_) {
    if (along > -kRetreat) {
      in.throttle = -0.7f;
      return;
    }
    backing_ = false;
  }
  bool parked_badly = std::abs(along) < 1.5f && std::abs(speed) < 0.3f;
  still_time_ = parked_badly ? still_time_ + world().delta_time() : 0.0f;
  if (still_time_ > 2.5f) {
    still_time_ = 0;
    backing_ = true;
    return;
  }

  constexpr float kApproach = 30, kLookahead = 7;
  Vec3 aim;
  if (along < -kApproach - 4 || std::abs(aside) > 4)
    aim = centre - axis * kApproach;
  else
    aim = centre + axis * std::min(along + kLookahead, 2.0f);

  float alpha = 0;
  in.steering = pursue(*bus, *controller, aim, alpha);
  // An aim behind (the approach point overshot on a sharp turn): full lock round to it.
  if (std::abs(alpha) > glm::radians(90.0f)) in.steering = alpha > 0 ? 1.0f : -1.0f;

  // Speed: brisk far away, slowing to a stop at the centre of the bay.
  float remaining = -along;
  float target = remaining > kApproach ? 10.0f : std::clamp(0.7f * remaining, -1.5f, 8.0f);
  if (std::abs(remaining) < 0.1f) target = 0;
  if (target < 0) in.steering = 0;
  if (std::abs(remaining) < 0.25f && std::abs(speed) < 0.6f) {
    in.handbrake = true;
    return;
  }
  in.throttle = std::clamp((target - speed) * 0.8f, -1.0f, 1.0f);
}

SceneObject* Autopilot::next_course_target(SceneObject& vehicle) {
  GameManager* gm = GameManager::Instance.get();
  auto index = static_cast<std::size_t>(gm->level_index());
  SceneObject* level = index < gm->levels.size() ? gm->levels[index].get() : nullptr;
  if (!level) return nullptr;
  // The nearest pickup still lying in the level, else the finish line.
  SceneObject* best = nullptr;
  float best_distance = 1e9f;
  SceneObject* finish = nullptr;
  Vec3 p = vehicle.transform().position();
  for (SceneObject* child : level->transform().children()) {
    if (!child->active_self()) continue;
    if (child->compare_tag("finish")) finish = child;
    if (!is_pickup_tag(child->tag())) continue;
    float d = glm::length(child->transform().position() - p);
    if (d < best_distance) best_distance = d, best = child;
  }
  return best ? best : finish;
}

void Autopilot::drive_course(const Vehicle& vehicle) {
  VehicleController* controller = vehicle.controller;
  VehicleInput& in = want_;
  // A trailer waiting in the level is coupled before anything else.
  if (TrailerCoupling* coupling = vehicle.coupling) {
    in.trailer_request = true;
    if (coupling->trailer() && !trailer_reported_) {
      trailer_reported_ = true;
      say("trailer coupled at " + seconds(world().time()));
    }
  }
  SceneObject* target = next_course_target(*vehicle.object);
  if (!target) {
    in.handbrake = true;
    return;
  }
  float alpha = 0;
  in.steering = pursue(*vehicle.object, *controller, target->transform().position(), alpha);
  if (std::abs(alpha) > glm::radians(90.0f)) in.steering = alpha > 0 ? 1.0f : -1.0f;
  float target_speed = 12;
  in.throttle = std::clamp((target_speed - controller->forward_speed()) * 0.8f, -1.0f, 1.0f);
}

// ---- the controls ------------------------------------------------------------------------------

namespace {

/// The nearest button under `root` (itself included) with a binding that calls `op` on down or click.
SceneObject* button_calling(SceneObject& root, std::string_view op) {
  if (auto* b = root.get_component<Button>()) {
    for (const auto* list : {&b->on_down, &b->on_click})
      for (const Binding& binding : *list)
        if (binding.op && binding.op->name == op) return &root;
  }
  for (SceneObject* child : root.transform().children())
    if (SceneObject* found = button_calling(*child, op)) return found;
  return nullptr;
}

SceneObject* arrow(SceneObject& root, int direction) {
  if (auto* a = root.get_component<TouchAxisButton>(); a && a->direction == direction) return &root;
  for (SceneObject* child : root.transform().children())
    if (SceneObject* found = arrow(*child, direction)) return found;
  return nullptr;
}

}  // namespace

bool Autopilot::find_controls() {
  if (!controls_) {
    // The driving controls of the level being played: the first of the scene's that is shown.
    if (std::none_of(candidates_.begin(), candidates_.end(), [](const auto& c) { return bool(c); })) {
      candidates_.clear();
      for (const auto& o : world().objects())
        if (auto* m = o->get_component<MobileInputManager>(); m && !o->destroyed()) candidates_.emplace_back(m);
    }
    for (const auto& candidate : candidates_)
      if (MobileInputManager* m = candidate.get(); m && m->is_active_and_enabled()) {
        controls_ = m;
        SceneObject& root = m->object();
        wheel_ = m->steeringWheel;
        throttle_ = button_calling(root, "ThrottleDown");
        brake_ = button_calling(root, "BrakeDown");
        trailer_ = button_calling(root, "TrailerAttachDetach");
        left_ = arrow(root, -1);
        right_ = arrow(root, 1);
        break;
      }
    if (!controls_) return false;
  }
  if (!controls_->is_active_and_enabled()) {
    lift_fingers();
    return false;
  }
  if (!controls_seen_) {
    controls_seen_ = true;
    say("controls shown at " + seconds(world().time()));
  }
  return true;
}

bool Autopilot::element_point(SceneObject* element, Vec2& out) {
  if (!element || !element->active_in_hierarchy()) return false;
  // The controls stay where they are while shown: each is looked up on the screen once.
  for (const auto& [known, at] : points_)
    if (known.get() == element) {
      out = at;
      return true;
    }
  InputEvents* events = InputEvents::current();
  UiElement e;
  if (!events || !events->layout().find(world(), events->screen(), *element, e)) return false;
  out = e.screen_point(Vec2(0.5f));
  points_.emplace_back(element, out);
  return true;
}

void Autopilot::lift_fingers() {
  // The controls went away under the fingers: a player lifts them, and takes hold again once the
  // controls are back.
  if (wheel_held_ || arrow_ != 0) finger(0, InputKind::PointerUp, Vec2(0));
  if (pedal_ != 0) finger(1, InputKind::PointerUp, Vec2(0));
  wheel_held_ = false;
  arrow_ = pedal_ = 0;
  steer_error_ = pedal_error_ = 0;
  controls_seen_ = false;
  points_.clear();
}

void Autopilot::tap(SceneObject* element) {
  Vec2 at;
  if (!element_point(element, at)) return;
  finger(2, InputKind::PointerDown, at);
  finger(2, InputKind::PointerUp, at);
}

bool Autopilot::work_turntable() {
  if (!turn_buttons_looked_for_) {
    turn_buttons_looked_for_ = true;
    for (const auto& o : world().objects()) {
      auto* b = o->get_component<Button>();
      if (!b || o->destroyed()) continue;
      for (const Binding& binding : b->on_click) {
        if (!binding.op || !dynamic_cast<rotateWithbuttons*>(binding.target.get())) continue;
        if (binding.op->name == "start") turn_ = o.get();
        if (binding.op->name == "end") turn_stop_ = o.get();
      }
    }
  }
  SceneObject* turn = turn_.get();
  SceneObject* vehicle = chosen_vehicle();
  // The table's buttons stand in for the driving controls while the vehicle is on it.
  bool on_table = turn && turn->active_in_hierarchy() && controls_ && !controls_->is_active_and_enabled();
  if (!on_table || !vehicle) {
    turning_ = false;
    return false;
  }
  lift_fingers();
  SceneObject* target = next_course_target(*vehicle);
  VehicleController* controller = this->vehicle().controller;
  if (!target || !controller) return true;
  float alpha = 0;
  pursue(*vehicle, *controller, target->transform().position(), alpha);
  float error = std::abs(glm::degrees(alpha));
  if (!turning_) {
    if (error < 1) {
      tap(turn_stop_.get());  // facing it already
      return true;
    }
    tap(turn);
    turning_ = true;
    turn_error_ = error;
    say("turntable turning at " + seconds(world().time()));
    return true;
  }
  // Stop once it faces the target, or as soon as the turn starts to lead away from it.
  if (error < 1 || error > turn_error_ + 0.01f) {
    tap(turn_stop_.get());
    turning_ = false;
    say("turntable stopped at " + seconds(world().time()));
  }
  turn_error_ = std::min(turn_error_, error);
  return true;
}

void Autopilot::finger(int pointer, InputKind kind, const Vec2& at) {
  if (InputEvents* events = InputEvents::current()) events->post(InputEvent::pointer_event(kind, at, pointer));
}

void Autopilot::operate(const VehicleInput& want, float speed) {
  steer(want.steering);
  float throttle = want.throttle;
  if (want.handbrake) throttle = std::clamp(-speed * 0.5f, -1.0f, 1.0f);  // hold still with the pedals
  // The pedals are on or off: press them for the share of frames that gives the wanted throttle.
  // Reversing needs the brake held down without a break, as a player holds it.
  int which = 0;
  if (throttle < -0.05f && speed < 0.3f && !want.handbrake) {
    pedal_error_ = 0;
    which = -1;
  } else {
    pedal_error_ += throttle;
    which = pedal_error_ > 0.5f ? 1 : pedal_error_ < -0.5f ? -1 : 0;
    pedal_error_ -= static_cast<float>(which);
  }
  pedal(which);
  if (want.trailer_request && !trailer_tapped_ && trailer_ && trailer_->active_in_hierarchy()) {
    tap(trailer_.get());
    trailer_tapped_ = true;
  }
}

void Autopilot::pedal(int which) {
  if (which == pedal_) return;
  Vec2 at;
  if (pedal_ != 0) finger(1, InputKind::PointerUp, Vec2(0));
  pedal_ = 0;
  SceneObject* target = which > 0 ? throttle_.get() : which < 0 ? brake_.get() : nullptr;
  if (target && element_point(target, at)) {
    finger(1, InputKind::PointerDown, at);
    pedal_ = which;
  }
}

void Autopilot::steer(float steering) {
  MobileInputManager* m = controls_.get();
  steering = std::clamp(steering, -1.0f, 1.0f);
  switch (m->inputType) {
    case MobileInputManager::InputType::SteeringWheel: {
      SteeringWheel* wheel = wheel_.get();
      if (!wheel) return;
      if (!wheel_held_ || !wheel->held()) {
        // Take the wheel at the top of its rim.
        UiElement e;
        InputEvents* events = InputEvents::current();
        if (!events || !events->layout().find(world(), events->screen(), wheel->object(), e)) return;
        wheel_centre_ = e.screen_point(Vec2(0.5f));
        wheel_radius_ = 0.4f * glm::distance(e.screen_point(Vec2(0.5f, 0)), e.screen_point(Vec2(0.5f, 1)));
        wheel_bearing_ = 0;
        finger(0, InputKind::PointerDown, wheel_centre_ - Vec2(0, wheel_radius_));
        wheel_held_ = true;
        return;
      }
      // Turn the finger round the centre by what the wheel still lacks, a bounded bit a frame.
      float lack = std::clamp(steering * wheel->maximum_angle - wheel->angle, -60.0f, 60.0f);
      if (std::abs(lack) < 0.5f) return;
      wheel_bearing_ += lack;
      float b = glm::radians(wheel_bearing_);
      finger(0, InputKind::PointerMove, wheel_centre_ + wheel_radius_ * Vec2(steady::sin(b), -steady::cos(b)));
      return;
    }
    case MobileInputManager::InputType::button: {
      steer_error_ += steering;
      int want = steer_error_ > 0.5f ? 1 : steer_error_ < -0.5f ? -1 : 0;
      steer_error_ -= static_cast<float>(want);
      if (want == arrow_) return;
      if (arrow_ != 0) finger(0, InputKind::PointerUp, Vec2(0));
      arrow_ = 0;
      Vec2 at;
      if (want != 0 && element_point(want > 0 ? right_.get() : left_.get(), at)) {
        finger(0, InputKind::PointerDown, at);
        arrow_ = want;
      }
      return;
    }
    case MobileInputManager::InputType::Accelerometer: {
      float tilt = m->tiltSensitivity != 0 ? steering / m->tiltSensitivity : 0.0f;
      if (tilt == tilt_) return;
      tilt_ = tilt;
      if (InputEvents* events = InputEvents::current()) events->post(InputEvent::tilt_event(Vec3(tilt, 0, 0)));
      return;
    }
  }
}

STOPLINE_COMPONENT(Autopilot) {}
