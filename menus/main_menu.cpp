/*
 * Drives the main menu: button names switch its panels and cameras, and its cash texts follow the
 * saved cash. start() publishes the menu in instance and hands GameData a plain function that
 * finds the menu there, then starts a timed opening in which one routine launches another. Button
 * presses reach BtnClick as names; it switches the objects for that name and then plays the click
 * sound unless the branch has turned it off. MainMenuButton works separately, opening popups
 * directly and sharing only the interstitial helper and set_active with the menu.
 */
#include "menus/main_menu.h"

#include <string>

#include "engine/core/platform.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"
#include "engine/render/render.h"
#include "progress/game_data.h"
#include "prompts/prompts.h"
#include "rewards/ad_manager.h"
#include "system/sound.h"
#include "system/settings.h"

using namespace engine;

Ref<Main_menu> Main_menu::instance;

namespace {

void set_active(const Ref<SceneObject>& object, bool active) {
  if (SceneObject* o = object.get()) o->set_active(active);
}

/// Saved progress's cash listener: the live menu, if any, refreshes its cash texts.
void refresh_menu_cash() {
  // The listener is a plain function with no object attached, so the menu is looked up through
  // instance on each call.
  if (Main_menu* menu = Main_menu::instance.get()) menu->updateCash();
}

// Without an ad manager this does nothing, and callers switch their own panel on separately, so
// the panel opens either way.
void show_interstitial() {
  if (AddsManager* ads = AddsManager::Instance.get()) ads->ShowAdds();
}

}  // namespace

// instance is set before the listener is installed, because refresh_menu_cash finds the menu
// through it. The direct updateCash() call fills the texts without waiting for the listener to be
// called.
void Main_menu::start() {
  instance = this;
  GameData::cashListener = &refresh_menu_cash;
  updateCash();
  soundManager = world().find_object_of_type<SoundManager>();
  // The stored music and sound choices hold from the start, not only once the panel has been opened.
  if (SceneObject* panel = settingPannel.get())
    if (ControllSelection* settings = panel->get_component<ControllSelection>()) settings->checkMusicSprite();
  start_routine(opening());
}

// Starting the second routine does not hold this one up, so MainMenuText comes on together with
// the store button. Counted from start(), both appear after about 1 s and the button's animator
// follows at about 1 + 1.5 = 2.5 s.
Routine Main_menu::opening() {
  co_await wait_seconds(1);
  set_active(StoreButton, true);
  start_routine(animateStoreButton());
  set_active(MainMenuText, true);
}

// The delay shows only if the scene leaves the button's Animator disabled; one that is already
// enabled is not affected.
Routine Main_menu::animateStoreButton() {
  co_await wait_seconds(1.5);
  if (SceneObject* button = StoreButton.get())
    if (Animator* animator = button->get_component<Animator>()) animator->set_enabled(true);
}

// The name is the only link between a button and its action, so a new button needs a branch here.
// click starts true: a branch that should be silent clears it, and an unknown name returns before
// the sound. Opening the garage or the bus selection also swaps BGCamera for dragCamera.
void Main_menu::BtnClick(const std::string& name) {
  bool click = true;
  if (name == "btnGarageBus") {
    set_active(firstMenu, false);
    set_active(BGCamera, false);
    set_active(dragCamera, true);
    set_active(garagePanelBus, true);
  } else if (name == "btnGarageBusBack") {
    set_active(firstMenu, true);
    set_active(BGCamera, true);
    set_active(dragCamera, false);
    set_active(garagePanelBus, false);
  } else if (name == "btnBusSelection") {
    set_active(firstMenu, false);
    set_active(busSelection, true);
    set_active(BGCamera, false);
    set_active(dragCamera, true);
  } else if (name == "btnBusSelectionBack") {
    set_active(firstMenu, true);
    set_active(busSelection, false);
  } else if (name == "btnlevelBusBack") {
    set_active(BGCamera, true);
    set_active(dragCamera, false);
    set_active(firstMenu, true);
    set_active(busSelection, false);
  } else if (name == "btnStore") {
    set_active(firstMenu, false);
    set_active(storePanel, true);
  } else if (name == "btnSetting") {
    // The settings, rating and quit panels open with firstMenu left on, unlike the garage, bus
    // selection and store, which replace it.
    set_active(settingPannel, true);
  } else if (name == "btnRateUs") {
    set_active(rateUSPanel, true);
  } else if (name == "btnRateUsBack") {
    set_active(firstMenu, true);
    set_active(rateUSPanel, false);
  } else if (name == "btnUpdateCash") {
    updateCash();
    click = false;
  } else if (name == "btnQuit") {
    set_active(quitPannel, true);
    show_interstitial();
    click = false;
  } else if (name == "btnQuitYes") {
    world().quit();
    click = false;
  } else if (name == "btnMoreGames") {
    show_interstitial();
    click = false;
  } else {
    return;
  }
  // Reached after the switching is done; a menu that found no SoundManager in start() works
  // without the sound.
  if (click)
    if (SoundManager* s = soundManager.get()) s->btnClickSound();
}

void Main_menu::updateCash() {
  // The number is formatted once for all three texts, and a text the scene does not assign is
  // skipped.
  std::string cash = std::to_string(GameData::Instance().getCash());
  for (engine::Text* text : {cash_text.get(), cash_text2.get(), cash_text3.get()})
    if (text) text->text = cash;
}

// The ad manager is only a condition here: the page comes from the settings and no ad is
// requested.
void Main_menu::moreGame() {
  if (AddsManager::Instance) open_url(settings().get("store_developer_page"));
}

void Main_menu::PRIVACYpOLICY() {
  if (AddsManager::Instance) open_url(settings().get("privacy_policy_page"));
}

void Main_menu::RateUsYes() { open_url(store_app_page()); }

// soundManager is not listed because start() finds it in the world.
STOPLINE_COMPONENT(Main_menu) {
  t.field<&Main_menu::firstMenu>("firstMenu")
      .field<&Main_menu::garagePanelBus>("garagePanelBus")
      .field<&Main_menu::busSelection>("busSelection")
      .field<&Main_menu::storePanel>("storePanel")
      .field<&Main_menu::settingPannel>("settingPannel")
      .field<&Main_menu::rateUSPanel>("rateUSPanel")
      .field<&Main_menu::quitPannel>("quitPannel")
      .field<&Main_menu::BGCamera>("BGCamera")
      .field<&Main_menu::dragCamera>("dragCamera")
      .field<&Main_menu::StoreButton>("StoreButton")
      .field<&Main_menu::MainMenuText>("MainMenuText")
      .field<&Main_menu::cash_text>("cash_text")
      .field<&Main_menu::cash_text2>("cash_text2")
      .field<&Main_menu::cash_text3>("cash_text3")
      .operation<&Main_menu::BtnClick>("BtnClick")
      .operation<&Main_menu::updateCash>("updateCash")
      .operation<&Main_menu::moreGame>("moreGame")
      .operation<&Main_menu::PRIVACYpOLICY>("PRIVACYpOLICY")
      .operation<&Main_menu::RateUsYes>("RateUsYes");
}

// ---- MainMenuButton ----------------------------------------------------------------------

void MainMenuButton::OnClickExit() {
  // The popup is switched on before the interstitial is requested, so it does not depend on an ad
  // being available.
  set_active(popupExit, true);
  show_interstitial();
}

void MainMenuButton::OnClickRateus() {
  // This popup is not a field of the button: it belongs to the published RateUS_Popup, and the
  // press does nothing while there is none.
  if (RateUS_Popup* rate = RateUS_Popup::instance.get()) set_active(rate->popUp, true);
}

void MainMenuButton::OnClickMoreGames() {
  set_active(popupMoreGame, true);
  show_interstitial();
}

void MainMenuButton::OnClickPrivcyPolicy() { set_active(popupPrivcyPolicy, true); }
void MainMenuButton::OnclickFacebook() { set_active(popupFacebook, true); }
void MainMenuButton::OnClickbtnFreeCash() { set_active(popupFreeCash, true); }

STOPLINE_COMPONENT(MainMenuButton) {
  t.field<&MainMenuButton::popupMoreGame>("popupMoreGame")
      .field<&MainMenuButton::popupPrivcyPolicy>("popupPrivcyPolicy")
      .field<&MainMenuButton::popupFacebook>("popupFacebook")
      .field<&MainMenuButton::popupFreeCash>("popupFreeCash")
      .field<&MainMenuButton::popupExit>("popupExit")
      .operation<&MainMenuButton::OnClickExit>("OnClickExit")
      .operation<&MainMenuButton::OnClickRateus>("OnClickRateus")
      .operation<&MainMenuButton::OnClickMoreGames>("OnClickMoreGames")
      .operation<&MainMenuButton::OnClickPrivcyPolicy>("OnClickPrivcyPolicy")
      .operation<&MainMenuButton::OnclickFacebook>("OnclickFacebook")
      .operation<&MainMenuButton::OnClickbtnFreeCash>("OnClickbtnFreeCash");
}
