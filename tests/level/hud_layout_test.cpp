#include <algorithm>
#include <string>
#include <vector>

#include "engine/ui/layout.h"
#include "level/level_controller.h"
#include "level_fixture.h"

using namespace engine;

namespace {

// Screens the interface is laid out on: the reference size, wider and narrower landscape, 4:3,
// and portrait.
const Vec2 kScreens[] = {Vec2(1280, 720), Vec2(1920, 1080), Vec2(2400, 720), Vec2(1024, 768), Vec2(720, 1280)};

class HudLayout : public testing_support::GameplayTest {
 protected:
  void SetUp() override {
    GameplayTest::SetUp();
    load_level(0);
    run_for(7.5);  // the intro has handed over: the driving controls are up
  }
  /// The on-screen box of an element that is shown.
  bool box(const char* name, const Vec2& screen, Vec2& lo, Vec2& hi) {
    SceneObject* o = std::string(name) == "Tutorial" ? gm->toturialPanel.get() : world().find(name);
    UiElement e;
    if (!o || !layout.find(world(), screen, *o, e)) return false;
    lo = Vec2(1e9f), hi = Vec2(-1e9f);
    for (Vec2 at : {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}) {
      lo = glm::min(lo, e.screen_point(at));
      hi = glm::max(hi, e.screen_point(at));
    }
    return true;
  }
  InterfaceLayout layout;
};

// The corner elements stay in their corners of every screen: counters, pause and reset at the top
// left, the cash at the top right, the steering wheel at the bottom left, the pedals at the bottom
// right; the minimap keeps to the left edge.
TEST_F(HudLayout, CornerElementsKeepTheirCornersAtAnyAspect) {
  struct Case {
    const char* name;
    bool right;
    int row;  // 0 top third, 1 middle, 2 bottom third
  };
  const Case cases[] = {{"HitsText", false, 0}, {"PauseButton", false, 0}, {"ResetButton", false, 0},
                        {"CashReward", true, 0}, {"SteeringWheel", false, 2}, {"Throttle", true, 2},
                        {"Brake", true, 2},      {"MiniMap", false, 1}};
  for (Vec2 screen : kScreens) {
    for (const Case& c : cases) {
      Vec2 lo, hi;
      ASSERT_TRUE(box(c.name, screen, lo, hi)) << c.name << " is laid out";
      Vec2 centre = (lo + hi) * 0.5f;
      std::string where = std::string(c.name) + " on " + std::to_string(int(screen.x)) + "x" + std::to_string(int(screen.y));
      EXPECT_EQ(centre.x > screen.x * 0.5f, c.right) << where;
      EXPECT_EQ(std::min(2, static_cast<int>(centre.y / (screen.y / 3))), c.row) << where;
      EXPECT_GE(lo.x, -0.5f) << where << " stays on screen";
      EXPECT_LE(hi.x, screen.x + 0.5f) << where << " stays on screen";
    }
  }
}

// No two elements of the driving screen cover each other, on any screen: the minimap, counters,
// buttons, pedals, speedometer, guide arrow, and the first level's tutorial over the play area.
TEST_F(HudLayout, DrivingScreenElementsNeverOverlap) {
  gm->toturialPanel->set_active(true);
  frames(3);  // the tutorial's first page shows
  const char* const names[] = {"HitsText",  "CashReward", "PauseButton", "ResetButton", "MiniMap", "SteeringWheel",
                               "Throttle",  "Brake",      "HandBrake",   "Engine",      "Camera",  "Lights",
                               "Rewind",    "Speedometer", "GuideArrow", "Tutorial"};
  for (Vec2 screen : kScreens) {
    std::vector<std::pair<const char*, std::pair<Vec2, Vec2>>> shown;
    for (const char* name : names) {
      Vec2 lo, hi;
      ASSERT_TRUE(box(name, screen, lo, hi)) << name << " is shown";
      shown.push_back({name, {lo, hi}});
    }
    for (std::size_t i = 0; i < shown.size(); ++i)
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        auto [alo, ahi] = shown[i].second;
        auto [blo, bhi] = shown[j].second;
        bool overlap = alo.x < bhi.x - 0.5f && blo.x < ahi.x - 0.5f && alo.y < bhi.y - 0.5f && blo.y < ahi.y - 0.5f;
        EXPECT_FALSE(overlap) << shown[i].first << " and " << shown[j].first << " overlap on " << screen.x << "x"
                              << screen.y;
      }
  }
}

}  // namespace
