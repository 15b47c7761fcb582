/*
 * Checks the driving display: the bearing arithmetic on its own, then the speedometer, guide arrow
 * and fare text in a loaded level. The scene tests first run past the intro, then look up display
 * objects by name and compare them with the bus, the open stop or the fare amount.
 */
#include <cmath>
#include <string>
#include <vector>

#include "engine/ui/ui.h"
#include "engine/vehicle/vehicle.h"
#include "level/driving_guide.h"
#include "level/level_controller.h"
#include "level/parking.h"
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

// In the shipped bus level the speedometer reads the bus's speed and the arrow points at the open stop.
TEST_F(DrivingGuideScene, SpeedometerFollowsTheBusAndTheArrowPointsAtTheStop) {
  load_bus_level();
  EXPECT_EQ(text_of("Speedometer"), "0 km/h");
  SceneObject* arrow = world().find("GuideArrow");
  ASSERT_NE(arrow, nullptr) << "the arrow shows while a stop is open";
  ParkingManager* stop = ParkingManager::Instance.get();
  ASSERT_NE(stop, nullptr);
  float expected = DrivingGuide::bearing(bus->transform().position(), bus->transform().forward(),
                                         stop->transform().position());
  // Bearings grow clockwise while a positive turn about z runs anticlockwise, hence the minus.
  Quat turn = glm::angleAxis(glm::radians(-expected), Vec3(0, 0, 1));
  // The absolute dot product of two unit quaternions is 1 when they describe the same rotation,
  // whichever sign each has.
  EXPECT_NEAR(std::fabs(glm::dot(arrow->transform().local_rotation(), turn)), 1.0f, 1e-4f);

  Button* go = world().find("Throttle")->get_component<Button>();
  go->press();
  run_for(2);
  go->release();
  // stoi stops at the space, so "36 km/h" reads as 36, which is 10 m/s times 3.6.
  int kmh = std::stoi(text_of("Speedometer"));
  EXPECT_NEAR(kmh, std::fabs(bus->get_component<VehicleController>()->forward_speed()) * 3.6f, 1.5f);
  // Rules out a pass in which both the bus and the reading stayed at zero.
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
