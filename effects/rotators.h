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
