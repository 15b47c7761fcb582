/*
 * Prepares a vehicle panel for the current play mode. show_mode checks the mode, remembers it in
 * mode_ and updates the panel; of_mode and hand_on then cut that mode's entries out of the lists,
 * so they are to be called after show_mode has returned true.
 */
#include "menus/mode_vehicles.h"

#include <string>

#include "engine/core/log.h"
#include "progress/game_data.h"

using namespace engine;

bool ModeVehicles::show_mode() {
  int mode = GameData::Instance().getMode();
  // The number of modes comes from the models: 7 models with a count of 3 make 7 / 3 = 2 modes, so
  // mode 2 is refused. mode_ is set only after this test and keeps its earlier value on failure.
  if (mode < 0 || mode >= mode_count()) {
    log_error("vehicles: no vehicles for mode " + std::to_string(mode) + " (there are " + std::to_string(mode_count()) +
              " modes)");
    return false;
  }
  mode_ = mode;
  for (const Ref<SceneObject>& model : models)
    if (SceneObject* o = model.get()) o->set_active(false);
  const auto m = static_cast<std::size_t>(mode);
  for (const Ref<Image>& picture : pictureImages)
    if (Image* image = picture.get(); image && m < pictures.size()) image->sprite = pictures[m];
  // Numbering starts at 1, so the first text reads the mode's word followed by 1.
  for (std::size_t i = 0; i < nameTexts.size(); ++i)
    if (Text* text = nameTexts[i].get(); text && m < names.size()) text->text = names[m] + " " + std::to_string(i + 1);
  return true;
}

STOPLINE_COMPONENT(ModeVehicles) {
  t.field<&ModeVehicles::count>("count")
      .field<&ModeVehicles::models>("models")
      .field<&ModeVehicles::cashPrices>("cashPrices")
      .field<&ModeVehicles::goldPrices>("goldPrices")
      .field<&ModeVehicles::enginPower>("enginPower")
      .field<&ModeVehicles::breakPower>("breakPower")
      .field<&ModeVehicles::accelerationPower>("accelerationPower")
      .field<&ModeVehicles::pictures>("pictures")
      .field<&ModeVehicles::names>("names")
      .field<&ModeVehicles::pictureImages>("pictureImages")
      .field<&ModeVehicles::nameTexts>("nameTexts");
}
