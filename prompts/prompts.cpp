/*
 * Drives the menu's prompts, mostly by switching scene objects on and off and opening pages.
 * Occasions counted through rating_occasion and the star panel's high ratings both end at the
 * single rate prompt, which stores one flag that stops further counting. The update offer compares
 * the running version with the "Version" preference, which the remote sheet fetch writes, so a
 * newly fetched value matters only when a prompt next starts. The confirmation prompts share one
 * base and supply their own btnYes.
 */
#include "prompts/prompts.h"

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/prefs.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"
#include "prompts/sharing.h"
#include "rewards/ad_manager.h"

using namespace engine;

namespace {

void show(const Ref<SceneObject>& object, bool on) {
  if (SceneObject* o = object.get()) o->set_active(on);
}

/// Opens a page from the settings; an empty address opens nothing.
void open_setting(const char* key) {
  if (std::string address = settings().get(key); !address.empty()) open_url(address);
}

}  // namespace

std::string store_app_page() {
  return settings().get("store_app_details_address") + "?id=" + settings().application_identifier();
}

// ---- rate prompt -----------------------------------------------------------------------

Ref<RateUS_Popup> RateUS_Popup::instance;

// The first prompt survives scene loads. A copy that arrives with a later scene destroys itself,
// so the count held by the survivor carries on.
void RateUS_Popup::awake() {
  if (instance) {
    world().destroy(object());
    return;
  }
  instance = this;
  world().dont_destroy_on_load(object());
}

void RateUS_Popup::CheckRateUS() {
  if (world().prefs().get_int(isRated, 0) != 0) return;
  // The count restarts at each showing: with displayPopupAfter at 3, the prompt appears on
  // occasions 3, 6 and 9 while the game is unrated. It lives in memory, so a new launch counts
  // from 0.
  if (++rateUScount >= displayPopupAfter) {
    rateUScount = 0;
    show(popUp, true);
  }
}

void RateUS_Popup::SetGameAsRated() { world().prefs().set_int(isRated, 1); }

void RateUS_Popup::btnRateClick() {
  open_url(store_app_page());
  SetGameAsRated();
  show(popUp, false);
}

void RateUS_Popup::btnNoClick() { show(popUp, false); }

void RateUS_Popup::RateUs(int stars) {
  // With allowedStars at 5, a choice of 5 opens the store and a choice of 4 does not, but both set
  // the rated flag and close the prompt.
  if (stars >= allowedStars) open_url(store_app_page());
  SetGameAsRated();
  show(popUp, false);
  if (AddsManager* ads = AddsManager::Instance.get()) ads->LogEvent(std::to_string(stars) + "_Rates");
}

STOPLINE_COMPONENT(RateUS_Popup) {
  t.field<&RateUS_Popup::displayPopupAfter>("displayPopupAfter")
      .field<&RateUS_Popup::popUp>("popUp")
      .field<&RateUS_Popup::allowedStars>("allowedStars")
      .operation<&RateUS_Popup::CheckRateUS>("CheckRateUS")
      .operation<&RateUS_Popup::SetGameAsRated>("SetGameAsRated")
      .operation<&RateUS_Popup::btnRateClick>("btnRateClick")
      .operation<&RateUS_Popup::btnNoClick>("btnNoClick")
      .operation<&RateUS_Popup::RateUs>("RateUs");
}

void rating_occasion() {
  if (RateUS_Popup* rate = RateUS_Popup::instance.get()) rate->CheckRateUS();
}

// ---- star panel ------------------------------------------------------------------------

void rateUSButtonClick::Rateing(int str) { start_routine(starClick(str)); }

// Half a second passes after each star, so a choice of 3 takes about 1.5 seconds before the store
// page opens and the panel closes. A val larger than the list still waits its turns but lights
// nothing for the extra ones.
Routine rateUSButtonClick::starClick(int val) {
  for (int i = 1; i <= val; ++i) {
    if (static_cast<std::size_t>(i) <= stars.size()) show(stars[static_cast<std::size_t>(i - 1)], true);
    co_await wait_seconds(0.5);
  }
  if (val > 2) {
    if (RateUS_Popup* rate = RateUS_Popup::instance.get()) rate->btnRateClick();
  }
  show(rateUs, false);
}

void rateUSButtonClick::on_disable() {
  // The stars are put out on closing, so that the next opening starts with none lit.
  for (const auto& star : stars) show(star, false);
}

STOPLINE_COMPONENT(rateUSButtonClick) {
  t.field<&rateUSButtonClick::stars>("stars").field<&rateUSButtonClick::rateUs>("rateUs").operation<&rateUSButtonClick::Rateing>(
      "Rateing");
}

// ---- update prompt ---------------------------------------------------------------------

Ref<UpDateGame> UpDateGame::shown_;

bool UpDateGame::isUpdateRequire() const {
  const std::string& running = settings().version();
  // The running version is the default, so until something has been stored the two are equal and
  // no offer appears.
  std::string published = world().prefs().get_string("Version", running);
  // This tests for difference, not order: with "1.2" running, a stored "1.1" brings up the offer
  // just as "1.3" does.
  return !published.empty() && published != running;
}

void UpDateGame::start() {
  // The prompt persists; a later menu load finds it and does not add a second one.
  if (shown_ && shown_.get() != this) {
    world().destroy(object());
    return;
  }
  shown_ = this;
  world().dont_destroy_on_load(object());
  if (isUpdateRequire()) show(upgradePopUp, true);
}

void UpDateGame::btnUpdate() { open_url(store_app_page()); }

void UpDateGame::btnCancel() {
  show(upgradePopUp, false);
  world().destroy(object());
}

STOPLINE_COMPONENT(UpDateGame) {
  t.field<&UpDateGame::upgradePopUp>("upgradePopUp")
      .operation<&UpDateGame::btnUpdate>("btnUpdate")
      .operation<&UpDateGame::btnCancel>("btnCancel");
}

// ---- confirmation prompts --------------------------------------------------------------

void ConfirmationPrompt::on_enable() {
  if (!showRandomDescriptions || descritions.empty()) return;
  // The indexing below relies on range() leaving out its upper bound: three descriptions must give
  // 0, 1 or 2.
  int pick = world().random().range(0, static_cast<int>(descritions.size()));
  if (Text* text = descriptionText.get()) text->text = descritions[static_cast<std::size_t>(pick)];
}

void ConfirmationPrompt::btnNo() { object().set_active(false); }

void PrivacyPolicy::btnYes() {
  // Without the ad manager the press has no effect and the prompt stays open. With it, the prompt
  // closes even if no address is set.
  if (!AddsManager::Instance.get()) return;
  open_setting("privacy_prompt_page");
  object().set_active(false);
}

void _MoreGames::btnYes() {
  if (!AddsManager::Instance.get()) return;
  open_setting("more_games_prompt_page");
  object().set_active(false);
}

void popupExit::btnYes() { world().quit(); }

void facebook::btnYes() {
  // The prompt closes first here, so it goes away even when FacebookClick returns early.
  object().set_active(false);
  FacebookClick();
}

void facebook::FacebookClick() {
  if (!AddsManager::Instance.get()) return;
  open_social_page("social_prompt_app_link", "fb://page/", "social_prompt_web_address", "https://social.example.com/");
}

bool facebook::checkPackageAppIsPresent(const std::string& package) { return ::checkPackageAppIsPresent(package); }

STOPLINE_COMPONENT(ConfirmationPrompt) {
  // btnYes is registered as a pointer to a virtual member, so calling it on a derived prompt runs
  // that prompt's override.
  t.field<&ConfirmationPrompt::descritions>("descritions")
      .field<&ConfirmationPrompt::showRandomDescriptions>("showRandomDescriptions")
      .field<&ConfirmationPrompt::descriptionText>("descriptionText")
      .operation<&ConfirmationPrompt::btnYes>("btnYes")
      .operation<&ConfirmationPrompt::btnNo>("btnNo");
}
STOPLINE_COMPONENT(PrivacyPolicy) { t.inherit<ConfirmationPrompt>(); }
STOPLINE_COMPONENT(_MoreGames) { t.inherit<ConfirmationPrompt>(); }
STOPLINE_COMPONENT(popupExit) { t.inherit<ConfirmationPrompt>(); }
STOPLINE_COMPONENT(facebook) { t.inherit<ConfirmationPrompt>().operation<&facebook::FacebookClick>("FacebookClick"); }

// ---- cross-promotion -------------------------------------------------------------------

void QuitGame_Manager::on_enable() {
  // Every entry is switched off first, because the previous opening may have left a different one
  // showing.
  for (const auto& game : Games) show(game, false);
  if (Games.empty()) return;
  show(Games[static_cast<std::size_t>(world().random().range(0, static_cast<int>(Games.size())))], true);
}

void QuitGame_Manager::OpenLink(const std::string& url) { open_url(url); }

STOPLINE_COMPONENT(QuitGame_Manager) {
  t.field<&QuitGame_Manager::Games>("Games").operation<&QuitGame_Manager::OpenLink>("OpenLink");
}
