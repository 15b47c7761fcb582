#pragma once
// A stand-in for a person new to the game, for measuring how fair parking is by hand.
#include <array>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/input.h"
#include "level/driving_guide.h"

class ParkingManager;
class MobileInputManager;

/// Drives a bus level as a new player would, with the keyboard only: the arrow keys, pressed in
/// taps that start on a reaction beat (every 0.25 s), the pedals' for whole beats, the wheel's for
/// part of a beat (it springs back when let go), decided on what the screen showed one reaction
/// time earlier: the bus on the street, the speedometer, the steering
/// wheel, the open bay's paint and its lights (green, and the bay's corner and end lights and its
/// "forward" / "back" arrows where the bay has them). It knows nothing the screen does not show:
/// not the bay's volumes nor the bus's colliders. At each stop it drives along the bay's paint,
/// stops where the bus looks centred in it, and then nudges forward or back, or backs out and
/// drives in again, until the bay confirms the bus. It keeps, per stop, whether the bay took the
/// bus and how long it took from 20 m before the bay (the bus's centre that far from the bay's) to
/// the confirmation.
class NoviceDriver : public engine::Component {
 public:
  /// Time a reaction takes: the beat of decisions and the delay of what they see, seconds.
  static constexpr double kReaction = 0.25;
  /// The shortest tap of a key, seconds.
  static constexpr double kQuickTap = 0.05;
  /// Seconds from 20 m before a bay within which its confirmation counts as parked.
  double patience = 120;

  struct Stop {
    int number = 0;        // the stop's number in its level, from 1
    bool parked = false;   // the bay confirmed the bus within `patience`
    double seconds = 0;    // from 20 m before the bay to its confirmation (or to giving up)
  };
  /// The stops reached so far (20 m before the bay), in order.
  const std::vector<Stop>& stops() const { return stops_; }
  /// True once the level is complete or a stop ran out of patience.
  bool done() const { return done_; }

  void start() override;
  void late_update() override;

 private:
  /// What the screen shows at one moment.
  struct View {
    double time = -1;
    bool bay = false;               // a bay is open (its paint is on the street)
    float along = 0, aside = 0;     // the bus's centre from the bay's, along its paint and to its right, m
    float yaw = 0;                  // the bus's heading from the bay's, radians, positive to the right
    float distance = 0;             // from the bus's centre to the bay's, m
    float speed = 0;                // the speedometer, m/s (signed as the bus is seen to move)
    float wheel = 0;                // the steering wheel, -1..1
    bool green = false;             // the bay shows the bus accepted (or confirmed)
    bool lights = false;            // the bay has corner and end lights
    bool forward = false, back = false;  // its arrows ask for a move forward / back
    bool confirmed = false;
    // Far from the bay: the right-hand lane some metres on along the road, from the bus (right, ahead), m.
    bool on_road = false;
    float road_x = 0, road_z = 0;
  };
  enum class Phase { DriveIn, Settle, Nudge, BackOut };

  View look() const;
  const View& seen() const;  // what the screen showed a reaction time ago
  void decide(const View& v);
  void drive_in(const View& v);
  void settle(const View& v);
  void back_out(const View& v);
  void steer_toward(const View& v, float steering);
  /// Holds a key for whole beats, or for `seconds` (a quick tap: let go before the next beat).
  void press(engine::Key key, int beats);
  void press(engine::Key key, double seconds);
  void release_all();
  void key(engine::Key key, bool down);
  bool bus_inside_paint(const View& v) const;
  void track_stop(const View& v);

  std::array<View, 64> views_{};
  std::size_t next_view_ = 0;
  double next_beat_ = 0;
  Phase phase_ = Phase::DriveIn;
  double phase_since_ = 0;
  int nudges_ = 0;
  // Keys held and the beat each is let go at.
  std::array<double, static_cast<std::size_t>(engine::Key::Count)> release_at_{};
  std::array<bool, static_cast<std::size_t>(engine::Key::Count)> held_{};
  engine::Ref<ParkingManager> bay_;
  engine::Ref<MobileInputManager> controls_;
  mutable RoadCourse roads_;
  std::vector<Stop> stops_;
  bool timing_ = false;
  double timed_from_ = 0;
  bool done_ = false;
  bool level_seen_ = false;
};
