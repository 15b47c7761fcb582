#pragma once
#include <functional>
#include <string>

#include "engine/core/component.h"

class ParkingManager;

/// Plays a bus level through the vehicle's input state only: drives to the current bay along
/// its axis, stops squarely inside, waits for the passenger exchange, and drives on. Reports
/// what happens (stops, fares, boardings, completion) as plain lines.
class Autopilot : public engine::Component {
 public:
  /// Receives each report line.
  std::function<void(const std::string&)> report;

  void start() override;
  /// Late, so that what it asks of the vehicle wins over the touch controls, which write the same
  /// input state in their update.
  void late_update() override;

  bool level_complete() const { return complete_; }
  /// A truck course ended on its fail panel.
  bool level_failed() const { return failed_; }
  int stops_confirmed() const { return stops_; }
  int cash_at_start() const { return cash_start_; }

 private:
  void observe();
  void drive();
  /// Truck courses: collect what the finish check needs, couple a waiting trailer, cross the line.
  void drive_course(engine::SceneObject& vehicle);
  engine::SceneObject* next_course_target(engine::SceneObject& vehicle);
  void say(const std::string& line);

  engine::Ref<ParkingManager> watched_;
  bool watched_confirmed_ = false;
  int stops_ = 0;
  int cash_seen_ = 0, cash_start_ = 0;
  int boarded_seen_ = 0;
  bool complete_ = false;
  bool failed_ = false;
  bool trailer_reported_ = false;
  bool level_seen_on_ = false;
  // Retrying a crooked stop: back out this far along the bay's axis, then drive in again.
  static constexpr float kRetreat = 14;
  bool backing_ = false;
  float still_time_ = 0;
};
