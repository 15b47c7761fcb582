#pragma once
#include <vector>

#include "engine/core/component.h"

/// Builds the content of the current play mode ("mode": 0 bus, 1 monster truck, 2 mini truck,
/// 3 truck and trailer) when the scene is created: the mode's root template is instantiated (the
/// levels, vehicles, interface and level controller of that mode); the other modes are never built,
/// nor read by the scene's load.
class ModeSelector : public engine::Component {
 public:
  /// One root template per mode, indexed by mode number.
  std::vector<engine::TemplateRef> modes;

  void awake() override;
  /// The entry of `count` mode templates that awake builds: the play mode's, or the bus levels' (0)
  /// when the mode has none. A scene load reads and checks that one only.
  static std::size_t built_mode(std::size_t count);

  /// Puts the level controller of the mode built next in test mode on `level` with `vehicle`.
  void force_test_mode(int level, int vehicle);
  /// The mode root built when the scene was created, or null.
  engine::SceneObject* root() const { return root_.get(); }

 private:
  int testLevel_ = -1;
  int testVehicle_ = 0;
  engine::Ref<engine::SceneObject> root_;
};

/// Puts every level controller under `roots` (a scene being built) in test mode on `level` with
/// `vehicle`, before the scene wakes; also the controller of a mode content that a mode selector
/// under `roots` builds when it wakes.
void force_test_mode(const std::vector<engine::SceneObject*>& roots, int level, int vehicle);
