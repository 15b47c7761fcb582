#include "engine/audio/audio.h"

#include <fstream>

#include "support/harness.h"

using namespace engine;

namespace {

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

TEST_F(Audio, ShippedClipTableHasEveryClipAndNamesNothingElse) {
  struct Case {
    const char* name;
    float length;
  };
  const Case cases[] = {{"click", 0.15f}, {"chime", 0.6f},  {"count", 0.08f}, {"win", 1.8f},    {"crash", 0.9f},
                        {"horn", 0.7f},   {"door", 0.8f},   {"music1", 60.f}, {"music2", 75.f}};
  EXPECT_EQ(audio_clips().size(), std::size(cases));
  for (const Case& c : cases) {
    const AudioClip* clip = audio_clips().find(c.name);
    ASSERT_NE(clip, nullptr) << c.name;
    EXPECT_EQ(clip->name, c.name);
    EXPECT_FLOAT_EQ(clip->length, c.length) << c.name;
  }
  EXPECT_EQ(audio_clips().find(""), nullptr);
  EXPECT_EQ(audio_clips().find("Chime"), nullptr);
  EXPECT_TRUE(errors().empty());
}

TEST_F(Audio, BadTablesLogOneErrorAndStayEmpty) {
  struct Case {
    const char* what;
    const char* text;
  };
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

  std::size_t before = errors().size();
  AudioClips missing;
  EXPECT_FALSE(missing.load(data_dir / "nowhere.json"));
  EXPECT_EQ(missing.size(), 0u);
  EXPECT_EQ(errors().size(), before + 1);
}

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

TEST_F(Audio, FullOneShotSlotsCutTheOneEndingFirst) {
  AudioSource& source = make_source();
  source.play_one_shot("win");  // ends at 1.8 s
  for (std::size_t i = 1; i < AudioSource::kMaxOneShots; ++i) source.play_one_shot("click");
  source.play_one_shot("click");  // every slot busy: a click is cut, the win keeps sounding
  EXPECT_EQ(plays(), AudioSource::kMaxOneShots + 1);
  run_for(1.0);
  EXPECT_TRUE(source.is_playing());
}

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
  run_for(61, 0.25);
  EXPECT_TRUE(source->is_playing()) << "loops past its 60 s";

  music->set_active(false);
  EXPECT_FALSE(source->is_playing());
  music->set_active(true);
  EXPECT_TRUE(source->is_playing());
  EXPECT_EQ(plays(), 2u) << "starts again when switched back on";
}

TEST_F(Audio, PlayLogKeepsItsMostRecentPart) {
  AudioSource& source = make_source();
  for (std::size_t i = 0; i < AudioListener::kLogSize + 10; ++i) source.play_one_shot(i % 2 ? "click" : "count");
  EXPECT_LE(plays(), AudioListener::kLogSize);
  EXPECT_GT(plays(), AudioListener::kLogSize / 2);
  EXPECT_EQ(AudioListener::played().back().clip, "click");
}

}  // namespace
