#pragma once
// Sound: the clip table, sources that play clips, and the listener. The only back end for now is a
// null one: nothing is heard, but every play is logged and a source stays busy for its clip's length
// of real time (World::realtime()), so the game behaves as it would with sound.
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"

namespace engine {

/// A sound that can be played: a name and a length in seconds.
struct AudioClip {
  std::string name;
  float length = 0;
};

/// The table of known clips, read from a JSON file `{"clips": {"door": {"length": 0.8}, ...}}`.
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

 private:
  std::map<std::string, AudioClip, std::less<>> clips_;
};

/// The process-wide clip table, read once from the world's assets folder (clips.json) on first use
/// and kept. Before any world exists it is empty and not read yet.
const AudioClips& audio_clips();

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

  void awake() override;
  void on_enable() override;
  void on_disable() override;

  /// Overlapping one-shots kept per source; a further one replaces the one ending first.
  static constexpr std::size_t kMaxOneShots = 8;

 private:
  void start_sound(const AudioClip& c, float volume_scale);
  double now() const;
  bool main_playing_ = false;
  double main_end_ = 0;                          // real time the main clip ends (when not looping)
  std::array<double, kMaxOneShots> one_shot_end_{};  // real times the one-shots end
};

}  // namespace engine
