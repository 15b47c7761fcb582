/*
 * Feeds raw key, button and axis changes into an Input and checks which driving keys come out
 * held, pressed or released, and what steering value the stick gives. The fixture hands each test
 * its own Input, already past one frame boundary. Held state follows a set call at once, while the
 * pressed edge is gone after the next call to next_frame.
 */
#include "engine/core/input.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace engine;

namespace {

class Pad : public ::testing::Test {
 protected:
  void SetUp() override { in.next_frame(); }
  Input in;
};

// Each control of the controller holds the key of the driving button it stands for.
TEST_F(Pad, EachControlHoldsItsKey) {
  // A row uses either button or trigger; Count marks the unused one, and hold falls back to the
  // axis when button is Count.
  struct Case {
    const char* what;
    PadButton button;
    PadAxis trigger;
    Key key;
  };
  const Case cases[] = {
      {"A: GO", PadButton::A, PadAxis::Count, Key::Up},
      {"right trigger: GO", PadButton::Count, PadAxis::RightTrigger, Key::Up},
      {"B: STOP", PadButton::B, PadAxis::Count, Key::Down},
      {"left trigger: STOP", PadButton::Count, PadAxis::LeftTrigger, Key::Down},
      {"d-pad left", PadButton::DpadLeft, PadAxis::Count, Key::Left},
      {"d-pad right", PadButton::DpadRight, PadAxis::Count, Key::Right},
      {"Y: camera", PadButton::Y, PadAxis::Count, Key::C},
      {"X: rewind", PadButton::X, PadAxis::Count, Key::R},
      {"Start: pause", PadButton::Start, PadAxis::Count, Key::P},
      {"right shoulder: lights", PadButton::RightShoulder, PadAxis::Count, Key::L},
      {"left shoulder: horn", PadButton::LeftShoulder, PadAxis::Count, Key::H},
      {"Back: back", PadButton::Back, PadAxis::Count, Key::Escape},
      {"d-pad up: continue", PadButton::DpadUp, PadAxis::Count, Key::Enter},
  };
  for (const Case& c : cases) {
    auto hold = [&](bool down) {
      if (c.button != PadButton::Count)
        in.set_pad_button(c.button, down);
      else
        in.set_pad_axis(c.trigger, down ? 1.0f : 0.0f);
    };
    hold(true);
    EXPECT_TRUE(in.key(c.key)) << c.what;
    EXPECT_TRUE(in.key_pressed(c.key)) << c.what;
    // Catches a control that holds a second key besides its own.
    for (int k = 0; k < static_cast<int>(Key::Count); ++k) {
      if (static_cast<Key>(k) == c.key) continue;
      EXPECT_FALSE(in.key(static_cast<Key>(k))) << c.what << ": key " << k;
    }
    in.next_frame();
    EXPECT_FALSE(in.key_pressed(c.key)) << c.what;
    hold(false);
    EXPECT_TRUE(in.key_released(c.key)) << c.what;
    // The first two rows share Key::Up, so this release edge must be over before the next row
    // begins.
    in.next_frame();
  }
}

TEST_F(Pad, KeyboardAndControllerHoldAKeyTogether) {
  in.set_key(Key::Up, true);
  in.set_pad_button(PadButton::A, true);
  in.set_pad_axis(PadAxis::RightTrigger, 1);
  // Three sources hold Up by now; the key may only drop when the last one lets go.
  in.set_key(Key::Up, false);
  in.set_pad_button(PadButton::A, false);
  EXPECT_TRUE(in.key(Key::Up)) << "the trigger still holds it";
  in.set_pad_axis(PadAxis::RightTrigger, 0);
  EXPECT_FALSE(in.key(Key::Up));
}

TEST_F(Pad, TriggersPressAtHalfAndReleaseBelowThePoint3) {
  // Each step starts from the state the one before left: 0.35 stays held coming down from 0.5,
  // while 0.45 stays released coming up from 0.29.
  const std::pair<float, bool> steps[] = {{0.4f, false}, {0.5f, true}, {0.35f, true}, {0.29f, false}, {0.45f, false}};
  for (auto [pull, held] : steps) {
    in.set_pad_axis(PadAxis::LeftTrigger, pull);
    EXPECT_EQ(in.key(Key::Down), held) << pull;
  }
}

TEST_F(Pad, SteeringStickHasADeadZoneAndReachesFullLock) {
  // The range past the dead zone is stretched to reach 1: (0.575 - 0.15) / (1 - 0.15) = 0.5. A
  // stick value of 3 is clamped.
  const std::pair<float, float> cases[] = {{0, 0}, {0.1f, 0}, {-0.15f, 0}, {1, 1}, {-1, -1}, {0.575f, 0.5f}, {3, 1}};
  for (auto [stick, steering] : cases) {
    in.set_pad_axis(PadAxis::LeftX, stick);
    EXPECT_NEAR(in.pad_steering(), steering, 1e-5) << stick;
  }
  // The last good value was 3, so steering must stay at 1.
  in.set_pad_axis(PadAxis::LeftX, std::nanf(""));
  EXPECT_NEAR(in.pad_steering(), 1, 1e-5) << "a bad value is ignored";
}

TEST_F(Pad, UnpluggingLetsGoOfEverything) {
  in.set_pad_button(PadButton::B, true);
  in.set_pad_axis(PadAxis::RightTrigger, 1);
  in.set_pad_axis(PadAxis::LeftX, -1);
  in.release_pad();
  EXPECT_FALSE(in.key(Key::Down));
  EXPECT_FALSE(in.key(Key::Up));
  EXPECT_EQ(in.pad_steering(), 0);
}

}  // namespace
