/*
 * Plays clips through SDL_mixer and changes the pitch of looping ones while they run. Opening the
 * device starts SDL's audio and decodes the clip files into chunks held by name; play() then puts
 * a chunk on a free channel and returns a voice, which stop(), playing() and adjust() turn back
 * into that channel. For a loop, the mixer's audio thread calls resample() on the channel's
 * buffers, so it shares that channel's PitchedLoop with the game's calls: the pitch is atomic, and
 * the other fields are set under the audio lock.
 */
#include "engine/audio/sdl_audio.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>

#include <SDL.h>
#include <SDL_mixer.h>

#include "engine/core/log.h"

namespace engine {

namespace {

constexpr int kFrequency = 44100;
constexpr int kChannels = 32;  // sounds at once

/// A looping sound played at a rate of its own: the channel's effect writes the clip resampled at
/// `pitch` in place of what the mixer took from the chunk (the channel only keeps the loop going).
struct PitchedLoop {
  const Mix_Chunk* chunk = nullptr;
  std::atomic<float> pitch{1};
  double position = 0;  // in sample frames of the chunk; the audio thread's own
};

// Reads the chunk as interleaved 16-bit stereo, which holds because open() allows no change of
// output format and SDL_mixer converts clips to it on loading. Each output frame blends the two
// source frames around the position: at pitch 1.5 the positions run 0, 1.5, 3, so the second
// output is half of frame 1 and half of frame 2.
void SDLCALL resample(int, void* stream, int len, void* udata) {
  auto& loop = *static_cast<PitchedLoop*>(udata);
  const auto* src = reinterpret_cast<const Sint16*>(loop.chunk->abuf);
  const std::size_t frames = loop.chunk->alen / (2 * sizeof(Sint16));
  if (frames < 2) return;
  auto* out = static_cast<Sint16*>(stream);
  const int n = len / static_cast<int>(2 * sizeof(Sint16));
  const double rate = loop.pitch.load(std::memory_order_relaxed);
  double pos = loop.position;
  for (int i = 0; i < n; ++i) {
    auto i0 = static_cast<std::size_t>(pos);
    // The last frame blends into frame 0, which joins the loop's ends without reading past the
    // chunk.
    std::size_t i1 = i0 + 1 < frames ? i0 + 1 : 0;
    auto f = static_cast<float>(pos - static_cast<double>(i0));
    for (int c = 0; c < 2; ++c)
      out[2 * i + c] = static_cast<Sint16>(static_cast<float>(src[2 * i0 + c]) * (1 - f) + static_cast<float>(src[2 * i1 + c]) * f);
    pos += rate;
    while (pos >= static_cast<double>(frames)) pos -= static_cast<double>(frames);
  }
  // The next buffer carries on from this fraction of a frame, so there is no jump between buffers.
  loop.position = pos;
}

// Scales 0..1 to the mixer's 0..128, clamping what lies outside: 0.5 gives 64.
int mixer_volume(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * MIX_MAX_VOLUME)); }

class SdlAudioDevice : public AudioDevice {
 public:
  SdlAudioDevice() = default;
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  ~SdlAudioDevice() override {
    if (!subsystem_) return;
    // Channels stop before their chunks are freed, and the chunks go while the mixer is still
    // open.
    Mix_HaltChannel(-1);
    for (auto& [name, chunk] : chunks_) Mix_FreeChunk(chunk);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool open(const AudioClips& clips, const std::filesystem::path& assets, std::string& why) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      why = SDL_GetError();
      return false;
    }
    subsystem_ = true;
    if (Mix_OpenAudioDevice(kFrequency, AUDIO_S16SYS, 2, 1024, nullptr, 0) != 0) {
      why = Mix_GetError();
      // Undone here with the flag cleared, so the destructor does not quit the subsystem a second
      // time.
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      subsystem_ = false;
      return false;
    }
    Mix_AllocateChannels(kChannels);
    driver_ = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?";
    std::string unreadable;
    clips.for_each([&](const AudioClip& clip) {
      if (clip.file.empty()) return;
      if (Mix_Chunk* chunk = load((assets / clip.file).string()))
        chunks_[clip.name] = chunk;
      else
        unreadable += (unreadable.empty() ? "" : ", ") + clip.file + " (" + Mix_GetError() + ")";
    });
    if (!unreadable.empty()) log_warning("audio: these clips stay silent, their files cannot be read: " + unreadable);
    return true;
  }

  std::string name() const override {
    return "SDL_mixer on \"" + driver_ + "\", " + std::to_string(chunks_.size()) + " clips";
  }

  Voice play(const AudioClip& clip, float volume, float pitch, bool loop) override {
    auto it = chunks_.find(clip.name);
    if (it == chunks_.end()) return 0;
    int channel = Mix_PlayChannel(-1, it->second, loop ? -1 : 0);
    // With every channel busy the mixer returns -1, and the caller gets voice 0, as for a clip
    // without a chunk.
    if (channel < 0 || channel >= kChannels) return 0;
    auto ch = static_cast<std::size_t>(channel);
    base_volume_[ch] = volume;
    Mix_Volume(channel, mixer_volume(volume * master_));
    if (loop) {
      PitchedLoop& p = pitched_[ch];
      SDL_LockAudio();
      p.chunk = it->second;
      p.position = 0;
      p.pitch.store(pitch, std::memory_order_relaxed);
      SDL_UnlockAudio();
      Mix_RegisterEffect(channel, resample, nullptr, &p);
    }
    // A voice is the channel with a count of the sounds started on it, so an old voice never
    // answers for a later sound on the same channel.
    generation_[ch] = (generation_[ch] + 1) & 0xFFFFFF;
    // Count 0 is skipped after a wrap: on channel 0 it would make voice 0, which stands for no
    // sound.
    if (generation_[ch] == 0) generation_[ch] = 1;
    // The third sound on channel 5 gets (3 << 8) | 5 = 773.
    return (generation_[ch] << 8) | static_cast<Voice>(channel);
  }

  void stop(Voice voice) override {
    if (int ch = channel_of(voice); ch >= 0) Mix_HaltChannel(ch);
  }

  bool playing(Voice voice) const override {
    int ch = channel_of(voice);
    return ch >= 0 && Mix_Playing(ch) != 0;
  }

  void adjust(Voice voice, float volume, float pitch) override {
    int ch = channel_of(voice);
    if (ch < 0) return;
    auto c = static_cast<std::size_t>(ch);
    base_volume_[c] = volume;
    Mix_Volume(ch, mixer_volume(volume * master_));
    // Only a loop's effect reads this; zero or a negative pitch leaves the earlier one in force.
    if (pitch > 0) pitched_[c].pitch.store(pitch, std::memory_order_relaxed);
  }

  void set_master_volume(float volume) override {
    master_ = volume;
    for (int ch = 0; ch < kChannels; ++ch) Mix_Volume(ch, mixer_volume(base_volume_[static_cast<std::size_t>(ch)] * master_));
  }

 private:
  /// Reads a sound file; the file is closed here, as SDL_mixer leaves it open when it cannot decode it.
  static Mix_Chunk* load(const std::string& path) {
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
    if (!file) return nullptr;
    Mix_Chunk* chunk = Mix_LoadWAV_RW(file, 0);
    SDL_RWclose(file);
    return chunk;
  }

  // Splits a voice into channel and count, 773 into 5 and 3, and gives -1 once a later sound has
  // started on that channel. A finished sound still matches until then, hence the Mix_Playing test
  // in playing().
  int channel_of(Voice voice) const {
    if (voice == 0) return -1;
    auto ch = static_cast<std::size_t>(voice & 0xFF);
    if (ch >= static_cast<std::size_t>(kChannels) || generation_[ch] != (voice >> 8)) return -1;
    return static_cast<int>(ch);
  }

  bool subsystem_ = false;
  std::string driver_;
  std::map<std::string, Mix_Chunk*, std::less<>> chunks_;
  std::array<Voice, kChannels> generation_{};
  // Volumes as the caller gave them, before the master volume, so a new master can be applied
  // without losing them.
  std::array<float, kChannels> base_volume_{};
  std::array<PitchedLoop, kChannels> pitched_{};
  float master_ = 1;
};

}  // namespace

std::unique_ptr<AudioDevice> open_sdl_audio(const AudioClips& clips, const std::filesystem::path& assets, std::string& why) {
  auto device = std::make_unique<SdlAudioDevice>();
  if (!device->open(clips, assets, why)) return nullptr;
  return device;
}

}  // namespace engine
