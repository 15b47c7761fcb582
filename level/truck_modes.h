#pragma once
#include <vector>

#include "engine/core/component.h"
#include "engine/core/registry.h"

/// A truck-and-trailer level: once the trailer is attached, shows the route to the next parking
/// target and hides the guide arrow.
class euroTruckLevel : public engine::Component {
 public:
  /// The level that started last; replaced by each level that starts, never cleared.
  static engine::Ref<euroTruckLevel> Instance;

  engine::Ref<engine::SceneObject> MapNavigation;
  engine::Ref<engine::SceneObject> nextPark;
  engine::Ref<engine::SceneObject> arrow;

  void start() override;
  /// The trailer was just attached: route and target on, arrow off (again on every call).
  void TrailerAttachecd();
};

/// Shows one randomly chosen cargo on a truck.
class truckloader : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> Cargos;

  /// Switches on one cargo drawn uniformly from the list; earlier picks stay on. An empty list does nothing.
  void loadCargo();
};

/// Switches an environment object on when its own object is created.
class modeEnabler : public engine::Component {
 public:
  engine::Ref<engine::SceneObject> Environment;

  void awake() override;
};

/// Spawns the chosen vehicle in a scene that has none yet.
class VehicleLoader : public engine::Component {
 public:
  /// Vehicle templates, indexed by the chosen vehicle index.
  std::vector<engine::TemplateRef> Vehicle;
  /// When set, this scene forces the vehicle index to `carIndex`.
  bool isCarIndex = false;
  int carIndex = 0;

  /// Acts once, when the object is created: forces the index if asked, then creates the vehicle at
  /// this object's pose, tagged "Player", unless a "Player" object exists.
  void awake() override;

  /// The vehicle this loader created, or null.
  engine::SceneObject* spawned() const { return spawned_.get(); }

 private:
  engine::Ref<engine::SceneObject> spawned_;
};

/// A level-complete button of a truck mode: unlocks the level after the completed one through the
/// mode's progress setter (`SetLevelMonster`, `SetLevelminiTruck`, `SetLevelEuroTruck`). Progress
/// only grows: replaying an earlier level never locks levels already unlocked.
class ProgressAdvance : public engine::Component {
 public:
  /// The truck mode, 1 to 3.
  int mode = 1;
  /// The level completed, from 0.
  int level = 0;
  /// The last level of a mode; progress never passes it.
  static constexpr int kLastLevel = 11;

  /// Stores `level` + 1 as the mode's progress when that is further than the stored progress.
  void Advance();
};
