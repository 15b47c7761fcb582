#pragma once
// The menu's small prompts: rating, the star panel, the update offer, the four confirmation prompts
// and the quit panel's cross-promotion block.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/ui.h"

/// The store's page of this application: the store address with the application identifier as `id`.
std::string store_app_page();

/// The rate prompt: one per run; counts occasions and shows itself every `displayPopupAfter` of them
/// until the player has rated.
class RateUS_Popup : public engine::Component {
 public:
  static engine::Ref<RateUS_Popup> instance;
  static constexpr const char* isRated = "isRated";

  int displayPopupAfter = 3;
  engine::Ref<engine::SceneObject> popUp;
  int allowedStars = 5;

  void awake() override;
  /// Counts one occasion and shows the prompt when due.
  void CheckRateUS();
  void SetGameAsRated();
  void btnRateClick();
  void btnNoClick();
  void RateUs(int stars);
  int occasions() const { return rateUScount; }

 private:
  int rateUScount = 0;
};

/// A moment worth asking for a rating (a completed level): counts with the rate prompt when there is one.
void rating_occasion();

/// The star panel: lights the chosen stars one after another and, for three or more, rates the game.
class rateUSButtonClick : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> stars;
  engine::Ref<engine::SceneObject> rateUs;

  void Rateing(int str);
  engine::Routine starClick(int val);
  void on_disable() override;
};

/// The update offer: shown when the published version differs from the running one.
class UpDateGame : public engine::Component {
 public:
  engine::Ref<engine::SceneObject> upgradePopUp;

  /// True when the stored "Version" is not empty and differs, as a whole text, from the running version.
  bool isUpdateRequire() const;
  void start() override;
  void btnUpdate();
  void btnCancel();

 private:
  static engine::Ref<UpDateGame> shown_;
};

/// The shape the four confirmation prompts share: a description picked at random when the prompt
/// opens, and a No button that closes it.
class ConfirmationPrompt : public engine::Component {
 public:
  std::vector<std::string> descritions;
  bool showRandomDescriptions = false;
  engine::Ref<engine::Text> descriptionText;

  void on_enable() override;
  virtual void btnYes() {}
  void btnNo();
};

/// Privacy: Yes opens the privacy page (only when the ad manager exists).
class PrivacyPolicy : public ConfirmationPrompt {
 public:
  void btnYes() override;
};

/// More games: Yes opens the more-games page (only when the ad manager exists).
class _MoreGames : public ConfirmationPrompt {
 public:
  void btnYes() override;
};

/// Exit: Yes quits the application.
class popupExit : public ConfirmationPrompt {
 public:
  void btnYes() override;
};

/// The social page: Yes closes the prompt and opens the page.
class facebook : public ConfirmationPrompt {
 public:
  void btnYes() override;
  /// Opens the prompt's social page (in the social app when it is installed) when the ad manager exists.
  void FacebookClick();
  /// Whether an app with this Android package name is installed.
  bool checkPackageAppIsPresent(const std::string& package);
};

/// The quit panel's cross-promotion block: one entry at random, each with its link.
class QuitGame_Manager : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> Games;

  void on_enable() override;
  void OpenLink(const std::string& url);
};
