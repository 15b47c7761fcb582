/*
 * Adds up the controller's forward speed into one roll angle shared by the wheels, then writes
 * their local rotations.
 */
#include "engine/vehicle/wheels.h"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/vehicle/vehicle.h"

namespace engine {

void WheelSpin::awake() { controller_ = object().get_component<VehicleController>(); }

void WheelSpin::update() {
  const VehicleController* c = controller_.get();
  // The negated test refuses a NaN radius as well as zero or less.
  if (!c || !(radius > 0)) return;
  // At 10 m/s, 0.02 s and radius 0.5 this adds 0.4 rad; fmod keeps the angle small, so float
  // precision lasts.
  roll_ = std::fmod(roll_ + c->forward_speed() * world().delta_time() / radius, 6.2831853f);
  Quat rolling = glm::angleAxis(roll_, Vec3(1, 0, 0));
  Quat steering = glm::angleAxis(glm::radians(c->input.steering * c->max_steer_angle), Vec3(0, 1, 0));
  for (const Ref<SceneObject>& ref : wheels)
    if (SceneObject* w = ref.get()) w->transform().set_local_rotation(rolling);
  // Roll applies first, then steering, so the axle itself turns; a wheel in both lists ends up
  // steered.
  for (const Ref<SceneObject>& ref : steered)
    if (SceneObject* w = ref.get()) w->transform().set_local_rotation(steering * rolling);
}

STOPLINE_COMPONENT(WheelSpin) {
  t.field<&WheelSpin::wheels>("wheels").field<&WheelSpin::steered>("steered").field<&WheelSpin::radius>("radius");
}

}  // namespace engine
