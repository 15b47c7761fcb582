#pragma once
// What the passengers and the vehicle's pickups ask of the level controller. The controller
// implements it and publishes itself when it starts; these parts call it through
// `level_requests()`, while the controller reads them, so neither side includes the other.
#include "level/published.h"

class LevelRequests {
 public:
  /// The level is lost (the vehicle hit too much).
  virtual void levelFail() = 0;
  /// A passenger who got off paid `cash`; `index` tells which of the fare animations shows it.
  virtual void cashAnim(int index, int cash) = 0;
  /// The passengers are on or off: the chosen vehicle may drive again once its doors are shut.
  virtual void activeVehicle() = 0;

 protected:
  ~LevelRequests() = default;
};

/// The level controller that started last.
Published<LevelRequests>& level_requests();
