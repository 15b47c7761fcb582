/*
 * Checks the easing curves as plain functions first, then runs tweens in a test world and reads
 * their targets back. The fixture fetches the world's tween service and creates one UI element; a
 * test starts a tween, may chain options on the returned handle, steps the clock and compares.
 * Steps of 1/64 second make sixteen steps a quarter second, so expected values follow from simple
 * fractions. Two small components help: one counts calls made by name, the other records the
 * frames in which a fade and an invoke finish.
 */
#include "engine/tween/tween.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/ui/ui.h"
#include "support/harness.h"

using namespace engine;

namespace {

constexpr double kStep = 1.0 / 64;  // exact in binary, so tween clocks land on whole fractions
constexpr float kPi = std::numbers::pi_v<float>;

// ---- curves -------------------------------------------------------------------------------

TEST(TweenEase, StandardCurvesRunFromZeroToOne) {
  // The loop relies on the enum's order: Shake and Punch end at 0 rather than 1, so they must come
  // after Spring or the check at progress 1 fails.
  for (int i = 0; i <= static_cast<int>(EaseType::Spring); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(ease(static_cast<EaseType>(i), 0), 0);
    EXPECT_FLOAT_EQ(ease(static_cast<EaseType>(i), 1), 1);
    EXPECT_FLOAT_EQ(ease(static_cast<EaseType>(i), 2), 1) << "progress is clamped";
  }
}

TEST(TweenEase, MidpointsFollowThePennerFormulas) {
  // Enters only the BackIn row, where 0.25 * ((s + 1) * 0.5 - s) gives about -0.088: the curve
  // first moves away from its target.
  const float s = 1.70158f;
  struct Case {
    EaseType type;
    float t;
    float expected;
  } cases[] = {
      {EaseType::Linear, 0.3f, 0.3f},
      {EaseType::QuadIn, 0.3f, 0.09f},
      {EaseType::QuadOut, 0.3f, -0.3f * (0.3f - 2)},
      {EaseType::CubicInOut, 0.25f, 4 * 0.25f * 0.25f * 0.25f},
      {EaseType::QuartIn, 0.5f, 0.0625f},
      {EaseType::QuintOut, 0.2f, 1 - 0.32768f},
      {EaseType::SineOut, 0.5f, std::sin(kPi / 4)},
      {EaseType::SineInOut, 0.25f, -0.5f * (std::cos(kPi * 0.25f) - 1)},
      {EaseType::ExpoIn, 0.5f, std::pow(2.0f, -5.0f)},
      {EaseType::ExpoOut, 0.5f, 1 - std::pow(2.0f, -5.0f)},
      {EaseType::CircOut, 0.5f, std::sqrt(0.75f)},
      {EaseType::BounceOut, 0.5f, 7.5625f * (0.5f - 1.5f / 2.75f) * (0.5f - 1.5f / 2.75f) + 0.75f},
      {EaseType::BounceIn, 0.5f, 1 - (7.5625f * (0.5f - 1.5f / 2.75f) * (0.5f - 1.5f / 2.75f) + 0.75f)},
      {EaseType::BackIn, 0.5f, 0.25f * ((s + 1) * 0.5f - s)},
      {EaseType::ElasticOut, 0.5f, std::pow(2.0f, -5.0f) * std::sin((0.5f - 0.075f) * 2 * kPi / 0.3f) + 1},
  };
  // BounceOut at 0.5 is 0.015625 + 0.75 = 0.765625, and BounceIn is its mirror, 0.234375.
  // ElasticOut multiplies 2^-5 by a sine of 0.5 and so stands at 1.015625, just past the target.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_NEAR(ease(c.type, c.t), c.expected, 1e-5);
  }
}

TEST(TweenEase, SpringOvershootsAndSettles) {
  for (float t : {0.1f, 0.35f, 0.5f, 0.8f}) {
    // At t = 0.5 the sine is about 0.72 and the power about 0.218, so the sum is 0.157 + 0.5 =
    // 0.657; the last factor, 1.6, lifts it to about 1.05, the overshoot checked below.
    float expected = (std::sin(t * kPi * (0.2f + 2.5f * t * t * t)) * std::pow(1 - t, 2.2f) + t) * (1 + 1.2f * (1 - t));
    EXPECT_NEAR(ease_spring(t), expected, 1e-5) << t;
    EXPECT_FLOAT_EQ(ease(EaseType::Spring, t), ease_spring(t));
  }
  EXPECT_GT(ease_spring(0.5f), 1) << "it overshoots";
}

// The shake samples fit a period of 1/4, so 0.5 falls on a zero crossing. The punch samples fit a
// period of 0.3, with the crest a quarter period in at 0.075 and the trough at 0.225.
TEST(TweenEase, ShakeAndPunchSwingAboutTheStart) {
  EXPECT_NEAR(ease_shake(1.0f / 16), 15.0f / 16, 1e-5);   // first crest: (1 - t)·sin(π/2)
  EXPECT_NEAR(ease_shake(3.0f / 16), -13.0f / 16, 1e-5);  // first trough
  EXPECT_NEAR(ease_shake(0.5f), 0, 1e-5);
  EXPECT_NEAR(ease_punch(0.075f), std::pow(2.0f, -0.75f), 1e-5);  // first crest: 2^(-10t)·sin(π/2)
  EXPECT_NEAR(ease_punch(0.225f), -std::pow(2.0f, -2.25f), 1e-5);
  for (EaseType type : {EaseType::Shake, EaseType::Punch}) {
    EXPECT_FLOAT_EQ(ease(type, 0), 0);
    EXPECT_FLOAT_EQ(ease(type, 1), 0) << "it ends where it began";
  }
}

// ---- the service --------------------------------------------------------------------------

/// Counts calls of its registered operation.
class TweenProbe : public Component {
 public:
  int pings = 0;
  void Ping() { ++pings; }
};

}  // namespace

// The string is the name that on_complete(probe, "Ping") asks for; "Pong" stays unregistered so
// that a test can ask for an unknown operation.
STOPLINE_COMPONENT(TweenProbe) { t.operation<&TweenProbe::Ping>("Ping"); }

namespace {

class TweenTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    tweens = world().subsystem<Tweens>();
    element = &world().create_object("Element").add_component<RectTransform>();
  }
  // Advances n frames of 1/64 second: step(32) is half a second, step(64) a whole one.
  void step(int n) { frames(n, kStep); }

  Tweens* tweens = nullptr;  // the harness's
  RectTransform* element = nullptr;
};

TEST_F(TweenTest, MovesAlongItsCurveAndCompletesOnce) {
  int done = 0;
  // QuadIn squares the progress, so half the time covers a quarter of the way: 100 * 0.25 = 25 and
  // 50 * 0.25 = 12.5.
  move_anchored(*element, Vec2(100, 50), 1).ease(EaseType::QuadIn).on_complete([&] { ++done; });
  step(32);
  EXPECT_FLOAT_EQ(element->anchored_position.x, 25);
  EXPECT_FLOAT_EQ(element->anchored_position.y, 12.5f);
  step(32);
  EXPECT_EQ(element->anchored_position, Vec2(100, 50));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(tweens->running(), 0u);
  step(10);
  EXPECT_EQ(done, 1);
}

TEST_F(TweenTest, DelayWaitsThenStartsFromWhereTheElementStands) {
  move_anchored(*element, Vec2(100, 0), 1).delay(0.5f);
  step(16);
  EXPECT_EQ(element->anchored_position, Vec2(0));
  element->anchored_position = Vec2(50, 0);  // moved by someone else while the tween waits
  // The first 16 steps use up the delay and the next 32 are half the run, so from 50 to 100 the
  // element is at 75. A start value taken at creation would give 50 instead.
  step(16 + 32);
  EXPECT_FLOAT_EQ(element->anchored_position.x, 75);
  step(32);
  EXPECT_FLOAT_EQ(element->anchored_position.x, 100);
}

TEST_F(TweenTest, PingPongGoesBackAndForthForEver) {
  SceneObject& o = element->object();
  int done = 0;
  scale_to(o, Vec3(3), 1).ping_pong().on_complete([&] { ++done; });
  // Frame counts add up from sample to sample. A round trip is 128 frames, so the last entry is
  // four round trips, back at scale 1, plus a quarter of a leg: 1 + 2 * 0.25 = 1.5.
  struct Sample {
    int frames;
    float scale;
  } samples[] = {{32, 2}, {32, 3}, {32, 2}, {32, 1}, {64 * 8 + 16, 1.5f}};
  for (const Sample& s : samples) {
    step(s.frames);
    EXPECT_NEAR(o.transform().local_scale().x, s.scale, 1e-5) << "after " << world().time() << " s";
  }
  EXPECT_EQ(tweens->running(), 1u);
  EXPECT_EQ(done, 0);
}

TEST_F(TweenTest, TimeScaleZeroFreezesTweens) {
  auto& group = element->object().add_component<CanvasGroup>();
  fade_alpha(group, 0, 1, 1);
  step(16);
  EXPECT_FLOAT_EQ(group.alpha, 0.25f);
  world().set_time_scale(0);
  // These frames would outlast the one-second fade if they counted.
  step(200);
  EXPECT_FLOAT_EQ(group.alpha, 0.25f);
  world().set_time_scale(1);
  step(16);
  EXPECT_FLOAT_EQ(group.alpha, 0.5f);
}

TEST_F(TweenTest, DestroyedTargetEndsItsTweenWithoutCompletion) {
  int done = 0;
  move_anchored(*element, Vec2(100, 0), 1).on_complete([&] { ++done; });
  step(8);
  world().destroy(element->object());
  // Runs well past the tween's one second, so a late completion would show up in done.
  step(100);
  EXPECT_EQ(tweens->running(), 0u);
  EXPECT_EQ(done, 0);
}

TEST_F(TweenTest, RotatesAboutTheWorldAxisThroughItsPosition) {
  SceneObject& o = element->object();
  o.transform().set_position(Vec3(3, 1, 0));
  Quat start = euler_to_quat(Vec3(0, 0, 30));
  o.transform().set_rotation(start);
  rotate_around(o, Vec3(0, 1, 0), 90, 1);
  step(32);
  // Multiplying on the left turns about the world's axis; on the right it would turn about the
  // object's own.
  Quat expected = glm::angleAxis(glm::radians(45.0f), Vec3(0, 1, 0)) * start;
  // A quaternion and its negative are the same rotation, hence the absolute value.
  EXPECT_NEAR(std::abs(glm::dot(o.transform().rotation(), expected)), 1, 1e-5);
  EXPECT_NEAR(glm::length(o.transform().position() - Vec3(3, 1, 0)), 0, 1e-5);
  o.transform().rotate(Vec3(1, 0, 0), 10);  // another turn in between adds up with the tween's
  step(32);
  // Read from right to left: start, 45 degrees, the 10 from outside, the remaining 45. A tween
  // that set the rotation from a stored start would lose the 10 degrees.
  expected = glm::angleAxis(glm::radians(45.0f), Vec3(0, 1, 0)) * glm::angleAxis(glm::radians(10.0f), Vec3(1, 0, 0)) *
             glm::angleAxis(glm::radians(45.0f), Vec3(0, 1, 0)) * start;
  EXPECT_NEAR(std::abs(glm::dot(o.transform().rotation(), expected)), 1, 1e-5);
}

TEST_F(TweenTest, CompletionCallsARegisteredOperationByName) {
  auto& probe = world().create_object("Probe").add_component<TweenProbe>();
  move_anchored(*element, Vec2(1, 0), 0.25f).on_complete(probe, "Ping");
  step(16);
  EXPECT_EQ(probe.pings, 1);

  move_anchored(*element, Vec2(2, 0), 0.25f).on_complete(probe, "Pong");
  // Checked before any step, so the name has to be looked up when the completion is attached, not
  // when the tween ends.
  EXPECT_EQ(errors().size(), 1u) << "an unknown operation is named in an error";
  step(16);
  EXPECT_EQ(probe.pings, 1);

  move_anchored(*element, Vec2(3, 0), 0.25f).on_complete(probe, "Ping");
  world().destroy(probe.object());
  step(16);  // the tween still completes; the gone component is not called
  EXPECT_FLOAT_EQ(element->anchored_position.x, 3);
}

/// Starts a half-second fade and a half-second invoke from its first update.
class TweenStarter : public Component {
 public:
  CanvasGroup* group = nullptr;
  // -1 means late_update has not run yet, since the fade's values stay within 0 to 1.
  float alpha_after_start = -1;
  std::uint64_t completed_frame = 0, invoked_frame = 0;
  void update() override {
    // The first frame's late_update sets alpha_after_start, so this guard keeps later frames from
    // starting a second fade.
    if (completed_frame || alpha_after_start >= 0) return;
    // Differs from the fade's start value, so reading 0 afterwards proves that the start was
    // written.
    group->alpha = 1;
    fade_alpha(*group, 0, 1, 0.5f).on_complete([this] { completed_frame = world().frame_count(); });
    invoke("Mark", 0.5);
  }
  void late_update() override {
    if (alpha_after_start < 0) alpha_after_start = group->alpha;
  }
  void Mark() { invoked_frame = world().frame_count(); }
};

}  // namespace

STOPLINE_COMPONENT(TweenStarter) { t.operation<&TweenStarter::Mark>("Mark"); }

namespace {

TEST_F(TweenTest, TweenStartedInAFrameKeepsTimeWithInvokes) {
  auto& starter = world().create_object("Starter").add_component<TweenStarter>();
  starter.group = &element->object().add_component<CanvasGroup>();
  step(40);
  EXPECT_FLOAT_EQ(starter.alpha_after_start, 0) << "the explicit start value is taken in the starting frame";
  // Without this check, two zeros would pass the comparison below although neither call had come.
  EXPECT_NE(starter.invoked_frame, 0u);
  EXPECT_EQ(starter.completed_frame, starter.invoked_frame);
}

TEST_F(TweenTest, StartingWithoutServiceWarnsAndDoesNothing) {
  world().remove_service(tweens);
  // Options must chain on an empty handle without effect, so callers need not test for the service
  // first.
  TweenHandle h = move_anchored(*element, Vec2(100, 0), 1).ease(EaseType::QuadIn).delay(1);
  EXPECT_FALSE(h);
  EXPECT_FALSE(h.running());
  ASSERT_FALSE(log_lines().empty());
  EXPECT_NE(log_lines().back().find("no tween service"), std::string::npos);
  frames(10);
  EXPECT_EQ(element->anchored_position, Vec2(0));
}

TEST_F(TweenTest, CancelEndsWhereItStands) {
  int done = 0;
  TweenHandle h = move_anchored(*element, Vec2(100, 0), 1).on_complete([&] { ++done; });
  step(32);
  h.cancel();
  step(64);
  EXPECT_FLOAT_EQ(element->anchored_position.x, 50);
  EXPECT_FALSE(h.running());
  EXPECT_EQ(done, 0);
}

}  // namespace
