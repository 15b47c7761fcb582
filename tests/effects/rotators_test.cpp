/*
 * Checks the rotating components, the choice of a fail message and the drag threshold's adaptation
 * to screen density. Each test builds its objects in a test world, advances frames or wakes a
 * component, and reads the result from the transform, the active flags, the event system or the
 * log. Objects whose start-up depends on their fields are created inactive, filled in and only
 * then switched on.
 */
#include "effects/rotators.h"

#include <string>

#include "engine/core/platform.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

using Rotators = testing_support::WorldTest;

TEST_F(Rotators, RotateAddsOneHundredDegreesASecondAtAnyFrameRate) {
  for (int fps : {30, 144}) {
    SCOPED_TRACE(fps);
    restart_world();
    SceneObject& o = world().create_object("Spinner");
    o.transform().set_euler_angles(Vec3(0, 90, 0));
    o.add_component<Rotate>();
    // As many frames as the rate make one second, so 90 degrees plus 100 gives 190 at both rates.
    // A step that ignored the frame time would differ between 30 and 144.
    frames(fps, 1.0 / fps);
    EXPECT_NEAR(o.transform().euler_angles().y, 190, 0.01);
  }
}

TEST_F(Rotators, RotatorTurnsAboutItsOwnAxes) {
  SceneObject& o = world().create_object("Rotator");
  o.transform().set_euler_angles(Vec3(90, 0, 0));  // its own y axis now points along world -z
  auto& r = o.add_component<Rotator>();
  r.dir = Vec3(0, 1, 0);
  r.speed = 45;
  frames(60);
  // Multiplying the turn on the right applies it in the object's own axes; on the left it would
  // turn about the world's y axis. One second at speed 45 gives the 45 degrees.
  Quat expected = euler_to_quat(Vec3(90, 0, 0)) * euler_to_quat(Vec3(0, 45, 0));
  // A quaternion and its negative describe the same rotation, so only the size of the dot product
  // counts.
  EXPECT_NEAR(std::abs(glm::dot(o.transform().rotation(), expected)), 1, 1e-4);
}

// ---- fail messages ---------------------------------------------------------------------------

TEST_F(Rotators, FailPanelShowsTheMessageOfTheRecordedReason) {
  SceneObject& panel = world().create_object("FailPanel", nullptr, false);
  auto& chooser = panel.add_component<texts>();
  SceneObject* messages[3];
  for (int i = 0; i < 3; ++i) {
    messages[i] = &world().create_object("Reason" + std::to_string(i), &panel, false);
    chooser.txt.emplace_back(messages[i]);
  }
  // The reason is an index into the list and must be set before the panel is switched on, since
  // that is when the message is chosen.
  GlobalConstant::failReason = 2;
  panel.set_active(true);
  EXPECT_TRUE(messages[2]->active_self());
  EXPECT_FALSE(messages[0]->active_self());
  EXPECT_FALSE(messages[1]->active_self());
}

// ---- drag threshold --------------------------------------------------------------------------

class DragThreshold : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // The density is shared beyond the fixture, so the value found here is put back in TearDown.
    saved_dpi_ = screen_dpi();
    events = &world().create_object("EventSystem").add_component<EventSystem>();
  }
  void TearDown() override {
    set_screen_dpi(saved_dpi_);
    WorldTest::TearDown();
  }
  /// An adjustment set up before it wakes, as a scene would.
  uiSCrollerAdjustment& adjustment(bool with_events, bool run_on_create) {
    SceneObject& o = world().create_object("Scroller", nullptr, false);
    auto& a = o.add_component<uiSCrollerAdjustment>();
    if (with_events) a.eventSystem = events;
    a.runOnCreate = run_on_create;
    o.set_active(true);
    return a;
  }
  EventSystem* events = nullptr;

 private:
  float saved_dpi_ = 0;
};

TEST_F(DragThreshold, ScalesTheReferenceDragByDensityRoundingHalvesToEven) {
  auto& a = adjustment(true, false);
  // The rows follow 0.08 pixels per dpi: 320 gives 25.6 and so 26. The last two land exactly on
  // halves, where 2.5 goes down to 2 and 3.5 goes up to 4, both to the even neighbour.
  const struct {
    float dpi;
    int threshold;
  } cases[] = {{320, 26}, {150, 12}, {125, 10}, {0, 0}, {31.25f, 2}, {43.75f, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    // A value no row expects, so a call that changes nothing cannot pass on the result of the row
    // before.
    events->pixel_drag_threshold = -1;
    a.UpdatePixelDrag(c.dpi);
    EXPECT_EQ(events->pixel_drag_threshold, c.threshold);
  }
}

TEST_F(DragThreshold, AdaptsToTheReportedDensityWhenCreated) {
  set_screen_dpi(320);
  adjustment(true, true);
  EXPECT_EQ(events->pixel_drag_threshold, 26);
}

TEST_F(DragThreshold, WithoutAnEventSystemOnlyWarns) {
  set_screen_dpi(320);
  adjustment(false, true);
  // The threshold keeps its initial 10; at 320 dpi an assigned event system would have received
  // 26.
  EXPECT_EQ(events->pixel_drag_threshold, 10);
  ASSERT_FALSE(log_lines().empty());
  EXPECT_EQ(log_lines().back(),
            "Trying to set pixel drag for adapting to screen dpi, but there is no event system assigned to the script");
}

}  // namespace
