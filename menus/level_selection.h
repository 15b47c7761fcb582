#pragma once
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/ui.h"

class SoundManager;

/// The level selection panel: pages of level buttons, next and previous page buttons, and the
/// start of the gameplay scene when a level is picked.
class LevelSelectionController : public engine::Component {
 public:
  /// One object per page (all off in the scene); the opening page is switched on.
  std::vector<engine::Ref<engine::SceneObject>> levelGroup;
  engine::Ref<engine::Button> nextBtn, previousBtn;
  engine::Ref<engine::SceneObject> loadingPanel;

  void start() override;
  void showNextLevelGroup();
  void showPreviousLevelGroup();
  /// Shows the loading panel, silences the menu music and loads "gameplay" 5.5 s later (through the
  /// panel's `Loading`, whose bar then shows the load, when it has one); the level number is not
  /// kept (the gameplay scene picks its own level).
  void selectlevel(int lvl);

  /// The page shown.
  int page() const { return levelGroupId; }
  /// The page that holds the furthest unlocked level of a mode (0 in mode 0 and beyond 27).
  static int opening_page(int mode);

 private:
  engine::Routine loadGameplay();
  void click();
  int levelGroupId = 0;
  engine::Ref<SoundManager> soundmanager;
};

/// The progress of a truck mode (the furthest unlocked level), or -1 in the bus mode.
int mode_progress(int mode);

/// A level button: each time it is shown it records the level's targets, shows the stars and cash
/// recorded for it, and (in the truck modes) unlocks and highlights it from the mode's progress.
class levelStars_XP : public engine::Component {
 public:
  int level = 0;
  int Score = 0;
  int stars = 0;
  std::vector<engine::Ref<engine::SceneObject>> star;
  engine::Ref<engine::Text> cashText;
  engine::Ref<engine::SceneObject> locker;
  engine::Ref<engine::SceneObject> anim;

  void on_enable() override;

 private:
  int mode = 0;
};

/// Scene glue on the level selection panel: each time the panel is shown, switches on the level
/// pages of the current play mode (`pages` by mode number) and switches the others off.
class ModePages : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> pages;

  void on_enable() override;
};
