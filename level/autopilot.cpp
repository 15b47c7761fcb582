#include "level/autopilot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/number_format.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/vehicle/controls.h"
#include "engine/vehicle/vehicle.h"
#include "level/level_controller.h"
#include "level/parking.h"
#include "level/pickups.h"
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
  alpha = std::atan2(local.x, local.z);
  float steer = std::atan(2 * std::sin(alpha) / distance * controller.wheelbase);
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
  cash_start_ = cash_seen_ = world().prefs().get_int("cash", 2500);
  say("cash before: " + std::to_string(cash_start_));
}

void Autopilot::late_update() {
  observe();
  if (!complete_) drive();
}

void Autopilot::observe() {
  int cash = world().prefs().get_int("cash", 2500);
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

  GameManager* gm = GameManager::Instance.get();
  if (!gm || complete_ || failed_) return;
  if (SceneObject* vehicle = chosen_vehicle()) {
    if (auto* course = vehicle->get_component<vehicleScript>(); course && !ParkingManager::Instance) {
      if (course->completePanel && course->completePanel->active_self()) {
        complete_ = true;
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
  if (level && level_seen_on_ && !level->active_self() && stops_ > 0) {
    complete_ = true;
    say("level " + std::to_string(index) + " complete at " + seconds(world().time()));
  }
}

void Autopilot::drive() {
  SceneObject* bus = chosen_vehicle();
  if (!bus) return;
  auto* controller = bus->get_component<VehicleController>();
  auto* body = bus->get_component<RigidBody>();
  if (!controller || !body) return;
  VehicleInput& in = controller->input;
  in = VehicleInput{};
  ParkingManager* stop = ParkingManager::Instance.get();
  if (!stop) return drive_course(*bus);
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

void Autopilot::drive_course(SceneObject& vehicle) {
  auto* controller = vehicle.get_component<VehicleController>();
  VehicleInput& in = controller->input;
  // A trailer waiting in the level is coupled before anything else.
  if (auto* coupling = vehicle.get_component<TrailerCoupling>()) {
    in.trailer_request = true;
    if (coupling->trailer() && !trailer_reported_) {
      trailer_reported_ = true;
      say("trailer coupled at " + seconds(world().time()));
    }
  }
  SceneObject* target = next_course_target(vehicle);
  if (!target) {
    in.handbrake = true;
    return;
  }
  float alpha = 0;
  in.steering = pursue(vehicle, *controller, target->transform().position(), alpha);
  if (std::abs(alpha) > glm::radians(90.0f)) in.steering = alpha > 0 ? 1.0f : -1.0f;
  float target_speed = 12;
  in.throttle = std::clamp((target_speed - controller->forward_speed()) * 0.8f, -1.0f, 1.0f);
}

STOPLINE_COMPONENT(Autopilot) {}
