#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/events.h"
#include "engine/vehicle/vehicle.h"

class ParkingManager;
class MobileInputManager;
class vehicleScript;
namespace engine {
class SteeringWheel;
class Button;
class VehicleController;
class RigidBody;
class TrailerCoupling;
class Prefs;
}

/// Plays a level as a player would, through the on-screen controls only: once the driving controls
/// appear after the intro it holds the steering control of the saved scheme (turns the wheel with
/// one finger, or presses the arrow buttons, or tilts the device), works the pedals with another
/// finger, and taps the trailer button; every decision reaches the vehicle as input events. It
/// drives to the current bay along its axis, stops squarely inside, waits for the passenger
/// exchange, and drives on; on truck courses it collects what the finish needs and crosses the
/// line. Reports what happens (stops, fares, boardings, completion) as plain lines.
class Autopilot : public engine::Component {
 public:
  /// Receives each report line.
  std::function<void(const std::string&)> report;

  void start() override;
  /// Late, after the frame's own updates: it sees the state a player sees, and its events are
  /// handled in the next frame's event step.
  void late_update() override;

  /// The level completed and every fare due has been paid.
  bool level_complete() const { return complete_ && settled_; }
  /// A truck course ended on its fail panel.
  bool level_failed() const { return failed_; }
  int stops_confirmed() const { return stops_; }
  int cash_at_start() const { return cash_start_; }

 private:
  /// The vehicle being driven and the components it works, found again once objects or components
  /// have been made, switched on or off or destroyed.
  struct Vehicle {
    engine::SceneObject* object = nullptr;
    engine::VehicleController* controller = nullptr;
    engine::RigidBody* body = nullptr;
    vehicleScript* course = nullptr;
    engine::TrailerCoupling* coupling = nullptr;
  };
  const Vehicle& vehicle();
  void observe();
  void drive();
  /// Truck courses: collect what the finish check needs, couple a waiting trailer, cross the line.
  void drive_course(const Vehicle& vehicle);
  engine::SceneObject* next_course_target(engine::SceneObject& vehicle);
  void say(const std::string& line);
  /// The controls, once they are shown; false while they are not.
  bool find_controls();
  /// Turns what the driver wants into events on the controls.
  void operate(const engine::VehicleInput& want, float speed);
  void steer(float steering);
  void pedal(int which);  // -1 brake, 0 none, 1 throttle
  void finger(int pointer, engine::InputKind kind, const engine::Vec2& at);
  bool element_point(engine::SceneObject* element, engine::Vec2& out);
  void tap(engine::SceneObject* element);
  void lift_fingers();
  /// On a turntable (its buttons shown instead of the driving controls): turns until the vehicle
  /// faces its next target, then stops the table. True while it is busy with one.
  bool work_turntable();

  Vehicle vehicle_;
  std::uint64_t vehicle_changes_ = ~std::uint64_t{0};  // the world's lifecycle changes when it was found
  engine::Ref<ParkingManager> watched_;
  bool watched_confirmed_ = false;
  int stops_ = 0;
  int cash_seen_ = 0, cash_start_ = 0;
  // The stored cash as last read, and the store and its revision then.
  int cash();
  int cash_read_ = 0;
  const engine::Prefs* cash_store_ = nullptr;
  std::uint64_t cash_revision_ = 0;
  int boarded_seen_ = 0;
  bool complete_ = false;
  bool failed_ = false;
  bool trailer_reported_ = false;
  bool level_seen_on_ = false;
  // Retrying a crooked stop: back out this far along the bay's axis, then drive in again.
  static constexpr float kRetreat = 14;
  bool backing_ = false;
  float still_time_ = 0;

  // What the driver wants this frame, and the controls it works.
  engine::VehicleInput want_;
  engine::Ref<MobileInputManager> controls_;
  std::vector<engine::Ref<MobileInputManager>> candidates_;  // the scene's driving controls, shown or not
  engine::Ref<engine::SteeringWheel> wheel_;
  engine::Ref<engine::SceneObject> throttle_, brake_, left_, right_, trailer_;
  bool controls_seen_ = false;
  // Fingers: 0 on the steering control, 1 on a pedal, 2 for taps.
  engine::Vec2 wheel_centre_ = engine::Vec2(0);
  float wheel_radius_ = 0;
  float wheel_bearing_ = 0;  // degrees, clockwise from straight up, of the finger on the wheel
  bool wheel_held_ = false;
  int arrow_ = 0;            // -1 left, 1 right, 0 none
  int pedal_ = 0;            // -1 brake, 1 throttle, 0 none
  float steer_error_ = 0, pedal_error_ = 0;  // what the on/off controls still owe (sigma-delta)
  float tilt_ = 0;
  bool trailer_tapped_ = false;
  std::vector<std::pair<engine::Ref<engine::SceneObject>, engine::Vec2>> points_;  // controls on the screen
  engine::Ref<engine::SceneObject> turn_, turn_stop_;
  bool turn_buttons_looked_for_ = false;
  bool turning_ = false;
  float turn_error_ = 0;  // degrees the vehicle still lacks facing its target
  // Fares still due after the level object switched off (the last stop's passengers walk out).
  bool settled_ = false;
  double cash_changed_at_ = 0;
  int cash_seen_at_settle_ = -1;
};
