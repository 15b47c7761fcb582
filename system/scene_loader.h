#pragma once
#include <memory>
#include <string>

#include "engine/core/component.h"
#include "engine/core/scene_manager.h"
#include "engine/ui/ui.h"

/// The loader on a loading panel: switches the panel on, waits, loads a scene asynchronously
/// and mirrors its progress in a bar and a percentage text.
class Loading : public engine::Component {
 public:
  engine::Ref<engine::Image> loadingBar;
  engine::Ref<engine::Text> LoadingCounter;

  /// Loads `level` after `delay` seconds of game time; with `showad` asks for an interstitial.
  void LoadLevel(const std::string& level, float delay, bool showad);
  void on_enable() override;
  void update() override;

  /// The percentage text of a progress: progress x 100 in the general number format, cut to 4 characters.
  static std::string percent_text(float progress);

 private:
  engine::Routine loadLevel(std::string level, float delay, bool showad);
  std::shared_ptr<engine::AsyncOperation> a;
};

/// On the first scene: hands over to the menu scene `Delay` seconds after start-up.
class LoadLevel : public engine::Component {
 public:
  engine::Ref<Loading> loading;
  float Delay = 3;

  void start() override;
  void nextLevel();
};

/// A simulated percentage counter for a splash text: 2%, 4%, ... 100% at random short intervals.
class loading : public engine::Component {
 public:
  engine::Ref<engine::Text> loadingtext;

  void on_enable() override;
  int value() const { return timer; }

 private:
  engine::Routine count();
  int timer = 0;
};

/// A panel shown at most once per run of the application.
class LoadingGame_Manager : public engine::Component {
 public:
  static bool isDisplayed;

  void start() override;
  void update() override;
  void btnPlayClick();
  void OpenLink(const std::string& url);
};
