/*
 * Turns play requests from scene components and code into voices on one current device, and logs
 * each one. A request looks its clip name up in the table, is logged with the listener's volume
 * multiplied in, and then goes to the newest living service's device, or to a shared silent one
 * when no service exists. The caller keeps the returned voice number and uses it for later stops,
 * changes and busy checks, with 0 meaning no sound. Listener volume travels separately: a service
 * passes it to its device when polled, so the volume given to a play leaves it out. The log,
 * service list and clip table are process-wide statics without locks.
 */
#include "engine/audio/audio.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/core/json_read.h"
#include "engine/core/launch.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace engine {

// ---- clip table ------------------------------------------------------------------

bool AudioClips::load(const std::filesystem::path& file) {
  std::string text, error;
  if (!read_text_file(file, text, error)) {
    clips_.clear();
    log_error("cannot read clip table " + error);
    return false;
  }
  return parse(text, file.string());
}

// Good entries survive bad ones, but the result is then false: with "a" of length 0.5 and "b" of
// length -1, "a" is stored, "b" is named in the error and false is returned. False therefore
// doesn't mean an empty table.
bool AudioClips::parse(std::string_view text, std::string_view file) {
  clips_.clear();
  const std::string where(file);
  nlohmann::json j;
  std::string error;
  if (!read_json(text, file, j, error)) {
    log_error("the clip table is not valid JSON: " + error);
    return false;
  }
  if (!j.is_object() || !j.contains("clips") || !j["clips"].is_object()) {
    log_error(where + ": the clip table must be {\"clips\": {name: {\"length\": seconds}, ...}}");
    return false;
  }
  std::string bad;
  for (const auto& [name, entry] : j["clips"].items()) {
    const nlohmann::json* length = entry.is_object() && entry.contains("length") ? &entry["length"] : nullptr;
    // A missing or non-numeric length becomes -1, so the range check below rejects it together
    // with real negatives. A length of 0 is accepted.
    double seconds = length && length->is_number() ? length->get<double>() : -1;
    if (name.empty() || !std::isfinite(seconds) || seconds < 0) {
      bad += (bad.empty() ? "" : ", ") + ("\"" + name + "\"");
      continue;
    }
    std::string sound_file;
    if (entry.contains("file") && entry["file"].is_string()) sound_file = entry["file"].get<std::string>();
    clips_[name] = AudioClip{name, static_cast<float>(seconds), sound_file};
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
    // Set before loading, so a missing or bad file is reported once and not read again on every
    // later look-up.
    loaded = true;
    table.load(World::current().paths().assets / "clips.json");
  }
  return table;
}

// ---- devices ---------------------------------------------------------------------

float AudioListener::volume = 1;

namespace {

double world_realtime() { return World::exists() ? World::current().realtime() : 0; }

std::vector<PlayRecord>& play_log() {
  // Its whole capacity up front: a play during a steady frame never grows it.
  static std::vector<PlayRecord> log = [] {
    std::vector<PlayRecord> v;
    v.reserve(AudioListener::kLogSize);
    return v;
  }();
  return log;
}

/// Every play goes into the log, keeping its most recent part.
void log_play(const AudioClip& clip, float volume) {
  auto& log = play_log();
  // At 4096 records the oldest 2048 go in one move, so the push below leaves 2049. Dropping half
  // at a time keeps most plays from shifting the whole vector.
  if (log.size() >= AudioListener::kLogSize)
    log.erase(log.begin(), log.begin() + static_cast<long>(AudioListener::kLogSize / 2));
  log.push_back(PlayRecord{clip.name, volume});
}

/// The services alive, oldest first; sources play on the newest one's device.
std::vector<AudioService*>& services() {
  // Holds plain pointers that it doesn't own; the constructor adds each service and the destructor
  // takes it out again.
  static std::vector<AudioService*> list;
  return list;
}

}  // namespace

const std::vector<PlayRecord>& AudioListener::played() { return play_log(); }
void AudioListener::clear_played() { play_log().clear(); }

STOPLINE_LAUNCH_RESET(AudioListener) {
  AudioListener::volume = 1;
  AudioListener::clear_played();
}

Voice SilentAudioDevice::play(const AudioClip& clip, float, float, bool loop) {
  double t = world_realtime();
  // A free slot, else the oldest sound gives way.
  Slot* slot = &slots_[0];
  // Voice numbers grow with each play, so the lowest one is the oldest sound. If every slot is
  // busy with voices 5, 3 and 9, the slot of 3 is overwritten. A slot whose time has run out
  // counts as free although it still carries its number.
  for (Slot& s : slots_) {
    if (!playing(s.voice)) {
      slot = &s;
      break;
    }
    if (s.voice < slot->voice) slot = &s;
  }
  *slot = Slot{next_++, t + clip.length, loop};
  return slot->voice;
}

const SilentAudioDevice::Slot* SilentAudioDevice::find(Voice voice) const {
  // Empty slots carry voice 0, so without this check a search for 0 would return one of them as a
  // sound.
  if (voice == 0) return nullptr;
  for (const Slot& s : slots_)
    if (s.voice == voice) return &s;
  return nullptr;
}

void SilentAudioDevice::stop(Voice voice) {
  // The shared look-up returns a const pointer; its distance from the array's start gives the
  // index of the slot to clear.
  if (const Slot* s = find(voice)) slots_[static_cast<std::size_t>(s - slots_.data())] = Slot{};
}

bool SilentAudioDevice::playing(Voice voice) const {
  const Slot* s = find(voice);
  // A looping sound ignores its end time and stays busy until it is stopped or its slot is taken.
  return s && (s->loop || world_realtime() < s->end);
}

AudioDevice& audio_device() {
  static SilentAudioDevice silent;
  return services().empty() ? silent : services().back()->device();
}

std::unique_ptr<AudioDevice> select_audio_device(
    bool audible, const std::function<std::unique_ptr<AudioDevice>(std::string& why)>& open) {
  if (audible && open) {
    std::string why;
    if (std::unique_ptr<AudioDevice> device = open(why)) {
      log("audio: " + device->name());
      return device;
    }
    log("audio: no sound device (" + (why.empty() ? std::string("unknown reason") : why) + "); sounds are silent");
  }
  return std::make_unique<SilentAudioDevice>();
}

AudioService::AudioService(std::unique_ptr<AudioDevice> device)
    : device_(device ? std::move(device) : std::make_unique<SilentAudioDevice>()) {
  // Joins the list first, then polls: the applied volume starts at -1, so the device gets the
  // listener's volume at once instead of at the next frame.
  services().push_back(this);
  poll_events();
}

void AudioService::use(std::unique_ptr<AudioDevice> device) {
  device_ = device ? std::move(device) : std::make_unique<SilentAudioDevice>();
  // Forgets the volume given to the old device; otherwise an unchanged listener volume would never
  // reach the new one.
  applied_volume_ = -1;
  poll_events();
}

AudioService::~AudioService() {
  // Removes by value, because services may end in any order, not just newest first.
  std::erase(services(), this);
}

void AudioService::poll_events() {
  // Compares the unclamped volume. A listener volume of 1.5 reaches the device once as 1 and is
  // remembered as 1.5, so later polls send nothing.
  if (AudioListener::volume == applied_volume_) return;
  applied_volume_ = AudioListener::volume;
  device_->set_master_volume(std::clamp(applied_volume_, 0.0f, 1.0f));
}

// ---- LoopingSound ------------------------------------------------------------------

void LoopingSound::start(std::string_view clip, float volume, float pitch) {
  // Stops before the look-up, so an unknown name also silences what was playing, unlike
  // AudioSource::play.
  stop();
  const AudioClip* c = audio_clips().find(clip);
  if (!c) return;
  log_play(*c, volume * AudioListener::volume);
  voice_ = audio_device().play(*c, std::clamp(volume, 0.0f, 1.0f), pitch > 0 ? pitch : 1.0f, true);
}

void LoopingSound::adjust(float volume, float pitch) {
  // A pitch of 0, below 0 or NaN drops the whole change, volume included.
  if (voice_ && pitch > 0) audio_device().adjust(voice_, std::clamp(volume, 0.0f, 1.0f), pitch);
}

void LoopingSound::stop() {
  if (voice_) audio_device().stop(voice_);
  // Zeroing the voice makes a repeated stop, such as the destructor's, leave the device alone.
  voice_ = 0;
}

bool LoopingSound::playing() const { return audio_device().playing(voice_); }

// ---- AudioSource -------------------------------------------------------------------

double AudioSource::now() const { return world_realtime(); }

Voice AudioSource::start_sound(const AudioClip& c, float volume_scale, bool looping) {
  // The listener's volume is the device's master volume; the log shows what is heard.
  float own = std::clamp(volume_scale * volume, 0.0f, 1.0f);
  // Logged unclamped and with the listener's volume. With source volume 0.5, scale 1.5 and
  // listener 0.5, the device gets 0.75 and the log 0.375.
  log_play(c, volume_scale * volume * AudioListener::volume);
  return audio_device().play(c, own, looping ? pitch_ : 1.0f, looping);
}

void AudioSource::play() {
  if (!is_active_and_enabled()) return;
  const AudioClip* c = audio_clips().find(clip);
  if (!c) return;
  // Reached only once the clip is known, so a disabled source or an unknown name leaves the
  // current sound running.
  audio_device().stop(main_);
  main_ = start_sound(*c, 1, loop);
}

// Has no enabled check, since on_disable relies on it to silence the source.
void AudioSource::stop() {
  AudioDevice& device = audio_device();
  device.stop(main_);
  main_ = 0;
  for (Voice& v : one_shots_) {
    device.stop(v);
    v = 0;
  }
  one_shot_end_.fill(0);
}

void AudioSource::play_one_shot(std::string_view clip_name, float volume_scale) {
  if (!is_active_and_enabled()) return;
  const AudioClip* c = audio_clips().find(clip_name);
  if (!c) return;
  double t = now();
  AudioDevice& device = audio_device();
  // Reuse a finished slot; with every slot busy, cut the one that would end first.
  std::size_t slot = 0;
  // End times matter only when every slot is busy: with ends at 5.0, 4.2 and 6.1 the one at 4.2 is
  // cut. They are estimates from clip length, while the device decides what is still busy.
  for (std::size_t i = 0; i < kMaxOneShots; ++i) {
    if (!device.playing(one_shots_[i])) {
      slot = i;
      break;
    }
    if (one_shot_end_[i] < one_shot_end_[slot]) slot = i;
  }
  device.stop(one_shots_[slot]);
  one_shot_end_[slot] = t + c->length;
  one_shots_[slot] = start_sound(*c, volume_scale, false);
}

bool AudioSource::is_playing() const {
  const AudioDevice& device = audio_device();
  if (device.playing(main_)) return true;
  return std::any_of(one_shots_.begin(), one_shots_.end(), [&](Voice v) { return device.playing(v); });
}

void AudioSource::set_pitch(float pitch) {
  if (!(pitch > 0)) return;  // also refuses NaN
  // Kept even when nothing plays, so the next looping start uses it.
  pitch_ = pitch;
  if (main_) audio_device().adjust(main_, std::clamp(volume, 0.0f, 1.0f), pitch_);
}

void AudioSource::apply_volume() {
  // The volume is a plain field, so writing it doesn't touch a running sound until this is called.
  // One-shots keep the volume they started with.
  if (main_) audio_device().adjust(main_, std::clamp(volume, 0.0f, 1.0f), pitch_);
}

void AudioSource::awake() {
  // An empty clip name is a valid choice, for a source used just for one-shots, and gives no
  // warning.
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
