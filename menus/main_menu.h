#pragma once
#include <string>

#include "engine/core/component.h"
#include "engine/ui/ui.h"

class SoundManager;

/// The main menu of the menu scene: switches its panels and cameras on the buttons' names, keeps
/// three cash texts up to date, brings the store button in after the menu opens, and opens the
/// store and privacy pages.
class Main_menu : public engine::Component {
 public:
  /// The menu published when it starts; not cleared when the menu scene is left.
  static engine::Ref<Main_menu> instance;

  engine::Ref<engine::SceneObject> firstMenu, garagePanelBus, busSelection, storePanel, settingPannel, rateUSPanel,
      quitPannel, BGCamera, dragCamera, StoreButton, MainMenuText;
  engine::Ref<engine::Text> cash_text, cash_text2, cash_text3;

  void start() override;
  /// Acts on a button's name (exact, case-sensitive); other names do nothing.
  void BtnClick(const std::string& name);
  /// Sets the three cash texts to the saved cash.
  void updateCash();
  /// Opens the store's developer page when an ad manager exists.
  void moreGame();
  /// Opens the privacy policy page when an ad manager exists.
  void PRIVACYpOLICY();
  /// Opens this application's page in the store.
  void RateUsYes();

 private:
  engine::Routine opening();
  engine::Routine animateStoreButton();
  engine::Ref<SoundManager> soundManager;
};

/// One operation per popup button; each only opens its popup.
class MainMenuButton : public engine::Component {
 public:
  engine::Ref<engine::SceneObject> popupMoreGame, popupPrivcyPolicy, popupFacebook, popupFreeCash, popupExit;

  void OnClickExit();
  void OnClickRateus();
  void OnClickMoreGames();
  void OnClickPrivcyPolicy();
  void OnclickFacebook();
  void OnClickbtnFreeCash();
};
