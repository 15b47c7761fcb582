#include "system/sound.h"

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "progress/game_data.h"

using namespace engine;

void SoundManager::start() {
  // Equal chance for either track; the other keeps its scene state (off). Music switched off in
  // the settings starts neither (the track is drawn all the same, so runs repeat either way).
  Ref<SceneObject>& music = world().random().range(0, 2) == 0 ? MusicBG1 : MusicBG2;
  if (SceneObject* o = music.get(); o && GameData::Instance().GetMusic() != 0) o->set_active(true);
  btnSoundSource = object().get_component<AudioSource>();
  // A misspelt clip would stay silent without a word; say so once, here.
  for (const std::string* clip : {&btnSoundClip, &btnSoundClip2, &count, &win, &collision, &Horn, &busdoor})
    if (!clip->empty() && !audio_clips().find(*clip))
      log_warning("sound manager: unknown clip \"" + *clip + "\", it plays nothing");
}

void SoundManager::play(const std::string& clip, float volume_scale, bool skip_when_busy) {
  AudioSource* source = btnSoundSource.get();
  if (!source || clip.empty()) return;
  // The source is shared, so a different effect that still sounds also counts as busy. The skipped
  // clip is dropped, not queued.
  if (skip_when_busy && source->is_playing()) return;
  source->play_one_shot(clip, volume_scale);
}

void SoundManager::btnClickSound() { play(btnSoundClip, 1.0f, false); }
void SoundManager::btnbusDoor() { play(busdoor, 1.0f, false); }
void SoundManager::btnGOSound() { play(btnSoundClip2, 1.0f, false); }
void SoundManager::btnCount() { play(count, 0.7f, false); }
// A win that comes while the count still sounds is therefore not heard.
void SoundManager::btnwin() { play(win, 0.7f, true); }
void SoundManager::btnCollision() { play(collision, 1.0f, true); }
void SoundManager::btnHorn() { play(Horn, 1.0f, true); }

STOPLINE_COMPONENT(SoundManager) {
  t.field<&SoundManager::btnSoundClip>("btnSoundClip")
      .field<&SoundManager::btnSoundClip2>("btnSoundClip2")
      .field<&SoundManager::count>("count")
      .field<&SoundManager::win>("win")
      .field<&SoundManager::collision>("collision")
      .field<&SoundManager::Horn>("Horn")
      .field<&SoundManager::busdoor>("busdoor")
      .field<&SoundManager::MusicBG1>("MusicBG1")
      .field<&SoundManager::MusicBG2>("MusicBG2")
      .operation<&SoundManager::btnClickSound>("btnClickSound")
      .operation<&SoundManager::btnbusDoor>("btnbusDoor")
      .operation<&SoundManager::btnGOSound>("btnGOSound")
      .operation<&SoundManager::btnCount>("btnCount")
      .operation<&SoundManager::btnwin>("btnwin")
      .operation<&SoundManager::btnCollision>("btnCollision")
      .operation<&SoundManager::btnHorn>("btnHorn");
}
