#include <string>
#include <vector>

#include "engine/ui/layout.h"
#include "level/level_controller.h"
#include "support/harness.h"

using namespace engine;

namespace {

class HudLayout : public testing_support::WorldTest {};

// In the shipped bus level the corner elements stay in their corners of a wide and of a tall
// (portrait) screen: counters, pause and reset at the top left, the cash at the top right, the
// minimap at the bottom right.
TEST_F(HudLayout, CornerElementsKeepTheirCornersAtAnyAspect) {
  world().scenes().set_build_hook([](const std::string&, const std::vector<SceneObject*>& roots) {
    GameManager::force_test_mode(roots, 0, 0);
  });
  ASSERT_TRUE(world().scenes().load_now("gameplay")) << world().scenes().last_error();
  run_for(1);
  struct Case {
    const char* name;
    bool right, top;
  };
  const Case cases[] = {{"HitsText", false, true}, {"PauseButton", false, true}, {"ResetButton", false, true},
                        {"CashReward", true, true}, {"MiniMap", true, false}};
  InterfaceLayout layout;
  for (Vec2 screen : {Vec2(1280, 720), Vec2(720, 1280), Vec2(2400, 720)}) {
    for (const Case& c : cases) {
      SceneObject* o = world().find(c.name);
      ASSERT_NE(o, nullptr) << c.name;
      UiElement e;
      ASSERT_TRUE(layout.find(world(), screen, *o, e)) << c.name << " is laid out";
      Vec2 centre = e.screen_point(Vec2(0.5f));
      EXPECT_EQ(centre.x > screen.x * 0.5f, c.right) << c.name << " on " << screen.x << "x" << screen.y;
      EXPECT_EQ(centre.y < screen.y / 3, c.top) << c.name << " on " << screen.x << "x" << screen.y;
      EXPECT_EQ(centre.y > screen.y * 2 / 3, !c.top) << c.name << " on " << screen.x << "x" << screen.y;
    }
  }
}

}  // namespace
