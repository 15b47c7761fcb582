/*
 * Shows the current mode's vehicles one at a time, sells them for cash and passes the chosen one
 * on to level selection. Enabling the panel loads the mode's lists from ModeVehicles when the
 * object has one, then shows the stored selection. SelectedCar is the centre: the arrows and the
 * vehicle buttons go through it, and it keeps index, the model, prices, ratings and buttons in
 * step. Buy and loadLevel then act on whatever index it last left.
 */
#include "menus/store.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "menus/garage.h"
#include "menus/mode_vehicles.h"
#include "progress/game_data.h"
#include "progress/run_state.h"
#include "system/sound.h"

using namespace engine;

Ref<Store> Store::instance;

namespace {
void set_active(const Ref<SceneObject>& object, bool active) {
  if (SceneObject* o = object.get()) o->set_active(active);
}
void set_interactable(const Ref<Button>& button, bool on) {
  if (Button* b = button.get()) b->interactable = on;
}
// An index outside the list gives T's default value, 0 for a number, so lists shorter than the
// number of vehicles can still be read.
template <class T>
T entry(const std::vector<T>& list, int i) {
  return i >= 0 && i < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(i)] : T{};
}
// Ratings run on a scale of 100: a rating of 75 fills 0.75 of the bar.
void set_fill(const Ref<Image>& bar, int rating) {
  if (Image* image = bar.get()) image->fill_amount = static_cast<float>(rating) / 100.0f;
}
}  // namespace

// The first store keeps the slot while it exists; a later one does not take it over.
void Store::awake() {
  if (!instance) instance = this;
}

void Store::on_enable() {
  soundmanager = world().find_object_of_type<SoundManager>();
  if (ModeVehicles* vehicles = object().get_component<ModeVehicles>(); vehicles && vehicles->show_mode()) {
    // CarsModel is replaced outright because show_mode returning true means models holds a full
    // set for this mode. The other lists may be empty, and hand_on then leaves the store's own
    // values in place.
    CarsModel = vehicles->of_mode(vehicles->models);
    vehicles->hand_on(vehicles->cashPrices, carCashPrice);
    vehicles->hand_on(vehicles->goldPrices, carGoldPrice);
    vehicles->hand_on(vehicles->enginPower, enginPower);
    vehicles->hand_on(vehicles->breakPower, breakPower);
    vehicles->hand_on(vehicles->accelerationPower, accelerationPower);
  }
  GameData& data = GameData::Instance();
  SelectedCar(data.GetSelectedCar(data.getMode()));
}

// Expects the model lists to be in place, as on_enable arranges. An index out of range is logged
// and replaced by the nearest valid one; the second call is always in range, so the recursion ends
// there.
void Store::SelectedCar(int CarIndex) {
  if (CarIndex < 0 || CarIndex >= vehicle_count()) {
    // A stored selection or a button beyond this store's vehicles: keep showing what is shown.
    log_error("store: no vehicle " + std::to_string(CarIndex) + " (the store has " + std::to_string(vehicle_count()) + ")");
    // Has to come before the clamp, whose upper bound would be -1 with no vehicles.
    if (vehicle_count() == 0) return;
    int shown = std::clamp(index, 0, vehicle_count() - 1);
    if (shown != CarIndex) SelectedCar(shown);
    return;
  }
  GameData& data = GameData::Instance();
  int mode = data.getMode();
  index = CarIndex;
  GlobalConstant::CarIndex = CarIndex;
  if (garegeTexture* garage = object().get_component<garegeTexture>()) garage->UpdateBTN();
  // Vehicle 0 is marked as owned in every mode the store shows. This precedes the ownership test
  // below, so it appears with the select button and not with a price.
  data.SetisPurchased(0, mode);

  if (index == vehicle_count() - 1) {
    set_interactable(nextBtn, false);
  } else if (index != 0) {
    set_interactable(nextBtn, true);
    set_interactable(previousBtn, true);
  } else {
    set_interactable(previousBtn, false);
  }

  if (data.GetisPurchased(index, mode) != GameData::kOwned) {
    if (Text* gold = totalGoldText.get()) gold->text = std::to_string(entry(carGoldPrice, index));
    if (Text* cash = totalCashText.get()) cash->text = std::to_string(entry(carCashPrice, index));
    set_active(purchasePanel, true);
    set_active(selectButton, false);
  } else {
    set_active(purchasePanel, false);
    set_active(selectButton, true);
  }

  // Only x comes from the list; the strip's y is brought to 0 as it slides.
  end = Vec3(entry(sliderPositions, index), 0, 0);
  start_routine(lerpCourten(end, CarSlidPanel, 0.15f));

  set_fill(enginSlider, entry(enginPower, index));
  set_fill(breakeSlider, entry(breakPower, index));
  set_fill(accelerationSlider, entry(accelerationPower, index));

  // Every model and button is reset first and the chosen one set afterwards, so no earlier choice
  // stays visible or enlarged.
  for (int i = 0; i < vehicle_count(); ++i) {
    set_active(CarsModel[static_cast<std::size_t>(i)], false);
    if (Image* image = entry(allCarsBtnImage, i).get()) {
      image->sprite = normalImageBtn;
      image->transform().set_local_scale(Vec3(1, 1, 1));
    }
  }
  if (Image* image = entry(allCarsBtnImage, index).get()) {
    image->sprite = hoverImageBtn;
    image->transform().set_local_scale(Vec3(1.4f, 1.4f, 1));
  }
  if (SceneObject* model = CarsModel[static_cast<std::size_t>(index)].get()) {
    model->set_active(true);
    Transform& t = model->transform();
    // Height alone is reset; x and z keep the model's own placement.
    t.set_local_position(Vec3(t.local_position().x, 0, t.local_position().z));
  }
}

// index is moved before it is checked, and SelectedCar corrects it: stepping on from vehicle 4 of
// 5 asks for 5, which is clamped back to 4. A BtnType other than 1 or -1 shows the current vehicle
// again.
void Store::nextCarShow(int BtnType) {
  if (BtnType == 1 || BtnType == -1) index += BtnType;
  SelectedCar(index);
  click();
}

// The parameters are taken by value because the routine outlives the call that starts it. speed is
// a share of the way per frame, not per second: at 0.15 the slide takes 7 steps, as 6 reach only
// 0.9.
Routine Store::lerpCourten(Vec3 target, Ref<RectTransform> objectToMove, float speed) {
  RectTransform* strip = objectToMove.get();
  if (!strip) co_return;
  float t = 0;
  Vec3 from(strip->anchored_position, 0);
  while (t < 1) {
    t += speed;
    // The strip is fetched again after each wait, since it may have gone in the meantime.
    strip = objectToMove.get();
    if (!strip) co_return;
    // The last step overshoots, 7 * 0.15 = 1.05, so t is capped at 1 to land exactly on the
    // target.
    Vec3 at = glm::mix(from, target, std::min(t, 1.0f));
    strip->anchored_position = Vec2(at);
    // "As long as the last frame took" is the next frame; a wait of the float frame time would miss
    // it by rounding and take two frames a step.
    co_await next_frame();
  }
}

// Charges the cash price only; the gold price is just displayed. Cash equal to the price is
// enough: 500 against a price of 500 leaves 0. With too little, the store closes in favour of
// errorPannel and mainCamera, and nothing is saved.
void Store::Buy() {
  GameData& data = GameData::Instance();
  int price = entry(carCashPrice, index);
  int cash = data.getCash();
  if (cash < price) {
    set_active(errorPannel, true);
    object().set_active(false);
    set_active(mainCamera, true);
  } else {
    // The payment and the ownership are one commit: a crash between them cannot lose either.
    Prefs::Transaction purchase(world().prefs());
    // purchase lives to the end of this block, so both saved values have to be written inside it.
    data.setCash(engine::saturating_sub(cash, price));
    set_active(selectButton, true);
    set_active(purchasePanel, false);
    data.SetisPurchased(index, data.getMode());
  }
  click();
}

// The selection is stored per mode, which is where on_enable reads it back the next time the store
// opens.
void Store::loadLevel() {
  GameData& data = GameData::Instance();
  GlobalConstant::CarIndex = index;
  data.SetSelectedCar(index, data.getMode());
  set_active(BGCamera, true);
  set_active(levelPanel, true);
  object().set_active(false);
  click();
}

void Store::click() {
  if (SoundManager* s = soundmanager.get()) s->btnClickSound();
}

// index, end and soundmanager are not listed, as the code sets them while the store is in use.
STOPLINE_COMPONENT(Store) {
  t.field<&Store::CarSlidPanel>("CarSlidPanel")
      .field<&Store::CarsModel>("CarsModel")
      .field<&Store::enginPower>("enginPower")
      .field<&Store::breakPower>("breakPower")
      .field<&Store::accelerationPower>("accelerationPower")
      .field<&Store::carCashPrice>("carCashPrice")
      .field<&Store::carGoldPrice>("carGoldPrice")
      .field<&Store::sliderPositions>("sliderPositions")
      .field<&Store::enginSlider>("enginSlider")
      .field<&Store::breakeSlider>("breakeSlider")
      .field<&Store::accelerationSlider>("accelerationSlider")
      .field<&Store::purchasePanel>("purchasePanel")
      .field<&Store::errorPannel>("errorPannel")
      .field<&Store::mainCamera>("mainCamera")
      .field<&Store::selectButton>("selectButton")
      .field<&Store::totalCashText>("totalCashText")
      .field<&Store::totalGoldText>("totalGoldText")
      .field<&Store::nextBtn>("nextBtn")
      .field<&Store::previousBtn>("previousBtn")
      .field<&Store::allCarsBtnImage>("allCarsBtnImage")
      .field<&Store::hoverImageBtn>("hoverImageBtn")
      .field<&Store::normalImageBtn>("normalImageBtn")
      .field<&Store::BGCamera>("BGCamera")
      .field<&Store::levelPanel>("levelPanel")
      .operation<&Store::SelectedCar>("SelectedCar")
      .operation<&Store::nextCarShow>("nextCarShow")
      .operation<&Store::Buy>("Buy")
      .operation<&Store::loadLevel>("loadLevel");
}
