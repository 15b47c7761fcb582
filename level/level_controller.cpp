/*
 * Runs one play of a level: on_enable picks the level and the vehicle, puts the vehicle on the
 * level's spawn point and switches both on, and start publishes the controller for other
 * components to call. Buttons then pause, resume, restart or leave by switching panels and the
 * time scale, while requests from the level credit fares, fail the level or shut the doors.
 * Anything that takes time is a routine or a named delayed call. The wrong-way and unlock notices
 * share isActive, infoQueued and queuedUnlocks, and a closing notice hands over to the next one
 * waiting.
 */
#include "level/level_controller.h"

#include "engine/core/registry.h"
#include "engine/ui/ui.h"

#include <cstdio>
#include <string>

#include "engine/core/number_format.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/render/render.h"
#include "level/pickups.h"
#include "level/passengers.h"
#include "level/rewind.h"
#include "progress/game_data.h"
#include "progress/run_state.h"
#include "rewards/ad_manager.h"
#include "system/scene_loader.h"
#include "system/sound.h"

using namespace engine;

Ref<GameManager> GameManager::Instance;

namespace {

// Gives null for an index outside the list as well as for an empty entry, so callers need one
// test. The sign is checked before the cast, which would turn -1 into a huge index.
SceneObject* at(const std::vector<Ref<SceneObject>>& list, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)].get()
                                                                      : nullptr;
}

Loading* loader_on(const Ref<SceneObject>& panel) { return panel ? panel->get_component<Loading>() : nullptr; }

}  // namespace

namespace {

/// Makes a panel a popup (drawn on top, blocking what lies behind it) unless the scene did; the
/// back key then calls `back` on the controller, or leaves the panel open when `back` is empty.
void make_popup(SceneObject* panel, GameManager& gm, const char* back, LayerKind kind = LayerKind::Panel) {
  // A panel that already has a Popup keeps its own settings; this also makes a second call for the
  // same panel harmless.
  if (!panel || panel->get_component<Popup>()) return;
  auto& popup = panel->add_component<Popup>();
  popup.kind = kind;
  popup.closes_on_back = back != nullptr;
  if (!back) return;
  // The handler is found by its registered name, so `back` must match an operation listed at the
  // end of the file; an unknown name leaves on_back empty.
  const ComponentType* type = Registry::instance().find(typeid(GameManager));
  if (const OperationInfo* op = type ? type->operation(back) : nullptr) popup.on_back.push_back(Binding{&gm, op, {}});
}

}  // namespace

void GameManager::awake() {
  if (CityEnvironment) CityEnvironment->set_active(true);
  // The panels shown above the driving controls take the input while they are up.
  make_popup(pausePanel.get(), *this, "gameResume");
  make_popup(failPanel.get(), *this, nullptr);
  make_popup(loadingPanel.get(), *this, nullptr, LayerKind::Loading);
  for (const auto& v : vehicles)
    if (auto* course = v ? v->get_component<vehicleScript>() : nullptr) {
      make_popup(course->failPanel.get(), *this, nullptr);
      make_popup(course->completePanel.get(), *this, nullptr);
    }
}

void GameManager::on_enable() {
  // Global state outlives the scene, so it is reset for each new play.
  GlobalConstant::sitInBus = false;
  if (cashRewardText) cashRewardText->text = std::to_string(world().prefs().get_int("cash", 2500));
  localLevel = world().random().range(0, 12);
  carIndex = GlobalConstant::CarIndex;
  // Test mode replaces both choices and also writes the global index, which line-up code elsewhere
  // reads to find the vehicle. The test fields must be set before the controller is enabled.
  if (IsTest) {
    localLevel = testlevel;
    carIndex = testVehicle;
    GlobalConstant::CarIndex = testVehicle;
  }
  SceneObject* level = at(levels, localLevel);
  if (level) level->set_active(true);
  SceneObject* vehicle = at(vehicles, carIndex);
  if (level && vehicle) {
    // The vehicle is placed before it is switched on below, so it does not start from its authored
    // place. A level without a "Spawn" child leaves it where it stands.
    if (SceneObject* spawn = level->find_child("Spawn")) {
      vehicle->transform().set_position(spawn->transform().position());
      vehicle->transform().set_rotation(spawn->transform().rotation());
    }
  }
  start_routine(JustWait());
  if (levelManager) levelManager->set_active(true);
  if (SceneObject* chosen = at(vehicles, GlobalConstant::CarIndex)) chosen->set_active(true);
  set_minimap(true);
}

void GameManager::start() {
  Instance = this;
  level_requests().set(*this, *this);
  soundManager = world().find_object_of_type<SoundManager>();
  // The value is saved at once, not when the panel opens, so the next start already reads 2 and
  // leaves the tutorial out.
  if (world().prefs().get_int("toturial", 0) == 0) {
    tutorialDue = true;  // shown once the get-ready cover has gone, never under it
    world().prefs().set_int("toturial", 2);
  }
}

void GameManager::update() {
  // Compared each frame, so a rate changed elsewhere is put back, while the setter runs only on a
  // difference.
  if (world().target_frame_rate() != targetFPS) world().set_target_frame_rate(targetFPS);
}

Routine GameManager::JustWait() {
  co_await wait_seconds(3);
  if (Loading2) Loading2->set_active(false);
  if (tutorialDue && toturialPanel) toturialPanel->set_active(true);
  tutorialDue = false;
}

void GameManager::set_minimap(bool enabled) {
  if (!miniMap) return;
  // Only the canvas is switched: the map's object stays active and can be shown again the same
  // way.
  if (Canvas* canvas = miniMap->get_component<Canvas>()) canvas->set_enabled(enabled);
}

void GameManager::click() {
  if (SoundManager* s = soundManager.get()) s->btnClickSound();
}

void GameManager::gamePause() {
  if (pausePanel) pausePanel->set_active(true);
  click();
  set_minimap(false);
  // Time stands still until gameResume, restart or menu sets the scale back to 1.
  world().set_time_scale(0);
}

// Also runs on the back key while the pause panel is up, through the popup made in awake.
void GameManager::gameResume() {
  if (pausePanel) pausePanel->set_active(false);
  set_minimap(true);
  click();
  world().set_time_scale(1);
}

void GameManager::restart() {
  if (Loading* l = loader_on(loadingPanel)) l->LoadLevel(world().scenes().active_scene_name(), 0.1f, false);
  click();
  // The button can be pressed while paused, and the reloaded level must not begin with time
  // stopped.
  world().set_time_scale(1);
}

void GameManager::menu() {
  if (AddsManager* ads = AddsManager::Instance.get()) ads->ShowAdds();
  start_routine(loadmenu());
  click();
  world().set_time_scale(1);
}

void GameManager::nextLevel() {
  click();
  start_routine(loadmenu());
}

// Shows the loading panel for 4 seconds before the load is asked for. The loader sits on that same
// panel, so without the panel no load follows.
Routine GameManager::loadmenu() {
  if (loadingPanel) loadingPanel->set_active(true);
  co_await wait_seconds(4);
  if (Loading* l = loader_on(loadingPanel)) l->LoadLevel("Menu", 0.1f, false);
}

void GameManager::MiniMapEnableDisable(bool active) { set_minimap(active); }
void GameManager::StartRewind() { GlobalConstant::isPressed = true; }
void GameManager::StopRewind() { GlobalConstant::isPressed = false; }

void GameManager::restVehicle() {
  // Shifts the vehicle by 1 along x and 1 up, keeping its rotation: from (10, 0, 5) it goes to
  // (11, 1, 5).
  if (SceneObject* vehicle = at(vehicles, GlobalConstant::CarIndex))
    vehicle->transform().set_position(vehicle->transform().position() + Vec3(1, 1, 0));
}

void GameManager::levelFail() {
  GlobalConstant::failReason = 2;
  if (failPanel) failPanel->set_active(true);
}

void GameManager::activeVehicle() {
  SceneObject* vehicle = at(vehicles, carIndex);
  if (!vehicle) return;
  // Rewinding is enabled at once, while the doors wait in their own routine for the doorway to
  // clear.
  if (auto* rewind = vehicle->get_component<TimeBody>()) rewind->set_enabled(true);
  start_routine(shutDoors(vehicle));
}

// The doors shut once nobody getting off is left in the doorway: at the last stop the level ends
// while the last passenger is still walking out. Only then is the doorway looked at each frame
// (a walk over the scene's objects, without allocating).
Routine GameManager::shutDoors(Ref<SceneObject> vehicle) {
  while (passengerDrop::anyone_in_doorway(world())) co_await next_frame();
  // Fetched only after the wait, since the vehicle may be gone by then; in that case neither the
  // animation nor the sound runs.
  SceneObject* v = vehicle.get();
  if (!v) co_return;
  if (auto* animator = v->get_component<Animator>()) animator->set_bool("isOpen", false);
  if (SoundManager* s = soundManager.get()) s->btnbusDoor();
}

// One notice at a time: a notice raised while the other kind shows waits for it to close.
void GameManager::info() {
  // isActive means that an unlock notice is up. The request is kept as a flag, so several entries
  // during that time give one notice afterwards.
  if (isActive) {
    infoQueued = true;
    return;
  }
  if (infoPanel) infoPanel->set_active(true);
  // Each reversed entry keeps the notice up for its full time from then.
  cancel_invoke("closeInfo");
  // With entries at 10 s and 12 s, the call due at 13 s is cancelled and the notice closes at 15
  // s.
  invoke("closeInfo", kInfoShown);
}

void GameManager::closeInfo() {
  // After a close by button the timed call is still pending; left alone, it would cut short a
  // notice opened later.
  cancel_invoke("closeInfo");
  if (infoPanel) infoPanel->set_active(false);
  show_queued_notice();
}

void GameManager::disableLevel(int level) {
  if (SceneObject* l = at(levels, level)) l->set_active(false);
}

// Switches off the levels other than the given one, which is itself left as it is, not switched
// on. An index outside the list, such as -1, switches off all of them.
void GameManager::disableAllLevel(int UnlickLevel) {
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (static_cast<int>(i) != UnlickLevel && levels[i]) levels[i]->set_active(false);
}

void GameManager::UnlockBus() {
  // Either kind of notice blocks a new one: isActive stands for the unlock notice, the panel's own
  // state for the wrong-way one. A count is enough for the queue, as unlock notices carry no data.
  if (isActive || (infoPanel && infoPanel->active_self())) {
    ++queuedUnlocks;  // shown when the notice on screen closes, never lost
    return;
  }
  isActive = true;
  if (unlockBusInfo) unlockBusInfo->set_active(true);
  invoke("setfalse", kUnlockShown);
}

// Closes the notices (the unlock notice after its time, or by its close button) and shows the next
// queued one.
void GameManager::setfalse() {
  cancel_invoke("setfalse");
  cancel_invoke("closeInfo");
  if (infoPanel) infoPanel->set_active(false);
  if (unlockBusInfo) unlockBusInfo->set_active(false);
  // Must be cleared before the next notice is asked for, or info and UnlockBus would put it
  // straight back in the queue.
  isActive = false;
  show_queued_notice();
}

// Shows at most one notice, the wrong-way one first; the rest follow as each closes. The entry is
// taken off the queue before the call, so it is not shown twice.
void GameManager::show_queued_notice() {
  if (infoQueued) {
    infoQueued = false;
    info();
  } else if (queuedUnlocks > 0) {
    --queuedUnlocks;
    UnlockBus();
  }
}

// The index picks both the text and the popup. Where either is absent it is skipped, and the fare
// is still credited.
void GameManager::cashAnim(int index, int cash) {
  if (index >= 0 && static_cast<std::size_t>(index) < cashText.size() && cashText[static_cast<std::size_t>(index)])
    cashText[static_cast<std::size_t>(index)]->text = std::to_string(cash);
  if (SceneObject* popup = at(cashGameObjet, index)) popup->set_active(true);
  start_routine(levelCompleteMiniTruck(cash));
  start_routine(disableCashAnim(index));
}

Routine GameManager::levelCompleteMiniTruck(int cash) {
  Prefs& prefs = world().prefs();
  float t = 0;
  do {
    co_await wait_seconds(0.001);
    if (SoundManager* s = soundManager.get()) s->btnCount();
    // Read again at each step, so a fare credited meanwhile by another run of this routine shows
    // in the count. With 3000 saved and a fare of 200, t = 0.5 shows 3100.
    int start = prefs.get_int("cash", 0);
    float shown = static_cast<float>(start) + static_cast<float>(cash) * t;
    char text[16];
    std::snprintf(text, sizeof text, "%02d", round_half_even(shown));
    if (cashRewardText) cashRewardText->text = text;
    t += 0.05f;
  } while (!(t > 1.0f));

  // The count above only changes the text; the fare is saved once, here, and the text is then set
  // from the saved amount.
  prefs.add_int("cash", cash, 2500);
  if (cashRewardText) cashRewardText->text = std::to_string(prefs.get_int("cash", 2500));

  GameData& data = GameData::Instance();
  int saved = prefs.get_int("cash", 2500);
  // From 2900, a fare of 200 gives 3100 and raises the notice if vehicle 1 is not yet purchased.
  // The saved flag keeps later credits from raising it again, even in another session.
  if (saved > 3000 && data.GetisPurchased(1, data.getMode()) == 0 && prefs.get_int("Bus1Notification", 0) == 0) {
    prefs.set_int("Bus1Notification", 1);
    UnlockBus();
  } else if (saved >= 5001 && data.GetisPurchased(2, data.getMode()) == 0 &&
             prefs.get_int("Bus2Notification", 0) == 0) {
    // The second notice (vehicle 2) comes when the first is not raised by this credit.
    prefs.set_int("Bus2Notification", 1);
    UnlockBus();
  }
}

Routine GameManager::disableCashAnim(int index) {
  co_await wait_seconds(4);
  if (SceneObject* popup = at(cashGameObjet, index)) popup->set_active(false);
}

// The strings are the names by which members are looked up: make_popup finds "gameResume" here, so
// a renamed operation must be changed at its users too.
STOPLINE_COMPONENT(GameManager) {
  t.field<&GameManager::levels>("levels")
      .field<&GameManager::vehicles>("vehicles")
      .field<&GameManager::cashGameObjet>("cashGameObjet")
      .field<&GameManager::cashText>("cashText")
      .field<&GameManager::cashRewardText>("cashRewardText")
      .field<&GameManager::miniMap>("miniMap")
      .field<&GameManager::loadingPanel>("loadingPanel")
      .field<&GameManager::Loading2>("Loading2")
      .field<&GameManager::toturialPanel>("toturialPanel")
      .field<&GameManager::levelManager>("levelManager")
      .field<&GameManager::pausePanel>("pausePanel")
      .field<&GameManager::failPanel>("failPanel")
      .field<&GameManager::infoPanel>("infoPanel")
      .field<&GameManager::unlockBusInfo>("unlockBusInfo")
      .field<&GameManager::CityEnvironment>("CityEnvironment")
      .field<&GameManager::IsTest>("IsTest")
      .field<&GameManager::testlevel>("testlevel")
      .field<&GameManager::testVehicle>("testVehicle")
      .field<&GameManager::targetFPS>("targetFPS")
      .operation<&GameManager::gamePause>("gamePause")
      .operation<&GameManager::gameResume>("gameResume")
      .operation<&GameManager::restart>("restart")
      .operation<&GameManager::nextLevel>("nextLevel")
      .operation<&GameManager::menu>("menu")
      .operation<&GameManager::MiniMapEnableDisable>("MiniMapEnableDisable")
      .operation<&GameManager::StartRewind>("StartRewind")
      .operation<&GameManager::StopRewind>("StopRewind")
      .operation<&GameManager::restVehicle>("restVehicle")
      .operation<&GameManager::levelFail>("levelFail")
      .operation<&GameManager::activeVehicle>("activeVehicle")
      .operation<&GameManager::info>("info")
      .operation<&GameManager::disableLevel>("disableLevel")
      .operation<&GameManager::disableAllLevel>("disableAllLevel")
      .operation<&GameManager::UnlockBus>("UnlockBus")
      .operation<&GameManager::setfalse>("setfalse")
      .operation<&GameManager::closeInfo>("closeInfo");
}
