#pragma once
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/ui.h"
#include "level/level_requests.h"

class SoundManager;

/// The gameplay scene's level controller: starts a level with the chosen vehicle, serves the
/// level's buttons and the other level components, and credits passenger fares.
class GameManager : public engine::Component, public LevelRequests {
 public:
  /// The controller that started last.
  static engine::Ref<GameManager> Instance;

  std::vector<engine::Ref<engine::SceneObject>> levels;
  std::vector<engine::Ref<engine::SceneObject>> vehicles;
  std::vector<engine::Ref<engine::SceneObject>> cashGameObjet;
  std::vector<engine::Ref<engine::Text>> cashText;
  engine::Ref<engine::Text> cashRewardText;
  engine::Ref<engine::SceneObject> miniMap;
  engine::Ref<engine::SceneObject> loadingPanel;
  engine::Ref<engine::SceneObject> Loading2;
  engine::Ref<engine::SceneObject> toturialPanel;
  engine::Ref<engine::SceneObject> levelManager;
  engine::Ref<engine::SceneObject> pausePanel;
  engine::Ref<engine::SceneObject> failPanel;
  engine::Ref<engine::SceneObject> infoPanel;
  engine::Ref<engine::SceneObject> unlockBusInfo;
  engine::Ref<engine::SceneObject> CityEnvironment;
  bool IsTest = false;
  int testlevel = 0;
  int testVehicle = 0;
  int targetFPS = 60;

  void awake() override;
  void on_enable() override;
  void start() override;
  void update() override;

  // Buttons.
  void gamePause();
  void gameResume();
  void restart();
  void nextLevel();
  void menu();
  void MiniMapEnableDisable(bool isActive);
  void StartRewind();
  void StopRewind();
  void restVehicle();

  // Requests of other level components.
  void levelFail() override;
  void cashAnim(int index, int cash) override;
  void activeVehicle() override;
  void info();
  void disableLevel(int level);
  void disableAllLevel(int UnlickLevel);
  void UnlockBus();
  void setfalse();
  /// Closes the wrong-way notice (its close button, or on its own after `kInfoShown` seconds).
  void closeInfo();

  /// Seconds the wrong-way notice stays up after the latest reversed entry.
  static constexpr double kInfoShown = 3;
  /// Seconds an unlock notice stays up.
  static constexpr double kUnlockShown = 5;

  int level_index() const { return localLevel; }
  int vehicle_index() const { return carIndex; }

 private:
  engine::Routine JustWait();
  engine::Routine loadmenu();
  engine::Routine levelCompleteMiniTruck(int cash);
  engine::Routine disableCashAnim(int index);
  engine::Routine shutDoors(engine::Ref<engine::SceneObject> vehicle);
  void set_minimap(bool enabled);
  void show_queued_notice();
  void click();

  int localLevel = 0;
  int carIndex = 0;
  engine::Ref<SoundManager> soundManager;
  bool isActive = false;
  int queuedUnlocks = 0;    // unlock notices raised while a notice was showing, shown one after another
  bool infoQueued = false;  // a wrong-way notice raised while an unlock notice was showing
  bool tutorialDue = false;  // the first level ever: the tutorial follows the get-ready cover
};
