#pragma once
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/ui.h"

/// Spins its object at 100 degrees per second about the world vertical, from the Euler angles it
/// had when it started (any other change of its rotation is overwritten).
class Rotate : public engine::Component {
 public:
  void start() override;
  void update() override;

 private:
  engine::Vec3 angle = engine::Vec3(0);
};

/// Turns its object by `dir` × `speed` degrees per second, as Euler angles in its own axes.
class Rotator : public engine::Component {
 public:
  /// Rotation axis and weights.
  engine::Vec3 dir = engine::Vec3(0);
  /// Degrees per second per unit of `dir`.
  float speed = 100;

  void start() override;
  void update() override;

 private:
  engine::Transform* target = nullptr;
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

/// Keeps its object facing the player's vehicle (the scene object tagged "Player").
class lookAt : public engine::Component {
 public:
  void start() override;
  void update() override;

 private:
  engine::Ref<engine::SceneObject> target;
};

/// The fail panel's message chooser: switches on the message of the recorded failure reason.
class texts : public engine::Component {
 public:
  /// One message per failure reason, indexed by reason.
  std::vector<engine::Ref<engine::SceneObject>> txt;

  void on_enable() override;
};

/// Adapts the interface's drag threshold to the screen's pixel density.
class uiSCrollerAdjustment : public engine::Component {
 public:
  engine::Ref<engine::EventSystem> eventSystem;
  int referenceDPI = 100;
  float referencePixelDrag = 8;
  /// Adapts when the object is created.
  bool runOnCreate = true;

  void awake() override;
  /// Sets the threshold to `referencePixelDrag` × `screenDpi` / `referenceDPI`, rounded (halves to even).
  void UpdatePixelDrag(float screenDpi);
};
