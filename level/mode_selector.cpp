#include "level/mode_selector.h"

#include <string>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "level/level_controller.h"
#include "progress/game_data.h"

using namespace engine;

void ModeSelector::force_test_mode(int level, int vehicle) {
  testLevel_ = level;
  testVehicle_ = vehicle;
}

std::size_t ModeSelector::built_mode(std::size_t count) {
  const int mode = GameData::Instance().getMode();
  return mode >= 0 && static_cast<std::size_t>(mode) < count ? static_cast<std::size_t>(mode) : 0;
}

void ModeSelector::awake() {
  std::size_t mode = built_mode(modes.size());
  if (mode >= modes.size() || !modes[mode] || static_cast<int>(mode) != GameData::Instance().getMode()) {
    log_warning("no content for play mode " + std::to_string(GameData::Instance().getMode()) + ": playing the bus levels");
    mode = 0;
  }
  if (modes.empty() || !modes[mode]) return log_error("ModeSelector: no mode templates");
  // The root templates are authored switched off, so that test mode is in place before the level starts.
  SceneObject* root = world().instantiate(modes[mode].name, Vec3(0), Quat(1, 0, 0, 0));
  if (!root) return;  // the error is logged by the instantiation
  root_ = root;
  if (testLevel_ >= 0) ::force_test_mode({root}, testLevel_, testVehicle_);
  root->set_active(true);
}

void force_test_mode(const std::vector<SceneObject*>& roots, int level, int vehicle) {
  auto visit = [&](auto& self, SceneObject& o) -> void {
    if (auto* gm = o.get_component<GameManager>()) {
      gm->IsTest = true;
      gm->testlevel = level;
      gm->testVehicle = vehicle;
    }
    // A mode's content is built from its template when the scene wakes: the selector passes it on.
    if (auto* modes = o.get_component<ModeSelector>()) modes->force_test_mode(level, vehicle);
    for (SceneObject* child : o.transform().children()) self(self, *child);
  };
  for (SceneObject* root : roots) visit(visit, *root);
}

STOPLINE_COMPONENT(ModeSelector) { t.field<&ModeSelector::modes>("modes").picks_one(&ModeSelector::built_mode); }
