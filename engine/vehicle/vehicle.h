#pragma once
#include <vector>

#include "engine/core/component.h"

namespace engine {

class RigidBody;

/// What the driver asks of a vehicle this moment.
struct VehicleInput {
  float steering = 0;   // -1 full left .. 1 full right
  float throttle = 0;   // 1 full ahead .. -1 brake, then reverse once held at rest
  bool handbrake = false;
  bool low_beam = false;
  bool full_beam = false;
  bool trailer_request = false;
};

/// An angle folded into -pi..pi (radians).
float wrap_angle(float radians);

/// Keeps a body on the heading its wheels give it. The ground's friction during a physics step
/// turns a sliding body a little; the turn `correct` returns takes that back in the next step while
/// the held heading moves on by `turn`. A real knock (beyond `resync` radians: a collision, a
/// teleport) is kept: the heading is taken from the body again.
struct HeadingHold {
  float resync = 0.05f;
  float heading = 0;  // radians about +y, 0 along +z, positive toward +x
  bool held = false;
  /// The extra turn, radians, for a body now facing `forward` (horizontal, unit).
  float correct(const Vec3& forward, float turn);
};

/// Arcade driving on the vehicle's rigid body: grip without sliding, steering by a bicycle model,
/// stable and deterministic, so that a player can park a bus precisely.
///
/// Tuned for parking: letting go of the throttle slows the vehicle by engine braking; a negative
/// throttle brakes to a standstill and holds it there, and only once it has been held at rest for
/// `reverse_delay` seconds does it drive backwards, up to the low `max_reverse_speed`.
class VehicleController : public Component {
 public:
  VehicleInput input;
  float max_speed = 16;          // m/s ahead
  float max_reverse_speed = 3;   // m/s backwards
  float acceleration = 5;        // m/s^2 at full throttle
  float braking = 12;            // m/s^2 at full brake
  float engine_braking = 3.5f;   // m/s^2 with the throttle released
  float reverse_delay = 0.5f;    // seconds of brake held at rest before reverse engages
  float max_steer_angle = 35;   // degrees
  float wheelbase = 5;          // metres
  float fuel = 1;               // 0 = empty
  bool wrecked = false;

  /// Starts the engine; refused (false) without fuel or when wrecked.
  bool start_engine();
  void stop_engine();
  bool engine_running() const { return engine_running_; }
  /// Game time at which the engine last started.
  double engine_start_time() const { return engine_start_time_; }
  /// Signed speed along the vehicle's forward axis, m/s, as the wheels drive it.
  float forward_speed() const;
  /// True once the brake held at rest has engaged reverse (until it is let go).
  bool reversing() const { return reverse_engaged_; }

  void awake() override;
  void fixed_update() override;

 private:
  static constexpr float kSpeedResync = 1.0f;
  HeadingHold heading_;
  Ref<RigidBody> body_;
  /// The speed the wheels reach this step from `speed` for the given throttle and step length.
  float drive(float speed, float throttle, float dt);
  float speed_ = 0;
  float held_at_rest_ = 0;  // seconds the brake has been held with the vehicle at rest
  bool reverse_engaged_ = false;
  bool engine_running_ = true;
  double engine_start_time_ = 0;
};

/// The driving cameras of a vehicle; one is on at a time.
class CameraChanger : public Component {
 public:
  std::vector<Ref<SceneObject>> cameras;
  int active_index = 0;

  void start() override;
  /// Switches to the next camera, wrapping around.
  void next_camera();
  void set_camera(int index);
};

/// Stand-in of the minimap package: follows the vehicle chosen at its start.
class MiniMap : public Component {
 public:
  std::vector<Ref<SceneObject>> vehicles;
  /// Where the chosen vehicle's index comes from (the game sets it).
  static int (*index_source)();

  void start() override;
  SceneObject* followed() const { return followed_.get(); }

 private:
  Ref<SceneObject> followed_;
};

}  // namespace engine
