/*
 * Runs the level selection panel, from choosing the page it opens on to loading the gameplay
 * scene. LevelSelectionController derives its first page from the mode's saved progress, then
 * moves one page at a time; picking a level starts a timed load. Independently of it,
 * levelStars_XP refreshes its level button and ModePages picks the mode's pages when they are
 * enabled. All three read the mode from GameData, so the mode has to be stored before the panel is
 * shown.
 */
#include "menus/level_selection.h"

#include "engine/audio/audio.h"
#include "engine/core/scene_manager.h"
#include "engine/core/world.h"
#include "progress/game_data.h"
#include "system/scene_loader.h"
#include "system/sound.h"

using namespace engine;

int mode_progress(int mode) {
  GameData& data = GameData::Instance();
  switch (mode) {
    case 1: return data.GetLevelMonster();
    case 2: return data.GetLevelminiTruck();
    case 3: return data.GetLevelEuroTruck();
    default: return -1;
  }
}

namespace {
// An unassigned button is skipped, so a scene may leave out either page button.
void set_interactable(const Ref<Button>& button, bool on) {
  if (Button* b = button.get()) b->interactable = on;
}
void set_active(const Ref<SceneObject>& object, bool active) {
  if (SceneObject* o = object.get()) o->set_active(active);
}
}  // namespace

// A page covers four steps of progress by integer division: progress 9 gives 9 / 4 = 2, the third
// page, and 27 gives 6, the highest page returned.
int LevelSelectionController::opening_page(int mode) {
  if (mode < 1 || mode > 3) return 0;
  int p = mode_progress(mode);
  return p >= 0 && p <= 27 ? p / 4 : 0;
}

// Expects every page to be off already, since only the opening one is switched. With a single page
// both closing tests hold and both buttons are disabled; with no pages levelGroupId stays 0 and no
// page is touched.
void LevelSelectionController::start() {
  soundmanager = world().find_object_of_type<SoundManager>();
  levelGroupId = opening_page(GameData::Instance().getMode());
  int pages = static_cast<int>(levelGroup.size());
  // A scene with fewer pages than the progress asks for opens on its last page.
  if (levelGroupId >= pages) levelGroupId = pages > 0 ? pages - 1 : 0;
  if (levelGroupId < pages) set_active(levelGroup[levelGroupId], true);
  if (levelGroupId == 0) set_interactable(previousBtn, false);
  if (levelGroupId == pages - 1) set_interactable(nextBtn, false);
}

// On the last page this returns without a sound. levelGroupId moves only after both pages are
// switched, because both indexes are counted from the old page.
void LevelSelectionController::showNextLevelGroup() {
  int pages = static_cast<int>(levelGroup.size());
  if (levelGroupId + 1 >= pages) return;
  set_active(levelGroup[levelGroupId + 1], true);
  set_active(levelGroup[levelGroupId], false);
  ++levelGroupId;
  set_interactable(previousBtn, true);
  if (levelGroupId == pages - 1) set_interactable(nextBtn, false);
  click();
}

// The second half of the test keeps the index inside levelGroup, which start() leaves at 0 even
// when the list is empty.
void LevelSelectionController::showPreviousLevelGroup() {
  if (levelGroupId <= 0 || levelGroupId >= static_cast<int>(levelGroup.size())) return;
  set_active(levelGroup[levelGroupId - 1], true);
  set_active(levelGroup[levelGroupId], false);
  --levelGroupId;
  set_interactable(nextBtn, true);
  if (levelGroupId == 0) set_interactable(previousBtn, false);
  click();
}

void LevelSelectionController::selectlevel(int) {
  set_active(loadingPanel, true);
  start_routine(loadGameplay());
  click();
  if (SceneObject* bg = world().find_with_tag("BG"))
    if (AudioSource* music = bg->get_component<AudioSource>()) music->set_enabled(false);
}

// The wait comes before either kind of load, so the loading panel is on screen for 5.5 s before
// loading even begins.
Routine LevelSelectionController::loadGameplay() {
  co_await wait_seconds(5.5);
  // A loading panel with the scene loader on it loads the scene in the background and shows how
  // far it has come in its bar; without one the scene replaces the menu at the end of this frame.
  if (Loading* loader = loadingPanel ? loadingPanel->get_component<Loading>() : nullptr)
    loader->LoadLevel("gameplay", 0, false);
  else
    world().scenes().load_scene("gameplay");
}

void LevelSelectionController::click() {
  if (SoundManager* s = soundmanager.get()) s->btnClickSound();
}

// The scene name here is the one loadGameplay asks for; change both together.
STOPLINE_COMPONENT(LevelSelectionController) {
  t.loads_scenes({"gameplay"})
      .field<&LevelSelectionController::levelGroup>("levelGroup")
      .field<&LevelSelectionController::nextBtn>("nextBtn")
      .field<&LevelSelectionController::previousBtn>("previousBtn")
      .field<&LevelSelectionController::loadingPanel>("loadingPanel")
      .operation<&LevelSelectionController::showNextLevelGroup>("showNextLevelGroup")
      .operation<&LevelSelectionController::showPreviousLevelGroup>("showPreviousLevelGroup")
      .operation<&LevelSelectionController::selectlevel>("selectlevel");
}

// ---- levelStars_XP -----------------------------------------------------------------------

void levelStars_XP::on_enable() {
  // The mode is read again each time the button is enabled, so the same button can serve another
  // mode after a switch.
  GameData& data = GameData::Instance();
  mode = data.getMode();
  int earned = data.getLevelStar(level, mode);
  data.setTargetLevlCash(level, mode, Score);
  data.setTargetLevlStar(level, mode, stars);
  // Recorded cash of 0 leaves the text as it was instead of writing "0".
  if (int cash = data.getLevlCash(level, mode); cash != 0)
    if (Text* text = cashText.get()) text->text = std::to_string(cash);
  // With progress 5, buttons 0 to 5 are unlocked, 5 alone is highlighted and 6 keeps its lock.
  // Nothing here locks a button again, and in mode 0 lock and highlight stay as they were.
  if (mode >= 1 && mode <= 3) {
    int p = mode_progress(mode);
    set_active(anim, p == level);
    if (p >= level) {
      set_active(locker, false);
      if (Button* button = object().get_component<Button>()) button->interactable = true;
    }
  }
  // With 2 stars earned, entries 0 and 1 go on and the rest go off.
  for (std::size_t i = 0; i < star.size(); ++i) set_active(star[i], static_cast<int>(i) < earned);
}

STOPLINE_COMPONENT(levelStars_XP) {
  t.field<&levelStars_XP::level>("level")
      .field<&levelStars_XP::Score>("Score")
      .field<&levelStars_XP::stars>("stars")
      .field<&levelStars_XP::star>("star")
      .field<&levelStars_XP::cashText>("cashText")
      .field<&levelStars_XP::locker>("locker")
      .field<&levelStars_XP::anim>("anim");
}

// ---- ModePages ---------------------------------------------------------------------------

void ModePages::on_enable() {
  int mode = GameData::Instance().getMode();
  // A mode without a page of its own shows page 0; only this local copy changes, not the stored
  // mode.
  if (mode < 0 || mode >= static_cast<int>(pages.size())) mode = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) set_active(pages[i], static_cast<int>(i) == mode);
}

STOPLINE_COMPONENT(ModePages) { t.field<&ModePages::pages>("pages"); }
