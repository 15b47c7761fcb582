#pragma once
#include <string>

#include "engine/audio/audio.h"
#include "engine/core/component.h"

/// The game's sound effects and background music. Effects are one-shots on the audio source of the
/// same object; some of them are skipped while that source still sounds, so they never pile up.
class SoundManager : public engine::Component {
 public:
  // Clip names; an empty name plays nothing.
  std::string btnSoundClip;
  std::string btnSoundClip2;
  std::string count;
  std::string win;
  std::string collision;
  std::string Horn;
  std::string busdoor;
  /// Two music objects (off in the scene); one of them, at random, is switched on at start while
  /// music is on in the settings.
  engine::Ref<engine::SceneObject> MusicBG1;
  engine::Ref<engine::SceneObject> MusicBG2;

  void start() override;

  void btnClickSound();
  void btnbusDoor();
  void btnGOSound();
  void btnCount();
  /// Skipped while the source is busy.
  void btnwin();
  /// Skipped while the source is busy.
  void btnCollision();
  /// Skipped while the source is busy.
  void btnHorn();

 private:
  void play(const std::string& clip, float volume_scale, bool skip_when_busy);
  engine::Ref<engine::AudioSource> btnSoundSource;
};
