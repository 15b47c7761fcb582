/*
 * Each frame weighs the vehicle's distance from the open bay and its speed, and passes the product
 * of both weights to the chase camera.
 */
#include "level/bay_framing.h"

#include <algorithm>

#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/vehicle/chase_camera.h"
#include "level/parking.h"

using namespace engine;

void BayFraming::awake() { camera_ = object().get_component<ChaseCamera>(); }

void BayFraming::update() {
  ChaseCamera* camera = camera_.get();
  ParkingManager* stop = ParkingManager::Instance.get();
  const SceneObject* vehicle = transform().parent();
  if (!camera || !stop || !vehicle || !stop->is_active_and_enabled() || stop->confirmed() || distance <= 0) return;
  const Vec3 bay = stop->transform().position();
  const float away = glm::distance(bay, vehicle->transform().position());
  // With `distance` 30 this gives 0 at 30 m, 0.5 at 22.5 m and 1 from 15 m inwards.
  const float near = std::clamp(2 - 2 * away / distance, 0.0f, 1.0f);
  float speed = 0;
  if (const auto* body = vehicle->get_component<RigidBody>()) speed = glm::length(body->velocity());
  // A `slow_speed` of zero or less drops the speed condition instead of dividing by it.
  const float slow = slow_speed > 0 ? std::clamp(2 - speed / slow_speed, 0.0f, 1.0f) : 1.0f;
  if (near * slow > 0) camera->frame(bay, near * slow);
}

STOPLINE_COMPONENT(BayFraming) {
  t.field<&BayFraming::distance>("distance").field<&BayFraming::slow_speed>("slow_speed");
}
