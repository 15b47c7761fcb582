/*
 * Checks the clip table, the AudioSource component and the choice and use of an audio device.
 * Tables are parsed from good and broken JSON, and the shipped one is compared with its sound
 * files. Sources then play clips while the tests read is_playing() and the listener's play log;
 * without a device service the busy time follows the clip lengths in the table. The last tests put
 * a fake device behind the sources, so that busy state and master volume can be followed without
 * sound hardware.
 */
#include "engine/audio/audio.h"

#include <fstream>

#include <SDL.h>

#include "support/harness.h"

using namespace engine;

namespace {

// The listener's volume and play log are static and shared by all tests, so they are reset both
// before and after each one.
class Audio : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    AudioListener::clear_played();
    AudioListener::volume = 1;
  }
  void TearDown() override {
    AudioListener::volume = 1;
    AudioListener::clear_played();
    WorldTest::TearDown();
  }
  AudioSource& make_source(const char* name = "speaker") {
    return world().create_object(name).add_component<AudioSource>();
  }
  std::size_t plays() const { return AudioListener::played().size(); }
};

// Every clip the game names is shipped as a sound file whose length is the table's.
TEST_F(Audio, ShippedClipTableHasEveryClipWithItsSoundFile) {
  const char* names[] = {"click", "chime", "count", "win",    "crash",  "horn",
                         "door",  "music1", "music2", "engine", "wrongway"};
  EXPECT_EQ(audio_clips().size(), std::size(names));
  for (const char* name : names) {
    const AudioClip* clip = audio_clips().find(name);
    ASSERT_NE(clip, nullptr) << name;
    EXPECT_EQ(clip->name, name);
    SDL_AudioSpec wav_format;
    Uint8* samples = nullptr;
    Uint32 bytes = 0;
    ASSERT_NE(SDL_LoadWAV((testing_support::assets_dir() / clip->file).string().c_str(), &wav_format, &samples, &bytes), nullptr)
        << name << ": " << SDL_GetError();
    // The file's length is its data size over the bytes of one second. At 44100 Hz, one channel
    // and 16 bits that is 44100 * 1 * 2 = 88200 bytes a second, so 44100 bytes would last 0.5 s.
    const int bytes_per_second = wav_format.freq * wav_format.channels * (SDL_AUDIO_BITSIZE(wav_format.format) / 8);
    double seconds = static_cast<double>(bytes) / bytes_per_second;
    SDL_FreeWAV(samples);
    EXPECT_NEAR(seconds, clip->length, 1e-3) << name;
  }
  EXPECT_EQ(audio_clips().find(""), nullptr);
  // Names are matched with their case: "chime" exists, "Chime" does not.
  EXPECT_EQ(audio_clips().find("Chime"), nullptr);
  EXPECT_TRUE(errors().empty());
}

TEST_F(Audio, BadTablesLogOneErrorAndStayEmpty) {
  struct Case {
    const char* what;
    const char* text;
  };
  // Each of these spoils the table as a whole, so nothing may be kept from it, not even the first
  // "door" of the duplicate case. 1e999 is well-formed JSON but too large for a double.
  const Case cases[] = {{"not JSON", "{\"clips\": "},
                        {"no clips object", R"({"clip": {"door": {"length": 1}}})"},
                        {"clips not an object", R"({"clips": ["door"]})"},
                        {"a number out of range", R"({"clips": {"door": {"length": 1e999}}})"},
                        {"a clip named twice", R"({"clips": {"door": {"length": 1}, "door": {"length": 2}}})"}};
  for (const Case& c : cases) {
    std::size_t before = errors().size();
    AudioClips table;
    EXPECT_FALSE(table.parse(c.text, "clips.json")) << c.what;
    EXPECT_EQ(table.size(), 0u) << c.what;
    EXPECT_EQ(errors().size(), before + 1) << c.what;
  }

  // A file that is not there behaves like a broken one: false, an empty table and one error.
  std::size_t before = errors().size();
  AudioClips missing;
  EXPECT_FALSE(missing.load(data_dir / "nowhere.json"));
  EXPECT_EQ(missing.size(), 0u);
  EXPECT_EQ(errors().size(), before + 1);
}

// Bad entries cost only themselves. Of the seven entries "ok" and "zero" stay, so a length of 0 is
// allowed and a negative one is not. The result is still false, and the names are gathered in one
// message instead of one error each.
TEST_F(Audio, BadEntriesAreLeftOutAndNamedInOneError) {
  std::ofstream(data_dir / "clips.json") << R"({"clips": {"ok": {"length": 0.5}, "neg": {"length": -1},
      "text": {"length": "1"}, "none": {}, "flat": 2, "": {"length": 1}, "zero": {"length": 0}}})";
  AudioClips table;
  EXPECT_FALSE(table.load(data_dir / "clips.json"));
  EXPECT_EQ(table.size(), 2u);
  EXPECT_NE(table.find("ok"), nullptr);
  EXPECT_NE(table.find("zero"), nullptr);
  ASSERT_EQ(errors().size(), 1u);
  for (const char* name : {"\"neg\"", "\"text\"", "\"none\"", "\"flat\""})
    EXPECT_NE(errors()[0].find(name), std::string::npos) << name;
}

// The second chime starts at 0.3 s, still sounds at 0.75 s and is over at 0.95 s, so a chime lasts
// at most 0.65 s. The first has therefore ended by the check at 0.75 s, and the later sound alone
// keeps the source busy.
TEST_F(Audio, BusyFollowsTheClipLengthInRealTimeAndOneShotsOverlap) {
  AudioSource& source = make_source();
  world().set_time_scale(0);  // a paused game still hears its sounds end
  EXPECT_FALSE(source.is_playing());
  source.play_one_shot("chime", 0.5f);
  EXPECT_TRUE(source.is_playing());
  run_for(0.3);
  source.play_one_shot("chime");  // overlaps; the source is busy until this one ends
  run_for(0.45);
  EXPECT_TRUE(source.is_playing()) << "0.75 s: the second chime still sounds";
  run_for(0.2);
  EXPECT_FALSE(source.is_playing()) << "0.95 s: both over";

  ASSERT_EQ(plays(), 2u);
  EXPECT_EQ(AudioListener::played()[0].clip, "chime");
  EXPECT_FLOAT_EQ(AudioListener::played()[0].volume, 0.5f);
  EXPECT_FLOAT_EQ(AudioListener::played()[1].volume, 1.0f);
}

// The logged volume is the product at the moment of playing: 0.5 * 0.5 * 0.8 = 0.2. Turning the
// listener down afterwards does not change that entry. The door is logged with volume 0 and is
// busy for its usual length, so game logic that waits for a sound works the same when muted.
TEST_F(Audio, VolumeIsScaleTimesSourceTimesListenerAndMutedSoundsStillKeepTheSourceBusy) {
  AudioSource& source = make_source();
  source.volume = 0.5f;
  AudioListener::volume = 0.8f;
  source.play_one_shot("click", 0.5f);
  AudioListener::volume = 0;
  source.play_one_shot("door");
  ASSERT_EQ(plays(), 2u);
  EXPECT_FLOAT_EQ(AudioListener::played()[0].volume, 0.2f);
  EXPECT_EQ(AudioListener::played()[1].clip, "door");
  EXPECT_FLOAT_EQ(AudioListener::played()[1].volume, 0.0f);
  run_for(0.7);
  EXPECT_TRUE(source.is_playing()) << "a muted door still lasts 0.8 s";
  run_for(0.15);
  EXPECT_FALSE(source.is_playing());
}

// Neither an unknown clip nor a disabled source may leave a trace: the source is not busy and the
// play log stays empty.
TEST_F(Audio, NoClipOrASourceThatIsOffPlaysNothing) {
  AudioSource& source = make_source();
  for (const char* name : {"", "nosuchclip"}) {
    source.play_one_shot(name);
    source.clip = name;
    source.play();
  }
  EXPECT_FALSE(source.is_playing());
  source.clip = "horn";
  source.set_enabled(false);
  source.play();
  source.play_one_shot("horn");
  EXPECT_FALSE(source.is_playing());
  EXPECT_EQ(plays(), 0u);
}

// The win takes one slot and clicks fill the rest, so the extra click must push out a sound. The
// win is the oldest but ends last; if age decided, it would be cut and the source would no longer
// be busy a second later.
TEST_F(Audio, FullOneShotSlotsCutTheOneEndingFirst) {
  AudioSource& source = make_source();
  source.play_one_shot("win");  // ends at 1.8 s
  for (std::size_t i = 1; i < AudioSource::kMaxOneShots; ++i) source.play_one_shot("click");
  source.play_one_shot("click");  // every slot busy: a click is cut, the win keeps sounding
  EXPECT_EQ(plays(), AudioSource::kMaxOneShots + 1);
  run_for(1.0);
  EXPECT_TRUE(source.is_playing());
}

// play_on_awake has to wait for activation, as the object is loaded switched off. Switching it on
// starts the clip within set_active(), before any frame runs, and switching it off ends it just as
// directly. Each new activation is a new play in the log.
TEST_F(Audio, MusicObjectPlaysWhileOnAndStopsWhenOff) {
  ASSERT_TRUE(world().scenes().load_text("Music", R"({"objects": [
      {"id": "m", "name": "Music", "active": false,
       "components": [{"type": "AudioSource", "clip": "music1", "loop": true, "play_on_awake": true, "volume": 0.5}]}]})",
                                         "music.json"));
  SceneObject* music = nullptr;
  for (const auto& o : world().objects())
    if (o->name() == "Music") music = o.get();
  ASSERT_NE(music, nullptr);
  auto* source = music->get_component<AudioSource>();
  EXPECT_FALSE(source->is_playing());
  EXPECT_EQ(plays(), 0u);

  music->set_active(true);
  EXPECT_TRUE(source->is_playing());
  ASSERT_EQ(plays(), 1u);
  EXPECT_EQ(AudioListener::played()[0].clip, "music1");
  EXPECT_FLOAT_EQ(AudioListener::played()[0].volume, 0.5f);
  // 61 s in quarter-second frames end inside the fourth pass of the 16 s clip, not on a seam.
  run_for(61, 0.25);
  EXPECT_TRUE(source->is_playing()) << "loops past its 16 s";

  music->set_active(false);
  EXPECT_FALSE(source->is_playing());
  music->set_active(true);
  EXPECT_TRUE(source->is_playing());
  EXPECT_EQ(plays(), 2u) << "starts again when switched back on";
}

TEST_F(Audio, PlayLogKeepsItsMostRecentPart) {
  AudioSource& source = make_source();
  // Odd rounds play "click", so with an even log size the last round, kLogSize + 9, is a click.
  // The bounds below let the log drop old entries in blocks, as long as more than half its size
  // remains.
  for (std::size_t i = 0; i < AudioListener::kLogSize + 10; ++i) source.play_one_shot(i % 2 ? "click" : "count");
  EXPECT_LE(plays(), AudioListener::kLogSize);
  EXPECT_GT(plays(), AudioListener::kLogSize / 2);
  EXPECT_EQ(AudioListener::played().back().clip, "click");
}

/// A device whose sounds end only when the test says so, recording what it is asked.
class FakeDevice : public AudioDevice {
 public:
  // One record for each play() call. Records are never removed, so a voice keeps pointing at its
  // own entry.
  struct Sound {
    std::string clip;
    float volume = 0, pitch = 0;
    bool loop = false, playing = true;
  };
  std::string name() const override { return "fake"; }
  // A voice is the position in the list plus one: the first sound is voice 1 and sits at
  // sounds[0]. That keeps 0 free to mean no voice, which stop() and playing() accept.
  Voice play(const AudioClip& clip, float volume, float pitch, bool loop) override {
    sounds.push_back(Sound{clip.name, volume, pitch, loop, true});
    return static_cast<Voice>(sounds.size());
  }
  void stop(Voice v) override {
    if (v) sounds[v - 1].playing = false;
  }
  bool playing(Voice v) const override { return v && sounds[v - 1].playing; }
  // Expects a voice that play() returned; there is no case for 0 here.
  void adjust(Voice v, float volume, float pitch) override {
    sounds[v - 1].volume = volume;
    sounds[v - 1].pitch = pitch;
  }
  // Records each call rather than the last value, so a test can tell one hand-over from one in
  // every frame.
  void set_master_volume(float volume) override { master.push_back(volume); }
  /// Ends every sound, as the device would when playback finishes.
  void finish_all() {
    for (Sound& s : sounds) s.playing = false;
  }
  std::vector<Sound> sounds;
  std::vector<float> master;
};

// The opener is only called when sound is wanted. If it returns null, the reason it wrote goes
// into the log and the silent device takes over, so the caller gets a usable device in all three
// cases.
TEST_F(Audio, DeviceIsSilentUnlessAudibleAndFallsBackWithALogLine) {
  struct Case {
    const char* what;
    bool audible, opens;
    const char* expect_name;
    const char* expect_log;
  };
  const Case cases[] = {{"headless", false, true, "silent", nullptr},
                        {"window without a sound device", true, false, "silent", "no sound device (no driver here)"},
                        {"window with a sound device", true, true, "fake", "audio: fake"}};
  for (const Case& c : cases) {
    int calls = 0;
    std::size_t before = log_lines().size();
    auto device = select_audio_device(c.audible, [&](std::string& why) -> std::unique_ptr<AudioDevice> {
      ++calls;
      if (c.opens) return std::make_unique<FakeDevice>();
      why = "no driver here";
      return nullptr;
    });
    ASSERT_NE(device, nullptr) << c.what;
    EXPECT_EQ(device->name(), c.expect_name) << c.what;
    EXPECT_EQ(calls, c.audible ? 1 : 0) << c.what << ": a headless run never opens a device";
    bool logged = false;
    // Looks only at lines added in this pass. A case without an expected line keeps `logged`
    // false.
    for (std::size_t i = before; i < log_lines().size(); ++i)
      logged = logged || (c.expect_log && log_lines()[i].find(c.expect_log) != std::string::npos);
    EXPECT_EQ(logged, c.expect_log != nullptr) << c.what;
  }
  EXPECT_TRUE(errors().empty()) << "a missing sound device is not an error";
}

// With a real device the busy state is the playback's, not the clip table's length.
TEST_F(Audio, BusyStateAndListenerVolumeComeFromTheDevice) {
  auto owned = std::make_unique<FakeDevice>();
  // The service takes ownership of the device below; this reference stays good for as long as the
  // service lives.
  FakeDevice& device = *owned;
  AudioService service(std::move(owned));
  world().add_service(&service);
  AudioSource& source = make_source();
  source.volume = 0.5f;
  source.play_one_shot("count", 0.8f);
  ASSERT_EQ(device.sounds.size(), 1u);
  // The device gets the one-shot scale times the source volume, 0.8 * 0.5 = 0.4. The listener's
  // part travels separately through set_master_volume(), so a change also reaches sounds that are
  // already playing.
  EXPECT_FLOAT_EQ(device.sounds[0].volume, 0.4f) << "the listener's part is the master volume";
  run_for(0.5);
  EXPECT_TRUE(source.is_playing()) << "long past the clip's 0.08 s, the device still plays it";
  device.finish_all();
  EXPECT_FALSE(source.is_playing());

  source.play_one_shot("click");
  source.stop();
  EXPECT_FALSE(device.sounds[1].playing) << "stopping the source stops its sounds on the device";

  // The frames of the half second above handed the master volume over just once, because it did
  // not change.
  ASSERT_EQ(device.master.size(), 1u);
  EXPECT_FLOAT_EQ(device.master[0], 1.0f);
  AudioListener::volume = 0;
  frames(2);
  EXPECT_EQ(device.master, (std::vector<float>{1.0f, 0.0f})) << "handed over once, the frame it changed";
  // The service is a local object while the world lives on until TearDown, so it has to be taken
  // out here.
  world().remove_service(&service);
}

}  // namespace
