// The minimap's picture of the shipped bus level: its roads, the vehicle and the next target.
#include <cmath>

#include "engine/ui/layout.h"
#include "engine/ui/ui.h"
#include "level/course_map.h"
#include "level/driving_guide.h"
#include "level_fixture.h"

using namespace engine;

namespace {

// Heading-up: whatever way the vehicle faces, a point ahead shows above it, a point to its right
// (as the guide arrow's bearing tells right) right of it, at `scale` units a metre.
TEST(CourseMapPoint, AheadIsUpAndRightIsRight) {
  struct Case {
    Vec2 at, forward, p;
  };
  const Case cases[] = {{{0, 0}, {0, 1}, {0, 50}},   {{0, 0}, {0, 1}, {10, 40}},  {{5, 5}, {1, 0}, {5, 30}},
                        {{5, 5}, {1, 0}, {45, 5}},   {{0, 0}, {-0.6f, 0.8f}, {-30, 10}}, {{2, -3}, {0, -1}, {-8, -40}}};
  const Vec2 vehicle_at(0, -20);
  for (const Case& c : cases) {
    Vec2 shown = CourseMap::map_point(c.p, c.at, c.forward, vehicle_at, 0.5f);
    Vec2 d = shown - vehicle_at;
    float bearing = DrivingGuide::bearing(Vec3(c.at.x, 0, c.at.y), Vec3(c.forward.x, 0, c.forward.y), Vec3(c.p.x, 0, c.p.y));
    EXPECT_NEAR(glm::length(d), 0.5f * glm::distance(c.p, c.at), 1e-3f);
    EXPECT_NEAR(glm::degrees(std::atan2(d.x, d.y)), bearing, 1e-2f) << c.p.x << "," << c.p.y;
  }
}

class CourseMapLevel : public testing_support::GameplayTest {
 protected:
  void SetUp() override {
    GameplayTest::SetUp();
    load_level(0);
    frames(2);
    map = gm->miniMap->get_component<CourseMap>();
    ASSERT_NE(map, nullptr);
  }
  bool shown(SceneObject& o, UiElement& e) { return layout.find(world(), kScreen, o, e); }
  static constexpr Vec2 kScreen = Vec2(1280, 720);
  CourseMap* map = nullptr;
  InterfaceLayout layout;
};

// At the start the vehicle's own ground point lies under its chevron and the roads of the level
// (every road piece of its street, end to end) are drawn through it, clipped to the box; the first
// stop's mark sits on the map where the stop is.
TEST_F(CourseMapLevel, RoadsVehicleAndStopAreWhereTheyAre) {
  UiLines* roads = map->roads.get();
  ASSERT_NE(roads, nullptr);
  std::vector<Vec2> pieces;
  ASSERT_NE(map->street(0), nullptr);
  CourseMap::road_segments(*map->street(0), pieces);
  ASSERT_GE(pieces.size(), 8u);
  ASSERT_EQ(roads->points.size(), pieces.size());

  UiElement box, lines, vehicle, target;
  ASSERT_TRUE(shown(*gm->miniMap, box));
  ASSERT_TRUE(shown(roads->object(), lines));
  ASSERT_TRUE(shown(*gm->miniMap->find_child("Vehicle"), vehicle));
  ASSERT_TRUE(shown(*map->targetMark, target));
  EXPECT_TRUE(lines.clipped);
  EXPECT_NEAR(lines.clip_min.x, box.screen_point(Vec2(0)).x, 0.01f);
  EXPECT_NEAR(lines.clip_max.x, box.screen_point(Vec2(1)).x, 0.01f);

  // A point of the roads' element, on the screen.
  auto on_screen = [&](const Vec2& ground) { return Vec2(lines.to_screen * glm::vec3(ground * map->scale, 1)); };
  Vec3 p = bus->transform().position();
  Vec2 under_bus = on_screen(Vec2(p.x, p.z));
  EXPECT_NEAR(glm::distance(under_bus, vehicle.screen_point(Vec2(0.5f))), 0, 0.5f);
  Vec3 s = stop(0, 1).transform().position();
  EXPECT_NEAR(glm::distance(on_screen(Vec2(s.x, s.z)), target.screen_point(Vec2(0.5f))), 0, 0.5f);
  // The road runs through the spawn: some piece passes within a few metres of the bus.
  float nearest = 1e9f;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    Vec2 a = pieces[i], b = pieces[i + 1], q(p.x, p.z);
    float t = glm::clamp(glm::dot(q - a, b - a) / glm::dot(b - a, b - a), 0.0f, 1.0f);
    nearest = std::min(nearest, glm::distance(q, a + (b - a) * t));
  }
  EXPECT_LT(nearest, 6.0f);
}

// A target beyond the box's reach waits at its edge, on the way towards it; the roads follow the
// vehicle when it turns.
TEST_F(CourseMapLevel, FarTargetWaitsAtTheEdgeAndTheMapTurnsWithTheVehicle) {
  pin_bus();
  bus->transform().set_position(Vec3(0, 0.05f, -400));
  frames(2);
  UiElement box, target;
  ASSERT_TRUE(shown(*gm->miniMap, box));
  ASSERT_TRUE(shown(*map->targetMark, target));
  Vec2 lo = box.screen_point(Vec2(0, 1)), hi = box.screen_point(Vec2(1, 0));
  Vec2 c = target.screen_point(Vec2(0.5f));
  EXPECT_GT(c.x, lo.x);
  EXPECT_LT(c.x, hi.x);
  EXPECT_NEAR(c.y, lo.y + map->markMargin, 1.0f) << "at the top edge: the stop lies ahead";

  bus->transform().set_rotation(euler_to_quat(Vec3(0, 90, 0)));  // facing +x: the stop (ahead in z) is on the left
  frames(2);
  ASSERT_TRUE(shown(*map->targetMark, target));
  EXPECT_NEAR(target.screen_point(Vec2(0.5f)).x, lo.x + map->markMargin, 1.0f);
}

}  // namespace
