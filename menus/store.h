#pragma once
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/ui.h"

class SoundManager;

/// The vehicle store panel: browse the vehicles of the mode, see prices and rating bars, buy with
/// cash, and confirm a vehicle to go on to level selection. A strip of vehicle buttons slides so
/// that the current vehicle's button is in view, drawn larger and highlighted.
class Store : public engine::Component {
 public:
  /// The store published when it wakes.
  static engine::Ref<Store> instance;

  engine::Ref<engine::RectTransform> CarSlidPanel;
  std::vector<engine::Ref<engine::SceneObject>> CarsModel;
  std::vector<int> enginPower, breakPower, accelerationPower;
  std::vector<int> carCashPrice, carGoldPrice;
  std::vector<float> sliderPositions;
  engine::Ref<engine::Image> enginSlider, breakeSlider, accelerationSlider;
  int index = 0;
  engine::Ref<engine::SceneObject> purchasePanel, errorPannel, mainCamera, selectButton;
  engine::Ref<engine::Text> totalCashText, totalGoldText;
  engine::Ref<engine::Button> nextBtn, previousBtn;
  std::vector<engine::Ref<engine::Image>> allCarsBtnImage;
  std::string hoverImageBtn, normalImageBtn;
  engine::Vec3 end = engine::Vec3(0);
  engine::Ref<engine::SceneObject> BGCamera, levelPanel;

  void awake() override;
  void on_enable() override;
  /// Shows vehicle `CarIndex`; a number outside the vehicle arrays is refused with an error.
  void SelectedCar(int CarIndex);
  /// With 1 or -1 steps to the next or previous vehicle; any other value shows the current one again.
  void nextCarShow(int BtnType);
  void Buy();
  void loadLevel();
  /// Slides `objectToMove` to `end` in steps of `speed`, one step a frame.
  engine::Routine lerpCourten(engine::Vec3 end, engine::Ref<engine::RectTransform> objectToMove, float speed);

  /// The number of vehicles (the length of `CarsModel`).
  int vehicle_count() const { return static_cast<int>(CarsModel.size()); }

 private:
  void click();
  engine::Ref<SoundManager> soundmanager;
};

/// The vehicles of every play mode, for a panel that shows vehicles (the store, the bus selection)
/// on the same object: each time that panel is enabled it is handed the current mode's models
/// (the other modes' models go off), prices, ratings, names and pictures. Lists hold `count`
/// entries per mode, mode after mode (entry mode * count + vehicle); one that is left empty is not
/// handed on.
class ModeVehicles : public engine::Component {
 public:
  /// Vehicles in each mode.
  int count = 0;
  std::vector<engine::Ref<engine::SceneObject>> models;
  std::vector<int> cashPrices, goldPrices, enginPower, breakPower, accelerationPower;
  /// One per mode: the sprite of the vehicle pictures, and the word the vehicle names start with.
  std::vector<std::string> pictures, names;
  /// The panel's vehicle pictures and name texts, one per vehicle.
  std::vector<engine::Ref<engine::Image>> pictureImages;
  std::vector<engine::Ref<engine::Text>> nameTexts;

  /// Hands the current mode's vehicles to the panel; a mode without vehicles here is refused with
  /// an error and the panel keeps what it has.
  void apply();
  /// The play modes the lists hold.
  int mode_count() const { return count > 0 ? static_cast<int>(models.size()) / count : 0; }
};
