/*
 * Runs the SDL_mixer device for real against SDL's dummy driver, so playback takes actual time and
 * the tests wait on the clock instead of stepping frames. They cover voices that end, loop and are
 * stopped, the effect of pitch on a loop, and clip files that cannot be read. The fixture selects
 * the driver through the environment, which must happen before a device is opened, and restores
 * the old setting afterwards.
 */
#include "engine/audio/sdl_audio.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <SDL.h>
#include <SDL_mixer.h>

#include "support/harness.h"

using namespace engine;

namespace {

/// The SDL_mixer device on SDL's "dummy" audio driver: real playback, in real time, heard by nobody.
class SdlAudio : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    const char* previous = std::getenv("SDL_AUDIODRIVER");
    // Copied into a string because the pointer from getenv() may no longer be valid after
    // setenv().
    if (previous) saved_driver_ = previous;
    had_driver_ = previous != nullptr;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void TearDown() override {
    // A variable that was not set is removed again rather than left empty, so later tests find the
    // environment as it was.
    if (had_driver_)
      setenv("SDL_AUDIODRIVER", saved_driver_.c_str(), 1);
    else
      unsetenv("SDL_AUDIODRIVER");
    WorldTest::TearDown();
  }
  /// Waits (real time, at most `limit` seconds) until `done` holds; true when it did.
  template <class F>
  static bool wait_until(F done, double limit = 5) {
    // The steady clock does not jump when the system time is changed, so the limit holds.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::string saved_driver_;
  bool had_driver_ = false;
};

TEST_F(SdlAudio, OneShotsEndWithTheirPlaybackAndLoopsRunUntilStopped) {
  std::string why;
  auto device = open_sdl_audio(audio_clips(), testing_support::assets_dir(), why);
  ASSERT_NE(device, nullptr) << why;
  EXPECT_NE(device->name().find("11 clips"), std::string::npos) << device->name();

  Voice tick = device->play(*audio_clips().find("count"), 1, 1, false);
  ASSERT_NE(tick, 0u);
  EXPECT_TRUE(device->playing(tick));
  EXPECT_TRUE(wait_until([&] { return !device->playing(tick); })) << "a 0.08 s tick ends by itself";

  Voice hum = device->play(*audio_clips().find("engine"), 0.5f, 0.8f, true);
  ASSERT_NE(hum, 0u);
  device->adjust(hum, 0.7f, 1.6f);
  // Silence is not the end of a sound: the loop must go on at master volume 0.
  device->set_master_volume(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(device->playing(hum)) << "past its one second, the loop goes on";
  device->stop(hum);
  EXPECT_FALSE(device->playing(hum));
  device->stop(hum);  // twice is harmless

  // A later sound on the same channel is not the old voice.
  Voice next = device->play(*audio_clips().find("click"), 1, 1, false);
  ASSERT_NE(next, 0u);
  // The mixer may reuse the freed channel, so a voice has to say more than the channel number;
  // otherwise the stopped hum would seem to play again.
  EXPECT_NE(next, hum);
  EXPECT_FALSE(device->playing(hum));
  EXPECT_EQ(device->play(AudioClip{"nosound", 1, ""}, 1, 1, false), 0u) << "a clip without data plays nothing";
}

/// Counts sign changes of the left channel of what the mixer sends to the device.
std::atomic<long> g_crossings{0}, g_frames{0};
// The mixer calls this on its audio thread, hence the atomic counters. The stream holds 16-bit
// samples, left and right in turn: len / 2 samples, of which every second one is read. A buffer of
// 8 bytes has 4 samples and counts as 2 frames. `last` is static so that a sign change between two
// buffers is counted too.
void SDLCALL count_crossings(void*, Uint8* stream, int len) {
  const auto* s = reinterpret_cast<const Sint16*>(stream);
  static Sint16 last = 0;
  for (int i = 0; i + 1 < len / 2; i += 2) {
    if ((s[i] >= 0) != (last >= 0)) ++g_crossings;
    last = s[i];
    ++g_frames;
  }
}

// A looping sound at pitch 2 runs through its waveform twice as fast as at pitch 1.
TEST_F(SdlAudio, PitchChangesTheRateOfALoop) {
  std::string why;
  auto device = open_sdl_audio(audio_clips(), testing_support::assets_dir(), why);
  ASSERT_NE(device, nullptr) << why;
  Voice hum = device->play(*audio_clips().find("engine"), 1, 1, true);
  ASSERT_NE(hum, 0u);
  // Returns crossings per frame, so it does not matter how far the wait overshoots. At 44100
  // frames a second, 0.5 s means more than 22050 frames. The counters are cleared before the
  // callback goes in and read after it is taken out, so they do not change in between.
  auto rate_over = [&](double seconds) {
    g_crossings = 0;
    g_frames = 0;
    Mix_SetPostMix(count_crossings, nullptr);
    EXPECT_TRUE(wait_until([&] { return g_frames > static_cast<long>(seconds * 44100); }));
    Mix_SetPostMix(nullptr, nullptr);
    return static_cast<double>(g_crossings) / static_cast<double>(g_frames);
  };
  double normal = rate_over(0.5);
  EXPECT_GT(normal, 0) << "the loop is heard";
  device->adjust(hum, 1, 2);
  double doubled = rate_over(0.5);
  // At double pitch about twice as many crossings fall into the same number of frames; the wide
  // tolerance allows for where the windows begin and end in the waveform.
  EXPECT_NEAR(doubled / normal, 2, 0.4);
  device->stop(hum);
}

// One file is not a sound, one does not exist and one is good. The bad ones share a single log
// line and give voice 0 when played, while the device still opens and plays the good one.
TEST_F(SdlAudio, UnreadableClipFilesStaySilentNamedInOneWarning) {
  std::ofstream(data_dir / "bad.wav") << "not a sound";
  AudioClips clips;
  ASSERT_TRUE(clips.parse(R"({"clips": {"a": {"length": 1, "file": "bad.wav"}, "b": {"length": 1, "file": "none.wav"},
      "c": {"length": 0.08, "file": "count.wav"}}})", "clips.json"));
  std::filesystem::copy_file(testing_support::assets_dir() / "audio" / "count.wav", data_dir / "count.wav");
  std::string why;
  std::size_t before = log_lines().size();
  auto device = open_sdl_audio(clips, data_dir, why);
  ASSERT_NE(device, nullptr) << why;
  ASSERT_EQ(log_lines().size(), before + 1);
  EXPECT_NE(log_lines().back().find("bad.wav"), std::string::npos);
  EXPECT_NE(log_lines().back().find("none.wav"), std::string::npos);
  EXPECT_EQ(device->play(*clips.find("a"), 1, 1, false), 0u);
  EXPECT_NE(device->play(*clips.find("c"), 1, 1, false), 0u);
}

}  // namespace
