/*
 * Runs the tween effect components and the UIFade overlay in fixed frame steps and compares
 * position, scale, alpha and rotation with values worked out by hand. EffectTest builds a panel
 * that is switched off, so each test adds the effect, sets its fields and only then activates the
 * panel, which is when the effect takes its start value and begins. Frames then advance the clock,
 * and the tests read the result from the panel or its RectTransform. UIFade is steered by static
 * flags, which outlive an object, so its fixture sets them before the overlay wakes.
 */
#include "effects/tweens.h"

#include <cmath>
#include <memory>

#include "engine/core/registry.h"
#include "support/harness.h"

using namespace engine;

namespace {

constexpr double kStep = 1.0 / 64;  // exact in binary, so tween clocks land on whole fractions

/// A world with a tween service and an interface element that is created switched off, so that its
/// effect can be set up before it wakes.
class EffectTest : public testing_support::WorldTest {
 protected:
  // The panel hangs below root so that an effect on the panel can be told to switch off another
  // object, its parent. The RectTransform is added here, before any effect, so that it is already
  // in place when the effect wakes.
  void SetUp() override {
    WorldTest::SetUp();
    tweens = world().subsystem<Tweens>();
    root = &world().create_object("Popup");
    panel = &world().create_object("Panel", root, false);
    element = &panel->add_component<RectTransform>();
  }
  // Advances n frames of 1/64 s: step(32) is 0.5 s and step(64) is one second.
  void step(int n) { frames(n, kStep); }
  Vec2 anchored() const { return element->anchored_position; }

  Tweens* tweens = nullptr;  // the harness's
  SceneObject* root = nullptr;
  SceneObject* panel = nullptr;
  RectTransform* element = nullptr;
};

using SimpleMoveTest = EffectTest;
using SimpleMove2Test = EffectTest;
using SimpleScaleTest = EffectTest;
using SimpleFadeTest = EffectTest;
using SimpleRotateTest = EffectTest;

// `time` serves as both the wait and the length of the slide, so with 0.5 the element arrives at 1
// s. After 48 steps the clock is at 0.75 s, which is (0.75 - 0.5) / 0.5 = half of the linear
// slide, hence (100, 50). The z of 7 has no counterpart in the two-dimensional anchored position.
TEST_F(SimpleMoveTest, WaitsItsTimeThenArrivesAfterTwice) {
  auto& move = panel->add_component<SimpleMove>();
  move.finalPosition = Vec3(200, 100, 7);
  move.time = 0.5f;
  move.easeType = EaseType::Linear;
  panel->set_active(true);
  // The test never assigns Panel; activation has to find the element on the object itself.
  EXPECT_EQ(move.Panel.get(), element);
  step(32);  // 0.5 s: still waiting
  EXPECT_EQ(anchored(), Vec2(0));
  step(16);  // 0.75 s: half way
  EXPECT_EQ(anchored(), Vec2(100, 50));
  step(16);  // 1 s: there
  EXPECT_EQ(anchored(), Vec2(200, 100));
  EXPECT_EQ(tweens->running(), 0u);
}

TEST_F(SimpleMoveTest, SwitchingOffStopsTheSlideAndPutsTheElementBackAtItsAuthoredPlace) {
  element->anchored_position = Vec2(40, -30);
  // The local position differs from the anchored one on purpose: a startPosition read from the
  // transform would come out as (5, 5, 0) and fail the check below.
  panel->transform().set_local_position(Vec3(5, 5, 0));  // interface elements draw from the anchored position
  auto& move = panel->add_component<SimpleMove>();
  move.finalPosition = Vec3(200, 0, 0);
  move.time = 0.5f;
  panel->set_active(true);
  EXPECT_EQ(move.startPosition, Vec3(40, -30, 0));
  step(48);  // in mid-move
  ASSERT_GT(anchored().x, 40);
  panel->set_active(false);
  EXPECT_EQ(anchored(), Vec2(40, -30));
  // One more second is longer than what was left of the slide, so a tween that survived the
  // switch-off would have shown itself by now.
  step(64);
  EXPECT_EQ(anchored(), Vec2(40, -30)) << "the slide that was running does not carry the hidden element off";
  panel->set_active(true);
  step(64);
  EXPECT_EQ(anchored(), Vec2(200, 0)) << "shown again, it slides in again from its authored place";
}

// Without a RectTransform the start is taken from the world position. No frame runs between the
// two activations, so only the explicit set_position moves the object, and switching it off must
// undo that move.
TEST_F(SimpleMoveTest, AnObjectWithoutInterfaceElementGoesBackToItsWorldPositionFromCreation) {
  SceneObject& thing = world().create_object("Thing", nullptr, false);
  thing.transform().set_position(Vec3(105, 5, 0));
  auto& move = thing.add_component<SimpleMove>();
  thing.set_active(true);
  EXPECT_EQ(move.startPosition, Vec3(105, 5, 0));
  thing.transform().set_position(Vec3(0, 40, 0));
  thing.set_active(false);
  EXPECT_NEAR(glm::length(thing.transform().position() - Vec3(105, 5, 0)), 0, 1e-4);
}

// The way in uses easeType and the way back easeTypereverse. With a linear return, 16 of its 32
// steps lie half way between (300, 0) and (0, -50), which is (150, -25). The main object goes off
// on the step that completes the 0.5 s, not on the 31st.
TEST_F(SimpleMove2Test, SlidesInThenBackToItsAuthoredPlaceAndSwitchesItsMainObjectOffAfterTime) {
  element->anchored_position = Vec2(0, -50);
  panel->transform().set_local_position(Vec3(7, 7, 0));  // not what the element is drawn from
  auto& move = panel->add_component<SimpleMove2>();
  move.finalPosition = Vec3(300, 0, 0);
  move.time = 0.5f;
  move.easeType = EaseType::QuadOut;
  move.easeTypereverse = EaseType::Linear;
  move.mainObject = root;
  panel->set_active(true);
  EXPECT_EQ(move.startPosition, Vec3(0, -50, 0));
  step(16);
  EXPECT_FLOAT_EQ(anchored().x, 300 * ease(EaseType::QuadOut, 0.5f)) << "no delay on the way in";
  step(16);
  EXPECT_EQ(anchored(), Vec2(300, 0));

  // The way back, as a button calls it.
  const ComponentType* type = Registry::instance().find("SimpleMove2");
  // The operations are looked up by name, so the test also fails if one is no longer registered
  // under the name a button would use. DisableObject is only checked for being there.
  ASSERT_NE(type, nullptr);
  ASSERT_NE(type->operation("DisableObject"), nullptr);
  call_operation(move, *type->operation("GoBackToInitialPoint"), {});
  step(16);
  EXPECT_EQ(anchored(), Vec2(150, -25));
  EXPECT_TRUE(root->active_self());
  step(15);
  EXPECT_TRUE(root->active_self()) << "not before `time` has passed";
  step(1);
  EXPECT_FALSE(root->active_self());
  EXPECT_EQ(anchored(), Vec2(0, -50));
}

// A looping scale grows for 0.5 s and shrinks for 0.5 s, so a round takes 1 s. The checks fall at
// 0.5 s (2), at 1 s (back to 1) and at 208 steps = 3.25 s, a quarter second into the fourth round
// and so half way up at 1.5. Without the loop it stays at 2.
TEST_F(SimpleScaleTest, GrowsOnceOrBackAndForthByIsLoop) {
  struct Case {
    bool loop;
    float after_one_second, after_three_and_a_quarter;
  } cases[] = {{false, 2, 2}, {true, 1, 1.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    // Each pass starts from the same state: panel off, scale 1 and no tween left over from the
    // looping case.
    panel->set_active(false);
    panel->transform().set_local_scale(Vec3(1));
    tweens->cancel_all();
    auto& scale = panel->add_component<SimpleScale>();
    scale.finalSize = Vec3(2);
    scale.time = 0.5f;
    scale.isLoop = c.loop;
    panel->set_active(true);
    step(32);
    EXPECT_EQ(panel->transform().local_scale(), Vec3(2));
    step(32);
    EXPECT_EQ(panel->transform().local_scale(), Vec3(c.after_one_second));
    step(144);
    EXPECT_EQ(panel->transform().local_scale(), Vec3(c.after_three_and_a_quarter));
    EXPECT_EQ(tweens->running(), c.loop ? 1u : 0u);
    // The component has to go before the next pass adds another to the same panel, or two effects
    // would drive one scale.
    world().destroy(scale);
    step(1);
  }
}

// Two seconds are 128 steps, so the first step gives 1/128 and 64 steps give 0.5. The alpha of 1
// set before activation makes a fade that begins at the current value visible at once.
TEST_F(SimpleFadeTest, FadesFromItsStartValueOverTwoSecondsByDefault) {
  auto& group = panel->add_component<CanvasGroup>();
  auto& fade = panel->add_component<SimpleFade>();
  EXPECT_EQ(fade.alphaSizeFrom, 0);
  EXPECT_EQ(fade.alphaSizeTo, 1);
  EXPECT_EQ(fade.time, 2);
  group.alpha = 1;
  panel->set_active(true);
  step(1);
  EXPECT_FLOAT_EQ(group.alpha, 1.0f / 128) << "starts from alphaSizeFrom, not from where it stood";
  step(63);
  EXPECT_FLOAT_EQ(group.alpha, 0.5f);
  step(64);
  EXPECT_FLOAT_EQ(group.alpha, 1);
}

// One swing out and back takes 4 s, and the way back runs the same curve in reverse: at t = 3 the
// leg is 3 and p is (4 - 3) / 2 = 0.5, as at t = 1.
TEST_F(SimpleRotateTest, DefaultsSwingAFullTurnInTwoSecondsWithElasticOutAndBackForEver) {
  panel->transform().set_position(Vec3(2, 0, 3));
  auto& rotate = panel->add_component<SimpleRotate>();
  EXPECT_EQ(rotate.time, 2);
  EXPECT_EQ(rotate.angle, 360);
  EXPECT_EQ(rotate.easeType, EaseType::ElasticOut);
  panel->set_active(true);
  int done = 0;
  for (int frame = 1; frame <= 64 * 20; ++frame) {
    step(1);
    // Since 13 shares no factor with the 256 frames of a round, the samples fall on different
    // phases from round to round.
    if (frame % 13 != 0) continue;
    double t = frame * kStep;
    double leg = std::fmod(t, 4.0);
    float p = static_cast<float>(leg < 2 ? leg / 2 : (4 - leg) / 2);
    float degrees = 360 * ease(EaseType::ElasticOut, p);
    Quat expected = glm::angleAxis(glm::radians(degrees), Vec3(0, 1, 0));
    // A quaternion and its negative are the same rotation, so the absolute dot product is compared
    // with 1.
    ASSERT_NEAR(std::abs(glm::dot(panel->transform().rotation(), expected)), 1, 1e-4) << "at " << t << " s";
    ++done;
  }
  // The 1280 frames hold 98 multiples of 13; the bound proves that the comparison really ran.
  EXPECT_GT(done, 90);
  EXPECT_NEAR(glm::length(panel->transform().position() - Vec3(2, 0, 3)), 0, 1e-4);
  EXPECT_EQ(tweens->running(), 1u);
}

class UIFadeTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // The flags are static and keep their values from one test to the next, so they are set before
    // activation.
    UIFade::fadeIn = true;  // left over from another scene
    UIFade::fadeOut = false;
    overlay = &world().create_object("Fader", nullptr, false);
    group = &overlay->add_component<CanvasGroup>();
    fader = &overlay->add_component<UIFade>();
    overlay->set_active(true);
  }
  SceneObject* overlay = nullptr;
  CanvasGroup* group = nullptr;
  UIFade* fader = nullptr;
};

// Alpha falls by 1.5 a second, or 0.025 a frame at 60 frames a second. The first frame flips the
// flags and already counts: after 1 + 19 frames alpha is 0.5, after 39 it is 0.025, and the 40th
// brings it to 0.
TEST_F(UIFadeTest, ClearsFromOpaqueInTwoThirdsOfASecondAndStandsStillAtTimeScaleZero) {
  group->alpha = 1;
  frames(1, 1.0 / 60);
  EXPECT_FALSE(UIFade::fadeIn);
  EXPECT_TRUE(UIFade::fadeOut);
  EXPECT_EQ(fader->Canvas_Group.get(), group);
  frames(19, 1.0 / 60);
  EXPECT_NEAR(group->alpha, 0.5f, 1e-5);
  world().set_time_scale(0);
  frames(100, 1.0 / 60);
  EXPECT_NEAR(group->alpha, 0.5f, 1e-5);
  world().set_time_scale(1);
  frames(19, 1.0 / 60);
  EXPECT_GT(group->alpha, 0.01f);
  frames(1, 1.0 / 60);
  EXPECT_NEAR(group->alpha, 0, 1e-5);
  frames(10, 1.0 / 60);
  EXPECT_EQ(group->alpha, 0) << "kept within 0 and 1";
}

TEST_F(UIFadeTest, FlagsRaiseCancelOrHold) {
  // Uses up the first frame, in which the fader sets the flags itself, so that it does not
  // overwrite those of the first case.
  frames(1, 1.0 / 60);
  // Twenty frames change alpha by 0.5: 0 rises to 0.5, and 0.8 stops at 1 instead of 1.3. Both
  // flags together cancel out. Starting that case at 1 also rules out raising, clamping and then
  // lowering, which would leave 0.975.
  struct Case {
    bool in, out;
    float from, after_a_third;
  } cases[] = {{true, false, 0, 0.5f}, {true, false, 0.8f, 1}, {true, true, 1, 1}, {true, true, 0.3f, 0.3f},
               {false, false, 0.3f, 0.3f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << c.out << " from " << c.from);
    UIFade::fadeIn = c.in;
    UIFade::fadeOut = c.out;
    group->alpha = c.from;
    frames(20, 1.0 / 60);
    EXPECT_NEAR(group->alpha, c.after_a_third, 1e-5);
  }
}

}  // namespace
