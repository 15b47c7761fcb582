#include "engine/vehicle/vehicle.h"

#include <algorithm>
#include <cmath>

#include "engine/core/steady_math.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"

namespace engine {

void VehicleController::awake() { body_ = object().get_component<RigidBody>(); }

bool VehicleController::start_engine() {
  if (fuel <= 0 || wrecked) return false;
  if (!engine_running_) engine_start_time_ = world().time();
  engine_running_ = true;
  return true;
}

void VehicleController::stop_engine() { engine_running_ = false; }

float VehicleController::forward_speed() const { return speed_; }

float wrap_angle(float a) {
  constexpr float kPi = 3.14159265f;
  a = std::fmod(a + kPi, 2 * kPi);
  if (a < 0) a += 2 * kPi;
  return a - kPi;
}

float HeadingHold::correct(const Vec3& forward, float turn) {
  float yaw = steady::atan2(forward.x, forward.z);
  if (!held || std::abs(wrap_angle(heading - yaw)) > resync) heading = yaw;
  held = true;
  float drift = wrap_angle(heading - yaw);
  heading = wrap_angle(heading + turn);
  return drift;
}

namespace {
/// Speeds this close to 0 (m/s) count as standing still.
constexpr float kAtRest = 0.01f;

/// `v` moved toward `target` by at most `rate` x `dt`.
float toward(float v, float target, float rate, float dt) {
  float step = rate * dt;
  return v < target ? std::min(v + step, target) : std::max(v - step, target);
}
}  // namespace

float VehicleController::drive(float speed, float throttle, float dt) {
  if (throttle >= 0 || input.handbrake) {
    held_at_rest_ = 0;
    reverse_engaged_ = false;
  }
  if (input.handbrake) return toward(speed, 0, braking, dt);
  if (throttle > 0)
    return speed < 0 ? toward(speed, 0, braking * throttle, dt) : toward(speed, max_speed, acceleration * throttle, dt);
  if (throttle == 0) return toward(speed, 0, engine_braking, dt);
  // Braking: to a standstill first, then reverse once the brake has been held there long enough.
  if (!reverse_engaged_) {
    if (speed > kAtRest) return toward(speed, 0, braking * -throttle, dt);
    if (speed < -kAtRest) return toward(speed, 0, braking * -throttle, dt);  // pushed back: the brake holds
    held_at_rest_ += dt;
    reverse_engaged_ = held_at_rest_ + 1e-6f >= reverse_delay;
    if (!reverse_engaged_) return 0;
  }
  return speed > 0 ? toward(speed, 0, braking * -throttle, dt)
                   : toward(speed, -max_reverse_speed, acceleration * -throttle, dt);
}

void VehicleController::fixed_update() {
  RigidBody* body = body_.get();
  if (!body || body->is_kinematic) {
    speed_ = 0;
    heading_.held = false;
    return;
  }
  const float dt = world().fixed_delta_time();
  Vec3 forward = transform().forward();
  forward.y = 0;
  if (glm::length(forward) < 1e-4f) return;
  forward = glm::normalize(forward);
  Vec3 velocity = body->velocity();
  // The wheels keep their own speed: ground friction, which the body feels during each step,
  // does not slow the vehicle. A real knock (a collision, a teleport) resets it to the body's.
  float measured = glm::dot(velocity, forward);
  float speed = std::abs(measured - speed_) > kSpeedResync ? measured : speed_;

  float throttle = engine_running_ ? std::clamp(input.throttle, -1.0f, 1.0f) : 0.0f;
  float steering = std::clamp(input.steering, -1.0f, 1.0f);
  speed = drive(speed, throttle, dt);

  // Grip: the vehicle moves along its heading; gravity keeps the vertical part.
  speed_ = speed;
  body->set_velocity(forward * speed + Vec3(0, velocity.y, 0));
  float steer = glm::radians(max_steer_angle) * steering;
  float yaw_rate = speed * steady::tan(steer) / wheelbase;  // rad/s, positive turns right
  // Driven straight, it stays straight: what friction turned in the last step is taken back.
  body->set_angular_velocity(Vec3(0, yaw_rate + heading_.correct(forward, yaw_rate * dt) / dt, 0));
}

STOPLINE_COMPONENT(VehicleController) {
  t.field<&VehicleController::max_speed>("max_speed")
      .field<&VehicleController::max_reverse_speed>("max_reverse_speed")
      .field<&VehicleController::acceleration>("acceleration")
      .field<&VehicleController::braking>("braking")
      .field<&VehicleController::engine_braking>("engine_braking")
      .field<&VehicleController::reverse_delay>("reverse_delay")
      .field<&VehicleController::max_steer_angle>("max_steer_angle")
      .field<&VehicleController::wheelbase>("wheelbase")
      .field<&VehicleController::fuel>("fuel")
      .field<&VehicleController::wrecked>("wrecked")
      .operation<&VehicleController::stop_engine>("stop_engine");
}

// ---- cameras --------------------------------------------------------------------------------

void CameraChanger::start() { set_camera(active_index); }

void CameraChanger::set_camera(int index) {
  if (cameras.empty()) return;
  int n = static_cast<int>(cameras.size());
  active_index = ((index % n) + n) % n;
  for (int i = 0; i < n; ++i)
    if (SceneObject* cam = cameras[static_cast<std::size_t>(i)].get()) cam->set_active(i == active_index);
}

void CameraChanger::next_camera() { set_camera(active_index + 1); }

STOPLINE_COMPONENT(CameraChanger) {
  t.field<&CameraChanger::cameras>("cameras")
      .field<&CameraChanger::active_index>("active_index")
      .operation<&CameraChanger::next_camera>("next_camera")
      .operation<&CameraChanger::set_camera>("set_camera");
}

// ---- minimap -----------------------------------------------------------------------------------

int (*MiniMap::index_source)() = nullptr;

void MiniMap::start() {
  int index = index_source ? index_source() : 0;
  if (index >= 0 && static_cast<std::size_t>(index) < vehicles.size()) followed_ = vehicles[static_cast<std::size_t>(index)];
}

STOPLINE_COMPONENT(MiniMap) { t.field<&MiniMap::vehicles>("vehicles"); }

}  // namespace engine
