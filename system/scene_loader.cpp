/*
 * Drives the loading screens: a scene change with real progress, a splash counter with made-up
 * progress, and a panel that hides itself when shown again. A timed start-up step calls the
 * loader, which switches its panel on, waits in a routine and then stores the load operation. From
 * then on update polls that operation, copies its progress to the widgets and destroys the panel
 * when it is done.
 */
#include "system/scene_loader.h"

#include "engine/core/input.h"
#include "engine/core/launch.h"
#include "engine/core/number_format.h"
#include "engine/core/platform.h"
#include "engine/core/world.h"
#include "rewards/ad_manager.h"

using namespace engine;

// ---- Loading ----------------------------------------------------------------------

std::string Loading::percent_text(float progress) {
  float percent = progress * 100.0f;
  // The cut drops digits without rounding: a progress of 0.12345 becomes 12.345 and shows as
  // "12.3".
  std::string text = format_general(percent);
  if (text.size() > 4) text.resize(4);
  return text;
}

void Loading::LoadLevel(const std::string& level, float delay, bool showad) {
  object().set_active(true);
  start_routine(loadLevel(level, delay, showad));
}

// The level is taken by value because the routine outlives the call; a reference could dangle once
// the wait is over.
Routine Loading::loadLevel(std::string level, float delay, bool showad) {
  co_await wait_seconds(delay);
  a = world().scenes().load_scene_async(level);
  if (AddsManager* ads = AddsManager::Instance.get(); ads && showad) ads->ShowAdds();
}

void Loading::on_enable() {
  if (Image* bar = loadingBar.get()) bar->fill_amount = 0;
  if (Text* counter = LoadingCounter.get()) counter->text = "0 %";
}

void Loading::update() {
  // No operation exists until the delay has passed, so the bar stays at 0 until then.
  if (!a) return;
  if (Image* bar = loadingBar.get()) bar->fill_amount = a->progress();
  if (Text* counter = LoadingCounter.get()) counter->text = percent_text(a->progress()) + " %";
  if (a->is_done()) world().destroy(object());
}

STOPLINE_COMPONENT(Loading) {
  t.field<&Loading::loadingBar>("loadingBar").field<&Loading::LoadingCounter>("LoadingCounter");
}

// ---- LoadLevel ---------------------------------------------------------------------

void LoadLevel::start() { invoke("nextLevel", Delay); }

void LoadLevel::nextLevel() {
  if (Loading* l = loading.get()) l->LoadLevel("Menu", 0.8f, false);
}

STOPLINE_COMPONENT(LoadLevel) {
  t.loads_scenes({"Menu"}).field<&LoadLevel::loading>("loading").field<&LoadLevel::Delay>("Delay", FieldRule::at_least(0)).operation<&LoadLevel::nextLevel>("nextLevel");
}

// ---- loading -----------------------------------------------------------------------

void loading::on_enable() {
  timer = 0;
  start_routine(count());
}

Routine loading::count() {
  // Fifty steps of 2 reach 100; their waits add up to between 0.5 and 10 seconds.
  while (timer < 100) {
    co_await wait_seconds(world().random().range(0.01f, 0.2f));
    timer += 2;
    if (Text* text = loadingtext.get()) text->text = std::to_string(timer) + "%";
  }
}

STOPLINE_COMPONENT(loading) { t.field<&loading::loadingtext>("loadingtext"); }

// ---- LoadingGame_Manager -------------------------------------------------------------

bool LoadingGame_Manager::isDisplayed = false;
STOPLINE_LAUNCH_RESET(LoadingGame_Manager) { LoadingGame_Manager::isDisplayed = false; }

void LoadingGame_Manager::start() {
  // The flag is static, so it outlasts the scene: the first panel stays visible and a later one
  // switches itself off.
  if (isDisplayed) object().set_active(false);
  isDisplayed = true;
}

void LoadingGame_Manager::update() {
  if (input().key_released(Key::Escape)) btnPlayClick();
}

void LoadingGame_Manager::btnPlayClick() { object().set_active(false); }

void LoadingGame_Manager::OpenLink(const std::string& url) {
  open_url(url);
  object().set_active(false);
}

STOPLINE_COMPONENT(LoadingGame_Manager) {
  t.operation<&LoadingGame_Manager::btnPlayClick>("btnPlayClick").operation<&LoadingGame_Manager::OpenLink>("OpenLink");
}
