#pragma once
#include "engine/core/component.h"
#include "level/passengers.h"

namespace engine {
class MeshRenderer;
}
class SoundManager;

/// Which end of a bay an end volume marks.
enum class TriggerType : int { Front = 0, Back = 1 };
constexpr TriggerType enum_last(TriggerType) { return TriggerType::Back; }

/// A stop of a bus level: combines its volumes' flags, colours the bay, confirms the bus after one
/// uninterrupted second squarely inside, and hands over to the level's passengers, which call it
/// back when their exchange is over.
class ParkingManager : public engine::Component, public PassengerStop {
 public:
  /// The stop enabled last.
  static engine::Ref<ParkingManager> Instance;

  bool t0 = false, t1 = false, t2 = false, t3 = false;
  bool tFront = false, tBack = false;
  bool tfrontreverse = false, tbackrevers = false;
  bool isLast = false;
  std::vector<engine::Ref<engine::SceneObject>> groundWP1, groundWP2, groundWP3;
  engine::Ref<levelHandler> levelhandler;
  engine::Ref<engine::MeshRenderer> ParkRenderer;
  int parkingNo = 1;
  int levelNo = 0;

  void on_enable() override;
  void update() override;
  /// Closes the stop once its passenger exchange is done.
  void levelComplete();
  /// groundWP1, groundWP2 or groundWP3 (for 0, 1 and anything else).
  const std::vector<engine::Ref<engine::SceneObject>>& groundPath(int i) const override;
  /// Closes the stop, first marking it the level's last when `last`.
  void exchangeDone(bool last) override;

  bool confirmed() const { return FinisheD; }
  bool confirmation_pending() const;
  /// How much of the confirming second has passed: 0 while none is pending, 1 once confirmed.
  float confirmation_progress() const;

 private:
  engine::Routine CheckTimeToFinisheD();
  void colour(const engine::Color& c);

  bool isFinish = false;
  bool FinisheD = false;
  bool Score = false;
  engine::Ref<SoundManager> soundManager;
  engine::Ref<engine::SceneObject> BusObj;
  engine::RoutineHandle pending_;
  double pending_since_ = 0;
};

/// What a bay shows of the bus in it, beyond its colour, from its flags alone (it changes none): a
/// light at each corner and at each end, on while the bus covers that corner volume or has that end
/// in that end volume; an arrow that asks for a move forward (both rear corners covered and neither
/// front one: the bus stands short) or back (the other way round: it stands beyond); and a ring of
/// lights, shown while the bus covers a corner, that fills over the confirming second.
class BayLights : public engine::Component {
 public:
  engine::Ref<ParkingManager> manager;
  /// The lights of corners 1 to 4 and of the front and back ends.
  std::vector<engine::Ref<engine::MeshRenderer>> corners;
  engine::Ref<engine::MeshRenderer> frontLight, backLight;
  engine::Ref<engine::SceneObject> forwardArrow, backArrow;
  /// The ring, and its lights in the order they fill.
  engine::Ref<engine::SceneObject> ring;
  std::vector<engine::Ref<engine::MeshRenderer>> ringLights;
  engine::Color onColor = engine::Color(0.15f, 1, 0.25f, 1);
  engine::Color offColor = engine::Color(0.3f, 0.3f, 0.33f, 1);

  void update() override;

 private:
  void light(engine::MeshRenderer* r, bool on) const;
  int shown_ = -1;  // what was last shown, packed; -1 before the first frame
};

/// A corner volume of a bay: set while the bus body covers it.
class ParkingTrigger : public engine::Component {
 public:
  int tNum = 0;
  engine::Ref<ParkingManager> tManager;

  void on_trigger_stay(engine::Collider& other) override;
  void on_trigger_exit(engine::Collider& other) override;

 private:
  void set(bool value);
};

/// An end volume of a bay: tells which end of the bus is in it.
class TriggerFrontBack : public engine::Component {
 public:
  engine::Ref<ParkingManager> manager;
  TriggerType triggerType = TriggerType::Front;
  engine::Ref<engine::SceneObject> arrow;

  void on_trigger_enter(engine::Collider& other) override;
  void on_trigger_exit(engine::Collider& other) override;

 private:
  void apply(engine::Collider& other, bool entering);
};
