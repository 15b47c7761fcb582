/*
 * Small scene components for the truck levels: they spawn the chosen vehicle, show an environment
 * or a random cargo, switch the guidance once a trailer is attached, and store progress. The
 * vehicle index travels through GlobalConstant::CarIndex and the progress through GameData. The
 * vehicle and the environment are handled in awake, while cargo, guidance and progress wait for
 * their operation to be called.
 */
#include "level/truck_modes.h"

#include <algorithm>
#include <string>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "progress/game_data.h"
#include "progress/run_state.h"

using namespace engine;

// ---- euroTruckLevel ------------------------------------------------------------------------------

Ref<euroTruckLevel> euroTruckLevel::Instance;

void euroTruckLevel::start() { Instance = this; }

void euroTruckLevel::TrailerAttachecd() {
  if (SceneObject* o = MapNavigation.get()) o->set_active(true);
  if (SceneObject* o = nextPark.get()) o->set_active(true);
  if (SceneObject* o = arrow.get()) o->set_active(false);
}

STOPLINE_COMPONENT(euroTruckLevel) {
  t.field<&euroTruckLevel::MapNavigation>("MapNavigation")
      .field<&euroTruckLevel::nextPark>("nextPark")
      .field<&euroTruckLevel::arrow>("arrow")
      .operation<&euroTruckLevel::TrailerAttachecd>("TrailerAttachecd");
}

// ---- truckloader --------------------------------------------------------------------------------

void truckloader::loadCargo() {
  if (Cargos.empty()) return;
  // The result is used directly as an index, so the upper bound has to be exclusive. The empty
  // list is handled first because it has no valid index.
  int index = world().random().range(0, static_cast<int>(Cargos.size()));
  if (SceneObject* cargo = Cargos[static_cast<std::size_t>(index)].get()) cargo->set_active(true);
}

STOPLINE_COMPONENT(truckloader) {
  t.field<&truckloader::Cargos>("Cargos").operation<&truckloader::loadCargo>("loadCargo");
}

// ---- modeEnabler --------------------------------------------------------------------------------

void modeEnabler::awake() {
  if (SceneObject* env = Environment.get()) env->set_active(true);
}

STOPLINE_COMPONENT(modeEnabler) { t.field<&modeEnabler::Environment>("Environment"); }

// ---- VehicleLoader ------------------------------------------------------------------------------

void VehicleLoader::awake() {
  // The index is forced before the search for a Player, so it takes effect even when no vehicle is
  // spawned here.
  if (isCarIndex) GlobalConstant::CarIndex = carIndex;
  if (world().find_with_tag("Player")) return;
  int index = GlobalConstant::CarIndex;
  // CarIndex is shared with the menus and may not fit this scene's list: with three templates, 0
  // to 2 are valid, and 3 is logged and refused.
  if (index < 0 || static_cast<std::size_t>(index) >= Vehicle.size()) {
    log_error("VehicleLoader on \"" + object().name() + "\": vehicle index " + std::to_string(index) +
              " is outside its " + std::to_string(Vehicle.size()) + " vehicle templates; nothing spawned");
    return;
  }
  SceneObject* copy = world().instantiate(Vehicle[static_cast<std::size_t>(index)].name, transform().position(),
                                          transform().rotation());
  if (!copy) return;  // the scene manager has logged why
  // The tag makes the copy count as the scene's vehicle, so another loader that wakes later finds
  // it and spawns nothing.
  copy->set_tag("Player");
  spawned_ = copy;
}

STOPLINE_COMPONENT(VehicleLoader) {
  t.field<&VehicleLoader::Vehicle>("Vehicle")
      .field<&VehicleLoader::isCarIndex>("isCarIndex")
      .field<&VehicleLoader::carIndex>("carIndex");
}

// ---- ProgressAdvance ----------------------------------------------------------------------------

void ProgressAdvance::Advance() {
  GameData& data = GameData::Instance();
  // Completing level 4 gives 5; completing level 11 gives min(12, 11) = 11. The cases below write
  // only when this exceeds the stored value, so replaying level 4 with 7 stored changes nothing.
  int next = std::min(level + 1, kLastLevel);
  switch (mode) {
    case 1:
      if (next > data.GetLevelMonster()) data.SetLevelMonster(next);
      break;
    case 2:
      if (next > data.GetLevelminiTruck()) data.SetLevelminiTruck(next);
      break;
    case 3:
      if (next > data.GetLevelEuroTruck()) data.SetLevelEuroTruck(next);
      break;
    default:
      log_warning("ProgressAdvance: mode " + std::to_string(mode) + " keeps no progress");
  }
}

STOPLINE_COMPONENT(ProgressAdvance) {
  t.field<&ProgressAdvance::mode>("mode")
      .field<&ProgressAdvance::level>("level")
      .operation<&ProgressAdvance::Advance>("Advance");
}
