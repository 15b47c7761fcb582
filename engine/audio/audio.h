#pragma once
// Sound: the clip table, sources that play clips, the listener, and the device that makes them heard.
// Two devices: a silent one (headless runs, tests, machines without sound) that keeps each sound busy
// for its clip's length of real time (World::realtime()), and the SDL_mixer one of window runs
// (engine/audio/sdl_audio.h), whose busy state is that of the real playback. Every play is logged.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/world.h"

namespace engine {

/// A sound that can be played: a name, a length in seconds and its sound file (relative to the
/// assets folder; empty for a clip that only exists for its length).
struct AudioClip {
  std::string name;
  float length = 0;
  std::string file;
};

/// The table of known clips, read from a JSON file
/// `{"clips": {"door": {"length": 0.8, "file": "audio/door.wav"}, ...}}`.
class AudioClips {
 public:
  /// Reads a table file, replacing the contents. A missing or bad file logs one error and leaves
  /// the table empty; entries with a bad length are left out, named in one error.
  bool load(const std::filesystem::path& file);
  /// The same from text; `file` names the source in errors.
  bool parse(std::string_view text, std::string_view file);
  /// A clip by name, or null for unknown and empty names ("no clip").
  const AudioClip* find(std::string_view name) const;
  std::size_t size() const { return clips_.size(); }
  /// Calls `f(const AudioClip&)` for every clip, in name order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& entry : clips_) f(entry.second);
  }

 private:
  std::map<std::string, AudioClip, std::less<>> clips_;
};

/// The process-wide clip table, read once from the world's assets folder (clips.json) on first use
/// and kept. Before any world exists it is empty and not read yet.
const AudioClips& audio_clips();

/// One sound started on a device; 0 is no sound. A voice id is never reused for a later sound.
using Voice = std::uint32_t;

/// Where sounds are heard. Main thread only.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  /// What the log calls it.
  virtual std::string name() const = 0;
  /// Starts a clip at `volume` (0..1) and `pitch` (playback rate; honoured for looping sounds).
  /// Returns 0 when it cannot sound (a clip without sound data, no voice left).
  virtual Voice play(const AudioClip& clip, float volume, float pitch, bool loop) = 0;
  /// Stops a sound; ended or unknown voices are ignored.
  virtual void stop(Voice voice) = 0;
  /// True while the sound is still heard (a looping one until stopped).
  virtual bool playing(Voice voice) const = 0;
  /// Changes the volume and pitch of a sound that is playing.
  virtual void adjust(Voice voice, float volume, float pitch) = 0;
  /// The volume every sound is heard at, on top of its own (the listener's).
  virtual void set_master_volume(float volume) = 0;
};

/// The silent device: nothing is heard, and a sound plays for its clip's length of the world's
/// real time (looping ones until stopped), so busy states behave as they would with sound.
class SilentAudioDevice : public AudioDevice {
 public:
  std::string name() const override { return "silent"; }
  Voice play(const AudioClip& clip, float volume, float pitch, bool loop) override;
  void stop(Voice voice) override;
  bool playing(Voice voice) const override;
  void adjust(Voice, float, float) override {}
  void set_master_volume(float) override {}

  /// Sounds kept at once; a further one replaces the oldest.
  static constexpr std::size_t kVoices = 128;

 private:
  struct Slot {
    Voice voice = 0;
    double end = 0;
    bool loop = false;
  };
  const Slot* find(Voice voice) const;
  std::array<Slot, kVoices> slots_{};
  Voice next_ = 1;
};

/// The device sources play on: the one the running `AudioService` holds, else a silent one.
AudioDevice& audio_device();

/// The device for a run: silent unless `audible`; when audible, the one `open` gives, or the silent
/// one with a log line saying why (`open` fills `why`) when it gives none.
std::unique_ptr<AudioDevice> select_audio_device(
    bool audible, const std::function<std::unique_ptr<AudioDevice>(std::string& why)>& open);

/// Makes a device the one sources play on while it exists (the latest service's device wins; when it
/// ends, the one of the service before it comes back), and
/// hands it the listener's volume each frame (step 4). `setup` gives every World one.
class AudioService : public FrameService {
 public:
  explicit AudioService(std::unique_ptr<AudioDevice> device);
  ~AudioService() override;
  AudioService(const AudioService&) = delete;
  AudioService& operator=(const AudioService&) = delete;

  AudioDevice& device() { return *device_; }
  /// Replaces the device (sounds of the old one end with it).
  void use(std::unique_ptr<AudioDevice> device);
  void poll_events() override;

 private:
  std::unique_ptr<AudioDevice> device_;
  float applied_volume_ = -1;
};

/// One logged play: the clip and the volume it would be heard at.
struct PlayRecord {
  std::string clip;
  float volume = 1;
};

/// The ears of the scene; holds the volume every sound is heard at.
class AudioListener : public Component {
 public:
  /// Master volume for every source (0 mutes; sounds still play and keep sources busy).
  static float volume;

  /// The most recent plays (up to kLogSize, oldest first), each with its effective volume.
  static const std::vector<PlayRecord>& played();
  static void clear_played();
  static constexpr std::size_t kLogSize = 4096;
};

/// A looping sound that code starts, changes and stops itself (an engine's hum); heard at the
/// listener's volume like every sound, logged when it starts, stopped when destroyed.
class LoopingSound {
 public:
  LoopingSound() = default;
  ~LoopingSound() { stop(); }
  LoopingSound(const LoopingSound&) = delete;
  LoopingSound& operator=(const LoopingSound&) = delete;

  /// Starts `clip` from its beginning (an unknown name plays nothing); stops what played before.
  void start(std::string_view clip, float volume, float pitch);
  /// Changes the volume and pitch of the sound playing.
  void adjust(float volume, float pitch);
  void stop();
  bool playing() const;

 private:
  Voice voice_ = 0;
};

/// Plays a main clip (optionally looping) and overlapping one-shots.
class AudioSource : public Component {
 public:
  /// Name of the main clip (scene field "clip").
  std::string clip;
  bool loop = false;
  /// Plays the main clip whenever the source becomes enabled on an active object.
  bool play_on_awake = false;
  /// Source volume, multiplied into every play.
  float volume = 1;

  /// Plays the main clip from the start; looping clips sound until stopped. No clip: nothing.
  void play();
  /// Stops the main clip and every one-shot.
  void stop();
  /// Plays a clip over whatever sounds already, at volume x `volume_scale`. Unknown or empty names,
  /// or a source that is off, play nothing.
  void play_one_shot(std::string_view clip_name, float volume_scale = 1);
  /// True while the main clip or any one-shot still sounds.
  bool is_playing() const;
  /// Playback rate of a looping main clip (1 = as recorded); applied at once when it plays.
  void set_pitch(float pitch);
  /// Applies a changed `volume` to the main clip playing now.
  void apply_volume();

  void awake() override;
  void on_enable() override;
  void on_disable() override;

  /// Overlapping one-shots kept per source; a further one replaces the one ending first.
  static constexpr std::size_t kMaxOneShots = 8;

 private:
  Voice start_sound(const AudioClip& c, float volume_scale, bool loop);
  double now() const;
  Voice main_ = 0;
  float pitch_ = 1;
  std::array<Voice, kMaxOneShots> one_shots_{};
  std::array<double, kMaxOneShots> one_shot_end_{};  // real times the one-shots end, for choosing which to cut
};

}  // namespace engine
