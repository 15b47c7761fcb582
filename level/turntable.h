#pragma once
// The turntable of the truck levels: its trigger volume locks the vehicle in its centre and shows
// the turn buttons, whose drive turns the table with the vehicle on it and then hands both back.
#include "engine/core/component.h"

/// A turntable's trigger volume: locks the vehicle in its centre and shows the turn buttons.
class rotatewithButton : public engine::Component {
 public:
  /// The vehicle standing on a turntable, or none.
  static engine::Ref<engine::SceneObject> player;
  /// The turntable it stands on, or none.
  static engine::Ref<engine::SceneObject> ground;

  /// The on-screen driving controls.
  engine::Ref<engine::SceneObject> Controll;
  /// The turn buttons.
  engine::Ref<engine::SceneObject> rotatBtn;

  void on_trigger_enter(engine::Collider& other) override;
  void on_trigger_exit(engine::Collider& other) override;
  /// The turn is over: the turn buttons go and the driving controls come back.
  void hand_back();
};

/// The turntable button: turns the turntable (with the vehicle made its child) from a start call
/// to an end call, then hands the vehicle back to physics and the player back to the driving controls.
/// It takes the vehicle and the turntable when it starts and again at each start call, so buttons that
/// exist before any vehicle stands on a turntable work.
class rotateWithbuttons : public engine::Component {
 public:
  int speed = 0;
  engine::Vec3 dir = engine::Vec3(0);

  void start() override;
  /// Button "start": starts turning (each call starts one more turning sequence).
  void start_turning();
  /// Button "end": takes the vehicle off the turntable (back under the parent it had), stops every
  /// turning sequence, gives the vehicle back to physics and shows the driving controls again (the turn
  /// buttons go).
  void end();

  bool turning() const { return istrue; }

 private:
  engine::Routine turn();
  void take_turntable();

  engine::Ref<engine::SceneObject> vehicle;
  engine::Ref<engine::SceneObject> plane;
  engine::Ref<engine::SceneObject> home;  // the vehicle's parent before it was put on the turntable
  bool istrue = false;
};
