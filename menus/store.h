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
