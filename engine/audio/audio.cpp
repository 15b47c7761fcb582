#include "engine/audio/audio.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/core/launch.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace engine {

// ---- clip table ------------------------------------------------------------------

bool AudioClips::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    clips_.clear();
    log_error("cannot read clip table " + file.string());
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str(), file.string());
}

bool AudioClips::parse(std::string_view text, std::string_view file) {
  clips_.clear();
  const std::string where(file);
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    log_error(where + ": the clip table is not valid JSON");
    return false;
  }
  if (!j.is_object() || !j.contains("clips") || !j["clips"].is_object()) {
    log_error(where + ": the clip table must be {\"clips\": {name: {\"length\": seconds}, ...}}");
    return false;
  }
  std::string bad;
  for (const auto& [name, entry] : j["clips"].items()) {
    const nlohmann::json* length = entry.is_object() && entry.contains("length") ? &entry["length"] : nullptr;
    double seconds = length && length->is_number() ? length->get<double>() : -1;
    if (name.empty() || !std::isfinite(seconds) || seconds < 0) {
      bad += (bad.empty() ? "" : ", ") + ("\"" + name + "\"");
      continue;
    }
    clips_[name] = AudioClip{name, static_cast<float>(seconds)};
  }
  if (!bad.empty()) {
    log_error(where + ": clips left out, each needs a name and a \"length\" in seconds (a number >= 0): " + bad);
  }
  return bad.empty();
}

const AudioClip* AudioClips::find(std::string_view name) const {
  if (name.empty()) return nullptr;
  auto it = clips_.find(name);
  return it == clips_.end() ? nullptr : &it->second;
}

const AudioClips& audio_clips() {
  static AudioClips table;
  static bool loaded = false;
  // Read on first use with a world, so that the assets folder is known; kept for the process.
  if (!loaded && World::exists()) {
    loaded = true;
    table.load(World::current().paths().assets / "clips.json");
  }
  return table;
}

// ---- null back end -----------------------------------------------------------------

float AudioListener::volume = 1;

namespace {
std::vector<PlayRecord>& play_log() {
  static std::vector<PlayRecord> log;
  return log;
}

// Nothing is heard yet: a play only goes into the log, keeping its most recent part.
void backend_play(const AudioClip& clip, float volume) {
  auto& log = play_log();
  if (log.size() >= AudioListener::kLogSize)
    log.erase(log.begin(), log.begin() + static_cast<long>(AudioListener::kLogSize / 2));
  log.push_back(PlayRecord{clip.name, volume});
}
}  // namespace

const std::vector<PlayRecord>& AudioListener::played() { return play_log(); }
void AudioListener::clear_played() { play_log().clear(); }

STOPLINE_LAUNCH_RESET(AudioListener) {
  AudioListener::volume = 1;
  AudioListener::clear_played();
}

// ---- AudioSource -------------------------------------------------------------------

double AudioSource::now() const { return World::exists() ? World::current().realtime() : 0; }

void AudioSource::start_sound(const AudioClip& c, float volume_scale) {
  backend_play(c, volume_scale * volume * AudioListener::volume);
}

void AudioSource::play() {
  if (!is_active_and_enabled()) return;
  const AudioClip* c = audio_clips().find(clip);
  if (!c) return;
  main_playing_ = true;
  main_end_ = now() + c->length;
  start_sound(*c, 1);
}

void AudioSource::stop() {
  main_playing_ = false;
  one_shot_end_.fill(0);
}

void AudioSource::play_one_shot(std::string_view clip_name, float volume_scale) {
  if (!is_active_and_enabled()) return;
  const AudioClip* c = audio_clips().find(clip_name);
  if (!c) return;
  double t = now();
  // Reuse a finished slot; with every slot busy, cut the one that would end first.
  auto slot = std::min_element(one_shot_end_.begin(), one_shot_end_.end());
  *slot = t + c->length;
  start_sound(*c, volume_scale);
}

bool AudioSource::is_playing() const {
  double t = now();
  if (main_playing_ && (loop || t < main_end_)) return true;
  return std::any_of(one_shot_end_.begin(), one_shot_end_.end(), [t](double end) { return t < end; });
}

void AudioSource::awake() {
  if (!clip.empty() && !audio_clips().find(clip))
    log_warning("audio source on \"" + object().name() + "\": unknown clip \"" + clip + "\", it plays nothing");
}

void AudioSource::on_enable() {
  if (play_on_awake) play();
}

void AudioSource::on_disable() { stop(); }

// ---- registration ------------------------------------------------------------------

STOPLINE_COMPONENT(AudioListener) {}

STOPLINE_COMPONENT(AudioSource) {
  t.field<&AudioSource::clip>("clip")
      .field<&AudioSource::loop>("loop")
      .field<&AudioSource::play_on_awake>("play_on_awake")
      .field<&AudioSource::volume>("volume")
      .operation<&AudioSource::play>("play")
      .operation<&AudioSource::stop>("stop");
}

}  // namespace engine
