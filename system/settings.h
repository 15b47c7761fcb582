#pragma once
#include <string>

#include "engine/core/component.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"

/// The settings panel: driving controls, music and sound toggles and three graphics qualities, each
/// stored at once and shown by sprite swaps on the panel's buttons.
class ControllSelection : public engine::Component {
 public:
  engine::Ref<engine::Button> wheel, arrow, tilt;
  std::string wheelSpriteDisable, arrowSpriteDisable, tiltSpriteDisable;
  std::string wheelSpriteEnalbe, arrowSpriteEnalbe, tiltSpriteEnalbe;
  engine::Ref<engine::SceneObject> music;
  engine::Ref<engine::SceneObject> musicOnOff, soundOnOff;
  std::string musicOffSprite, musicOnSprite, soundOffSprite, soundOnSprite;
  engine::Ref<engine::SceneObject> LowQualityButton, MediumQualityButton, HighQualityButton;
  engine::Ref<engine::SceneObject> TickButtonLow, TickButtonMed, TickButtonHigh;
  std::string UnselectedQuality, SelectedQuality;
  /// The vehicle cameras, looked up by name on every quality change.
  engine::Ref<engine::SceneObject> cam, cam2, cam3;

  void start() override;
  /// Stores the control choice (0 wheel, 1 arrows, 2 tilt) and refreshes the control buttons.
  void SelectControl(int id);
  void gameMusic();
  void gameSound();
  void OnLowQuality();
  void OnMedQuality();
  void OnHighQuality();
  void checkControlBg();
  void checkMusicSprite();
  void OnCheckQuality();
  engine::Routine LowQuality();
  engine::Routine MedQuality();
  engine::Routine HighQuality();

 private:
  /// One quality row: stored and engine level, far clip, props and house-and-tree distances.
  void applyQuality(int level, float far_clip, float props, float houses);
};

/// Three engine quality levels of its own (0, 2, 4) with the sun's shadows and one camera's
/// distances; shows a quality dialog on the very first run.
class QualitySelector : public engine::Component {
 public:
  engine::Ref<engine::Camera> cam;
  engine::Ref<engine::Image> button1, button2, button3;
  engine::Ref<engine::Light> directionalLight;
  engine::Ref<engine::SceneObject> QuaitySettingDB;
  static int defualtQualityLevel;

  /// The stored "qualityLevel" (default `defualtQualityLevel`).
  static int QualityLevel();
  /// Stores the level under "qualityLevel" and sets the engine's quality level to it.
  static void QualityLevel(int level);

  void awake() override;
  void on_enable() override;
  void SetQualityLevel(int qualityLevel);
};
