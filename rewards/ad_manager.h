#pragma once
#include <string>

#include "engine/ads/ads.h"
#include "engine/core/component.h"

/// The one way to the advertising network: consent on the first launch, the banner, interstitials at
/// fixed moments and rewarded videos that pay by reward type. Lives on a persistent object.
class AddsManager : public engine::Component {
 public:
  /// Class-wide access: the cached manager while it exists, else the first active one in the loaded
  /// scenes (cached), else none. Reads like a `Ref`: `AddsManager::Instance.get()`.
  struct LazyInstance {
    AddsManager* get() const;
    AddsManager* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
  };
  static LazyInstance Instance;
  /// The cached manager behind `Instance`; empty until `Instance` is first read.
  static engine::Ref<AddsManager> instance;

  // Scene-set values.
  engine::Ref<engine::SceneObject> adsConcentPopup;
  std::string nextSceneName = "LoadNextScene";

  /// The pending reward: the type paid when a video finishes (never cleared) and the amount passed
  /// with the request (recorded only).
  std::string RewardType;
  int Reward = 0;

  void awake() override;
  void start() override;

  void AcceptConsent();
  void RejectConsent();
  void privacyPolicy();
  void LoadNextScene();
  void ShowBannerDelay();
  void ShowBannerAd();
  void HideBannerAd();
  void ShowAdds();
  void ShowInterstitialAd();
  bool IsRewardedAd();
  bool ShowRewardedAd(const std::string& _rewardType, int _reward);
  bool PlayRewardVideo();
  void ShowRewardedAdd(const std::string& rewardType, int reward);
  void LogEvent(const std::string& Information);

  // The network's handlers.
  void BannerdDelegate(engine::AdEvent event, const std::string& message);
  void InterstitialAdDelegate(engine::AdEvent event, const std::string& message);
  void RewardVideoDelegate(engine::AdEvent event, const std::string& message);

 private:
  void consentChosen(int choice);
  void payReward();
};

/// A panel button that asks for a rewarded video paying cash.
class CashVideoButton : public engine::Component {
 public:
  /// Requests a "cash" video with amount 0; the argument is not used.
  void OnRewardedVideo(const std::string& rewardtypee);
};

/// The advertising test panel: interstitial and rewarded-video buttons.
class AdsTest : public engine::Component {
 public:
  /// The first interstitial button: says so in the log when there is no manager.
  void ShowInterstitial();
  void ShowInterstitial2();
  void ShowInterstitial3();
  /// A rewarded video with the empty reward type and amount 0.
  void ShowRewarded();
  /// The analytics button: does nothing.
  void Analytics();
};
