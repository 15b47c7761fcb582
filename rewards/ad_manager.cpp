/*
 * Passes the game's ad requests to the network and acts on the events that come back. On creation
 * the manager asks for consent if no answer is stored; start then hands the stored answer to the
 * network, initialises it and installs a handler for each of three ad formats. A rewarded request
 * leaves its type in RewardType, and payReward reads that field when the Finished event arrives,
 * so this shared state alone links request and payment. Requests that stop the world clock rely on
 * a later Closed, Finished or ShowFailed event to restart it. The button components at the end
 * reach the manager through Instance.
 */
#include "rewards/ad_manager.h"

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/prefs.h"
#include "engine/core/scene_manager.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"
#include "progress/game_data.h"
#include "progress/run_state.h"

using namespace engine;

namespace {

constexpr const char* kTag = "[Zerbo Ads] ";

void ads_log(std::string_view line) { log(std::string(kTag).append(line)); }

/// "<Delegate>:<event>\n<message>", the first line every handler writes.
void log_event(const char* delegate, AdEvent event, const std::string& message) {
  ads_log(std::string(delegate) + ":" + ad_event_name(event) + "\n" + message);
}

// Sets the scale to 1 outright instead of restoring an earlier value, so a second call, as when a
// video reports both Finished and Closed, changes nothing.
void restart_clock() { world().set_time_scale(1); }

}  // namespace

AddsManager::LazyInstance AddsManager::Instance;
Ref<AddsManager> AddsManager::instance;

// Tries the cached reference first and searches the current world only when that is empty. A
// search that finds nothing leaves the cache empty, so the next call searches again; callers have
// to test the result for null.
AddsManager* AddsManager::LazyInstance::get() const {
  if (AddsManager* cached = instance.get()) return cached;
  if (!World::exists()) return nullptr;
  instance = World::current().find_object_of_type<AddsManager>();
  return instance.get();
}

// ---- creation and start ----------------------------------------------------------------

void AddsManager::awake() {
  // Both flags are written only when their key is absent, so values changed in earlier runs
  // survive this start.
  Prefs& prefs = world().prefs();
  if (!prefs.has_key("IsFirstTime")) prefs.set_int("IsFirstTime", 1);
  if (!prefs.has_key("IsFirstTimePlayed")) prefs.set_int("IsFirstTimePlayed", 1);
  world().dont_destroy_on_load(object());
  set_screen_never_sleeps(true);
  // The test is whether the key exists, not what it holds: a refusal stores 0, which counts as an
  // answer, so the popup does not come back after it.
  bool ask = !prefs.has_key("isConsentYes");
  if (SceneObject* popup = adsConcentPopup.get()) popup->set_active(ask);
  // The world stands still while the question is open; consentChosen sets it going again.
  if (ask) world().set_time_scale(0);
}

// Consent, age flag and logging are set before initialize, so the network starts up with them in
// place. With no stored answer the consent passed is false, because the default 0 is not 1.
void AddsManager::start() {
  AdNetwork& network = ad_network();
  network.set_user_consent(world().prefs().get_int("isConsentYes", 0) == 1);
  network.set_under_age_of_consent(false);
  network.set_logging(true);
  network.initialize();
  // The handlers hold a reference that they resolve anew at each event, not a bare this pointer,
  // so an event that arrives after the manager is gone is dropped.
  Ref<AddsManager> self(this);
  network.set_handler(AdFormat::Banner, [self](AdEvent e, const std::string& m) {
    if (AddsManager* a = self.get()) a->BannerdDelegate(e, m);
  });
  network.set_handler(AdFormat::Interstitial, [self](AdEvent e, const std::string& m) {
    if (AddsManager* a = self.get()) a->InterstitialAdDelegate(e, m);
  });
  network.set_handler(AdFormat::Rewarded, [self](AdEvent e, const std::string& m) {
    if (AddsManager* a = self.get()) a->RewardVideoDelegate(e, m);
  });
  // Named by string, so the name has to match an operation in the table below; the same goes for
  // "LoadNextScene" in consentChosen.
  invoke("ShowBannerDelay", 10);
  log("LogSentBytovik");
}

// ---- consent ---------------------------------------------------------------------------

void AddsManager::AcceptConsent() { consentChosen(1); }
void AddsManager::RejectConsent() { consentChosen(0); }

// Both answers take this path and differ only in the stored number. The clock is restarted first,
// since awake stopped it for the popup, and the next scene is loaded after a short delay through
// invoke.
void AddsManager::consentChosen(int choice) {
  restart_clock();
  world().prefs().set_int("isConsentYes", choice);
  object().set_active(true);
  invoke("LoadNextScene", 1);
}

void AddsManager::privacyPolicy() { open_url(settings().get("privacy_policy_page")); }

void AddsManager::LoadNextScene() { world().scenes().load_scene(nextSceneName); }

// ---- operations ------------------------------------------------------------------------

void AddsManager::ShowBannerDelay() {
  ad_network().set_banner_position(BannerPosition::Bottom);
  ShowBannerAd();
}

void AddsManager::ShowBannerAd() { ad_network().show_banner(); }
void AddsManager::HideBannerAd() { ad_network().hide_banner(); }
void AddsManager::ShowAdds() { ShowInterstitialAd(); }

// Readiness is tested before the clock is stopped. In the other order an ad that is not cached
// would leave the game frozen, as no Closed or ShowFailed event would follow to restart it.
void AddsManager::ShowInterstitialAd() {
  AdNetwork& network = ad_network();
  if (!network.is_interstitial_ready()) {
    ads_log("Interstitial ad has not been cached.");
    return;
  }
  world().set_time_scale(0);
  network.show_interstitial();
}

bool AddsManager::IsRewardedAd() { return ad_network().is_rewarded_ready(); }

// For callers that need to know whether a video began. True means the network was asked to show
// it, not that it was watched or paid for; payment waits for the Finished event. Unlike
// ShowRewardedAdd, this path leaves the time scale alone.
bool AddsManager::ShowRewardedAd(const std::string& _rewardType, int _reward) {
  RewardType = _rewardType;
  Reward = _reward;
  return PlayRewardVideo();
}

// Starts a video without touching RewardType, so it pays whatever type the latest request
// recorded.
bool AddsManager::PlayRewardVideo() {
  AdNetwork& network = ad_network();
  if (!network.is_rewarded_ready()) {
    ads_log("Reward video ad has not been cached.");
    return false;
  }
  network.show_rewarded();
  return true;
}

// The variant that stops the world while the video plays. It reports a missing video only in the
// log, and it returns before the clock is touched in that case.
void AddsManager::ShowRewardedAdd(const std::string& rewardType, int reward) {
  RewardType = rewardType;
  Reward = reward;
  AdNetwork& network = ad_network();
  if (!network.is_rewarded_ready()) {
    ads_log("Reward video ad has not been cached.");
    return;
  }
  world().set_time_scale(0);
  network.show_rewarded();
}

void AddsManager::LogEvent(const std::string&) { log("LogSentBytovik"); }

// ---- handlers --------------------------------------------------------------------------

void AddsManager::RewardVideoDelegate(AdEvent event, const std::string& message) {
  log_event("RewardVideoDelegate", event, message);
  switch (event) {
    case AdEvent::Closed:
      ads_log("Reward video advertising has been closed.");
      restart_clock();
      break;
    case AdEvent::Finished:
      ads_log("Reward video advertising has been played finish, give rewards to the player.");
      restart_clock();
      payReward();
      break;
    case AdEvent::Clicked: ads_log("Reward video advertising has been clicked."); break;
    case AdEvent::Shown: ads_log("Reward video advertising has shown successful."); break;
    case AdEvent::ShowFailed:
      ads_log("Reward video advertising show failed, the error message:" + message);
      restart_clock();
      break;
    // Events without a case of their own leave just the line log_event has already written.
    default: break;
  }
}

// Chooses the payment by comparing RewardType with fixed strings. A type that matches none of
// them, such as the empty one AdsTest sends, changes no stored value.
void AddsManager::payReward() {
  Prefs& prefs = world().prefs();
  // Holds the writes below together as one commit, which ends when this object goes out of scope
  // at the end of the method.
  Prefs::Transaction reward(prefs);
  if (RewardType == "unlockSkin") {
    // An absent "unlockKey" names no counter: nothing is written under an empty key.
    if (std::string key = prefs.get_string("unlockKey"); !key.empty()) prefs.add_int(key, 1);
  }
  log("reward type ==" + RewardType);
  if (RewardType == "hintpanel") {
    log("reward type ==" + RewardType);
  } else if (RewardType == "unskin") {
    // The vehicle the garage shows and dresses (the one chosen last, in the store or the bus
    // selection): the skin the player watched the video for.
    GameData::Instance().SetisSkinPurchased(GlobalConstant::CarIndex, GameData::Instance().getMode());
  } else if (RewardType == "cash") {
    GameData::Instance().addCash(500);
  } else if (RewardType == "cashandgold") {
    prefs.add_int("Coins", 50);
  }
}

// Closed and ShowFailed both have to restart the clock, because ShowInterstitialAd stopped it
// before asking for the ad and either event can be the one that ends the attempt.
void AddsManager::InterstitialAdDelegate(AdEvent event, const std::string& message) {
  log_event("InterstitialAdDelegate", event, message);
  switch (event) {
    case AdEvent::Closed:
      restart_clock();
      ads_log("Interstital advertising has been closed.");
      break;
    case AdEvent::Clicked: ads_log("Interstital advertising has been clicked."); break;
    case AdEvent::Shown: ads_log("Interstital advertising has been shown."); break;
    case AdEvent::ShowFailed:
      restart_clock();
      ads_log("Interstital advertising show failed, the error message:" + message);
      break;
    default: break;
  }
}

// Banners never stop the clock, so these cases write to the log and do nothing else.
void AddsManager::BannerdDelegate(AdEvent event, const std::string& message) {
  log_event("BannerdDelegate", event, message);
  switch (event) {
    case AdEvent::Closed: ads_log("Banner advertising has been closed."); break;
    case AdEvent::Clicked: ads_log("Banner advertising has been clicked."); break;
    case AdEvent::Shown: ads_log("Banner advertising has been shown."); break;
    case AdEvent::ShowFailed: ads_log("Banner advertising show failed, the error message:" + message); break;
    default: break;
  }
}

// The strings are what scenes and invoke use to find a member, so renaming one here means changing
// its users too. ShowRewardedAd, ShowRewardedAdd and IsRewardedAd are not listed and are called
// from C++.
STOPLINE_COMPONENT(AddsManager) {
  t.field<&AddsManager::adsConcentPopup>("adsConcentPopup")
      .field<&AddsManager::nextSceneName>("nextSceneName")
      .operation<&AddsManager::AcceptConsent>("AcceptConsent")
      .operation<&AddsManager::RejectConsent>("RejectConsent")
      .operation<&AddsManager::privacyPolicy>("privacyPolicy")
      .operation<&AddsManager::LoadNextScene>("LoadNextScene")
      .operation<&AddsManager::ShowBannerDelay>("ShowBannerDelay")
      .operation<&AddsManager::ShowBannerAd>("ShowBannerAd")
      .operation<&AddsManager::HideBannerAd>("HideBannerAd")
      .operation<&AddsManager::ShowAdds>("ShowAdds")
      .operation<&AddsManager::ShowInterstitialAd>("ShowInterstitialAd")
      .operation<&AddsManager::PlayRewardVideo>("PlayRewardVideo")
      .operation<&AddsManager::LogEvent>("LogEvent");
}

// ---- companions ------------------------------------------------------------------------

void CashVideoButton::OnRewardedVideo(const std::string&) {
  // Without a manager the press does nothing.
  if (AddsManager* ads = AddsManager::Instance.get()) ads->ShowRewardedAdd("cash", 0);
}

STOPLINE_COMPONENT(CashVideoButton) { t.operation<&CashVideoButton::OnRewardedVideo>("OnRewardedVideo"); }

void AdsTest::ShowInterstitial() {
  AddsManager* ads = AddsManager::Instance.get();
  // log is called in the return statement, so the message is written and the method left in one
  // step.
  if (!ads) return log("AdsTest: no AddsManager found");
  ads->ShowAdds();
}

void AdsTest::ShowInterstitial2() {
  if (AddsManager* ads = AddsManager::Instance.get()) ads->ShowAdds();
}

void AdsTest::ShowInterstitial3() { ShowInterstitial2(); }

void AdsTest::ShowRewarded() {
  if (AddsManager* ads = AddsManager::Instance.get()) ads->ShowRewardedAdd("", 0);
}

void AdsTest::Analytics() {}

STOPLINE_COMPONENT(AdsTest) {
  t.operation<&AdsTest::ShowInterstitial>("ShowInterstitial")
      .operation<&AdsTest::ShowInterstitial2>("ShowInterstitial2")
      .operation<&AdsTest::ShowInterstitial3>("ShowInterstitial3")
      .operation<&AdsTest::ShowRewarded>("ShowRewarded")
      .operation<&AdsTest::Analytics>("Analytics");
}
