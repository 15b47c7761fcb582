#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/ui/ui.h"
#include "engine/vehicle/vehicle.h"
#include "level/driving_guide.h"
#include "level/level_controller.h"
#include "level/parking.h"
#include "level/passengers.h"
#include "level_fixture.h"

using namespace engine;

namespace {

TEST(DrivingGuideBearing, DegreesClockwiseFromTheHeading) {
  struct Case {
    Vec3 forward, to;
    float degrees;
  };
  const Case cases[] = {{{0, 0, 1}, {0, 0, 10}, 0},   {{0, 0, 1}, {10, 0, 0}, 90}, {{0, 0, 1}, {-10, 0, 0}, -90},
                        {{0, 0, 1}, {0, 5, -10}, 180}, {{1, 0, 0}, {0, 0, -10}, 90}, {{0, 0, 1}, {10, 0, 10}, 45}};
  // Magnitudes are compared because straight behind may come out as 180 or -180; the sign is
  // checked separately below. The target raised by 5 shows that height does not count.
  for (const Case& c : cases)
    EXPECT_NEAR(std::fabs(DrivingGuide::bearing(Vec3(0), c.forward, c.to)), std::fabs(c.degrees), 1e-3f)
        << c.to.x << "," << c.to.z;
  EXPECT_GT(DrivingGuide::bearing(Vec3(0), Vec3(0, 0, 1), Vec3(10, 0, 0)), 0) << "right is clockwise";
}

class DrivingGuideScene : public testing_support::GameplayTest {
 protected:
  void load_bus_level() {
    load_level(2);
    run_for(7.5);  // past the intro: the controls show
  }
  std::string text_of(const char* name) {
    SceneObject* o = world().find(name);
    Text* t = o ? o->get_component<Text>() : nullptr;
    // A missing object or text gives a readable marker, so the failed comparison names what was
    // not found.
    return t ? t->text : "<missing " + std::string(name) + ">";
  }
};

// In the shipped bus level the speedometer reads the bus's speed and the arrow points the way to the
// open stop: along the road, 25 m on, while the stop is farther; at the stop's bay once it is near.
TEST_F(DrivingGuideScene, SpeedometerFollowsTheBusAndTheArrowPointsTheWayToTheStop) {
  load_bus_level();
  EXPECT_EQ(text_of("Speedometer"), "0 km/h");
  SceneObject* arrow = world().find("GuideArrow");
  ASSERT_NE(arrow, nullptr) << "the arrow shows while a stop is open";
  DrivingGuide* guide = world().find("Speedometer")->get_component<DrivingGuide>();
  ASSERT_NE(guide, nullptr);
  auto points_at = [&](const Vec3& to) {
    float expected = DrivingGuide::bearing(bus->transform().position(), bus->transform().forward(), to);
    Quat turn = glm::angleAxis(glm::radians(-expected), Vec3(0, 0, 1));
    return std::fabs(glm::dot(arrow->transform().local_rotation(), turn)) > 1 - 1e-4f;
  };
  auto on_road = [&](const Vec3& p) {
    std::vector<Vec2> segments;
    RoadCourse::segments(*world().find("Street2"), segments);
    float nearest = 1e9f;
    for (std::size_t i = 0; i + 1 < segments.size(); i += 2) {
      Vec2 a = segments[i], d = segments[i + 1] - a;
      float t = std::clamp(glm::dot(Vec2(p.x, p.z) - a, d) / glm::dot(d, d), 0.0f, 1.0f);
      nearest = std::min(nearest, glm::distance(Vec2(p.x, p.z), a + d * t));
    }
    return nearest < 0.01f;
  };
  // Each stop of the level in turn open, the bus first on the last one's bay (the start for the
  // first), then 15 m before the open one.
  levelHandler* handler = gm->levels[2]->get_component<levelHandler>();
  pin_bus();
  for (std::size_t s = 0; s < handler->levelParking.size(); ++s) {
    for (std::size_t k = 0; k < handler->levelParking.size(); ++k) handler->levelParking[k]->set_active(k == s);
    SceneObject& stop = *handler->levelParking[s];
    if (s > 0) place_bus(*handler->levelParking[s - 1], 0);
    frames(2);
    Vec3 from = bus->transform().position(), way = guide->pointed_at(from, stop);
    EXPECT_TRUE(on_road(way)) << "stop " << s + 1 << ": a point of the road";
    EXPECT_NEAR(glm::distance(Vec2(from.x, from.z), Vec2(way.x, way.z)), guide->lookAhead, 4) << "stop " << s + 1;
    EXPECT_TRUE(points_at(way)) << "stop " << s + 1;
    place_bus(stop, -15);
    frames(2);
    EXPECT_TRUE(points_at(stop.transform().position())) << "stop " << s + 1 << ": near, at the bay";
  }

  bus->get_component<RigidBody>()->set_kinematic(false);
  bus->get_component<TimeBody>()->set_enabled(true);
  place_bus(*handler->levelParking[0], -40);
  Button* go = world().find("Throttle")->get_component<Button>();
  go->press();
  run_for(2);
  go->release();
  int kmh = std::stoi(text_of("Speedometer"));
  EXPECT_NEAR(kmh, std::fabs(bus->get_component<VehicleController>()->forward_speed()) * 3.6f, 1.5f);
  EXPECT_GT(kmh, 5);
}

// A fare shows as "+" and the bare amount the controller writes, and its coin rises to the amount.
TEST_F(DrivingGuideScene, AFareShowsWithAPlusAndACoinRisesToIt) {
  load_bus_level();
  gm->cashAnim(0, 228);
  frames(1);
  EXPECT_EQ(text_of("Plus"), "+");
  EXPECT_EQ(text_of("Amount"), "228");
  SceneObject* coin = world().find("Coin");
  ASSERT_NE(coin, nullptr);
  RectTransform* rt = coin->get_component<RectTransform>();
  // Read one frame after the fare, before the rise; ending near 0 and over 100 higher means it
  // starts below about -99.
  float start = rt->anchored_position.y;
  run_for(1);
  EXPECT_GT(rt->anchored_position.y, start + 100) << "the coin rises from the bus";
  EXPECT_NEAR(rt->anchored_position.y, 0, 1) << "and ends beside the amount";
}

}  // namespace
