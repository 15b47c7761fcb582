#pragma once
#include <algorithm>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/registry.h"
#include "level/published.h"

namespace engine {
class RigidBody;
class Animator;
class World;
}  // namespace engine

/// A stop as the passenger exchange sees it. The stop publishes itself in `served_stop` when it
/// is enabled; the exchange calls it back without knowing its type.
class PassengerStop {
 public:
  /// One of the stop's ground paths (0, 1 or 2), which a passenger getting off walks along.
  virtual const std::vector<engine::Ref<engine::SceneObject>>& groundPath(int i) const = 0;
  /// The exchange at the stop is over; `last` when it was the level's last stop.
  virtual void exchangeDone(bool last) = 0;

 protected:
  ~PassengerStop() = default;
};

/// The stop being served: the one enabled last.
Published<PassengerStop>& served_stop();

/// The passengers of a bus level: the waiting ones at each stop, the seated ones, and the
/// drop-off at each confirmed stop.
class levelHandler : public engine::Component {
 public:
  int totalPark = 0;
  std::vector<engine::TemplateRef> characterPrefebs;
  std::vector<engine::Ref<engine::SceneObject>> positions;
  std::vector<engine::Ref<engine::SceneObject>> levelParking;
  std::vector<engine::Ref<engine::SceneObject>> levelToActivate;

  std::vector<int> pasangerOnStop;
  std::vector<engine::Ref<engine::SceneObject>> passengerSit;
  std::vector<engine::Ref<engine::SceneObject>> temoPassenger;
  engine::Ref<engine::SceneObject> insObj;
  int levelparkingIndex = 0;
  bool levelselected = false;
  bool levelComplete = false;

  void on_enable() override;
  void on_disable() override;
  /// The waiting passengers of stop `i` (counted from 1) appear.
  void InstantiatePassanger(int i);
  engine::Routine dropPassenger();

 private:
  /// Copies of every character for every waiting place, made when the level starts and kept asleep
  /// under an inactive holder, so that passengers appearing at a stop cost no building (nor its
  /// allocations). A copy wakes when it is taken, as a new one would; each is taken at most once.
  /// Indexed by place * characters + character, so that the passengers of later places are later
  /// copies, as new ones would be.
  void make_passenger_pool();
  engine::SceneObject* take_passenger(std::size_t place, std::size_t character, const engine::Vec3& position,
                                      const engine::Quat& rotation);
  engine::Ref<engine::SceneObject> poolHolder;
  std::vector<engine::Ref<engine::SceneObject>> passengerPool;
};

/// Fare multiplier of a vehicle index (1 for the vehicles without one).
float fare_multiplier(int carIndex);
/// The fare for a drawn base amount: base x multiplier in single precision, halves to even.
int fare_for(int base, int carIndex);

/// Walks a waiting passenger into the bus once boarding is allowed.
class passengerMoveAndSite : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> WayPoints;
  float Speed = 1.5f;
  engine::Ref<levelHandler> levelhandler;

  void awake() override;
  void on_trigger_enter(engine::Collider& other) override;
  void on_trigger_stay(engine::Collider& other) override;
  void Sit();

 private:
  int CurWaypoint = 0;
  engine::Vec3 Target{0}, MoveDirection{0}, Velocity{0};
  bool isActive = true;
  engine::Ref<engine::RigidBody> rb_;
};

/// Walks a passenger who got off out along the bus's drop path and a ground path; pays the fare.
class passengerDrop : public engine::Component {
 public:
  float Speed = 1.5f;
  std::vector<engine::Ref<engine::SceneObject>> WayPoints;
  std::vector<engine::Ref<engine::SceneObject>> SecondWayPoints;
  int CurWaypoint = 0;
  int curWayPoint2 = 0;
  int animId = 0;

  void on_enable() override;
  void update() override;
  void getCash();
  void Sit();
  /// Still on the bus's side of the door: walking to the point outside it where the fare is paid.
  bool in_doorway() const { return isActive && CurWaypoint < std::min(kPaysAt, static_cast<int>(WayPoints.size())); }
  /// Whether a passenger getting off is still in the doorway.
  static bool anyone_in_doorway(engine::World& world);
  /// The drop path's point outside the door, where the fare is paid.
  static constexpr int kPaysAt = 4;

 private:
  bool steer(const std::vector<engine::Ref<engine::SceneObject>>& path, int& index, float threshold);
  engine::Vec3 Target{0}, MoveDirection{0}, Velocity{0};
  bool isActive = true;
  bool isgetcahs = true;
  engine::Ref<engine::RigidBody> rb_;  // taken when the walk begins
};

/// Removes its object one frame after it is enabled.
class destroy : public engine::Component {
 public:
  void on_enable() override;

 private:
  engine::Routine destroyobject();
};
