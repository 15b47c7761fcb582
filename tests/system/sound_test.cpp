/*
 * Tests the sound manager: button and game effects played through one audio source, and the
 * background music picked at start. The listener keeps a log of the sounds that were played, and
 * the tests read clip, volume and count from it instead of hearing anything. Effects are called by
 * their registered names, and simulated time is advanced to let the source fall silent. Volume and
 * log belong to the listener as a whole and outlive a scene, so the fixture resets them around
 * each test.
 */
#include "system/sound.h"

#include "engine/core/random.h"
#include "support/harness.h"

using namespace engine;

namespace {

constexpr const char* kScene = R"({"objects": [
  {"id": "sound", "name": "SoundManager",
   "components": [{"type": "AudioSource"},
                  {"type": "SoundManager", "btnSoundClip": "click", "btnSoundClip2": "chime", "count": "count",
                   "win": "win", "collision": "crash", "Horn": "horn", "busdoor": "door",
                   "MusicBG1": "@m1", "MusicBG2": "@m2"}]},
  {"id": "m1", "name": "Music1", "active": false,
   "components": [{"type": "AudioSource", "clip": "music1", "loop": true, "play_on_awake": true}]},
  {"id": "m2", "name": "Music2", "active": false,
   "components": [{"type": "AudioSource", "clip": "music2", "loop": true, "play_on_awake": true}]}
]})";

class Sound : public testing_support::WorldTest {
 protected:
  // The volume is set before the scene loads, because a test that mutes the listener changes it
  // for whatever runs next.
  void SetUp() override {
    WorldTest::SetUp();
    AudioListener::volume = 1;
    load();
  }
  void TearDown() override {
    AudioListener::volume = 1;
    AudioListener::clear_played();
    WorldTest::TearDown();
  }
  // Loads the scene anew and fetches both pointers again, since the old ones belong to the scene
  // that was replaced. Called once for each test and once more for each seed in the music test.
  void load() {
    ASSERT_TRUE(world().scenes().load_text("Sound", kScene, "sound.json"));
    frames(1);  // start() runs
    manager = world().find("SoundManager")->get_component<SoundManager>();
    source = world().find("SoundManager")->get_component<AudioSource>();
    AudioListener::clear_played();  // leave the music out of the effect checks
  }
  /// Finds an object whether it is on or off.
  SceneObject* object_named(const char* name) {
    for (const auto& o : world().objects())
      if (o->name() == name) return o.get();
    return nullptr;
  }
  /// Calls an operation the way a button or another component does: by its registered name.
  void call(const char* op) {
    // An unknown name gives null and ends this helper with a failure, before anything is called
    // through it.
    const OperationInfo* info = manager->type()->operation(op);
    ASSERT_NE(info, nullptr) << op;
    info->call(*manager, {});
  }
  std::size_t plays() const { return AudioListener::played().size(); }

  SoundManager* manager = nullptr;
  AudioSource* source = nullptr;
};

// One row of the effect table: the operation, the clip and volume it must log, and whether it
// stays silent while the source is still playing.
struct Effect {
  const char* op;
  const char* clip;
  float volume;
  bool skips_when_busy;
};
const Effect kEffects[] = {
    {"btnClickSound", "click", 1.0f, false}, {"btnbusDoor", "door", 1.0f, false},
    {"btnGOSound", "chime", 1.0f, false},    {"btnCount", "count", 0.7f, false},
    {"btnwin", "win", 0.7f, true},           {"btnCollision", "crash", 1.0f, true},
    {"btnHorn", "horn", 1.0f, true},
};

TEST_F(Sound, EachEffectPlaysItsClipAtItsVolumeAndBusyOnesSkip) {
  ASSERT_NE(manager, nullptr);
  for (const Effect& e : kEffects) {
    run_for(2.0);  // longer than any effect: the source is silent
    ASSERT_FALSE(source->is_playing()) << e.op;
    AudioListener::clear_played();
    call(e.op);
    // Two calls without a frame between them separate the kinds: an effect that may overlap logs
    // two plays, one that skips logs one.
    call(e.op);  // at once again: the source is busy with the first one
    ASSERT_GE(plays(), 1u) << e.op;
    EXPECT_EQ(AudioListener::played()[0].clip, e.clip) << e.op;
    EXPECT_FLOAT_EQ(AudioListener::played()[0].volume, e.volume) << e.op;
    EXPECT_EQ(plays(), e.skips_when_busy ? 1u : 2u) << e.op;
    EXPECT_TRUE(source->is_playing()) << e.op;
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(Sound, AnyEffectStillSoundingMakesTheBusyOnesSkipUntilItEnds) {
  call("btnGOSound");  // a 0.6 s chime
  run_for(0.3);
  // Started at 0.3 s, the second chime lasts until 0.9 s. The horn is therefore refused at 0.8 s
  // and accepted at 0.95 s, which makes it the third play.
  call("btnGOSound");  // overlapping chimes: busy until 0.9 s
  for (const char* op : {"btnwin", "btnCollision", "btnHorn"}) call(op);
  run_for(0.5);
  call("btnHorn");
  EXPECT_EQ(plays(), 2u) << "only the chimes";
  run_for(0.15);
  call("btnHorn");
  ASSERT_EQ(plays(), 3u);
  EXPECT_EQ(AudioListener::played()[2].clip, "horn");
}

TEST_F(Sound, MutedListenerStillLogsAndStillSkipsWhenBusy) {
  AudioListener::volume = 0;
  call("btnCount");
  call("btnwin");
  ASSERT_EQ(plays(), 1u) << "the muted count still keeps the source busy";
  // The count has ended within 0.1 s, so the first win plays and the second is skipped because of
  // it.
  run_for(0.1);
  call("btnwin");
  call("btnwin");
  ASSERT_EQ(plays(), 2u);
  EXPECT_EQ(AudioListener::played()[1].clip, "win");
  // The log holds the volume after the listener's own has been applied: 0.7 times 0 is 0.
  EXPECT_FLOAT_EQ(AudioListener::played()[1].volume, 0.0f);
}

TEST_F(Sound, EmptyClipsAndAMissingSourcePlayNothing) {
  manager->win.clear();
  manager->Horn.clear();
  call("btnwin");
  call("btnHorn");
  EXPECT_FALSE(source->is_playing());

  // This object has no audio source at all. The first call comes before start has run and the
  // others after it; neither may log a play or fail.
  SceneObject& bare = world().create_object("Bare");
  auto& alone = bare.add_component<SoundManager>();
  alone.btnSoundClip = "click";
  alone.btnClickSound();  // before start: no source taken yet
  frames(1);
  for (const Effect& e : kEffects) alone.type()->operation(e.op)->call(alone, {});
  EXPECT_EQ(plays(), 0u);
}

TEST_F(Sound, StartSwitchesOnOneRandomMusicWithEqualChance) {
  int picked[2] = {0, 0};
  for (std::uint64_t s = 1; s <= 24; ++s) {
    // The seed must be set before load(), because the music is drawn while the scene starts.
    // Setting it afterwards would leave the choice to the previous state.
    world().random().set_seed(s);
    load();
    SceneObject* m1 = object_named("Music1");
    SceneObject* m2 = object_named("Music2");
    ASSERT_TRUE(m1 && m2);
    // Comparing the two states for inequality rules out both tracks playing together as well as
    // silence.
    ASSERT_NE(m1->active_self(), m2->active_self()) << "exactly one is on, seed " << s;
    SceneObject* on = m1->active_self() ? m1 : m2;
    EXPECT_TRUE(on->get_component<AudioSource>()->is_playing());
    // A separate generator with the same seed repeats the draw: 0 stands for Music1 and 1 for
    // Music2. An additional draw before the choice would shift the sequence and show up here.
    int expected = Random(s).range(0, 2);
    EXPECT_EQ(m1->active_self() ? 0 : 1, expected) << "one draw of range(0, 2), seed " << s;
    ++picked[m1->active_self() ? 0 : 1];
  }
  // Over 24 seeds each track must come up at least once; the exact split is not checked.
  EXPECT_GT(picked[0], 0);
  EXPECT_GT(picked[1], 0);
}

}  // namespace
