// The autopilot on the shipped gameplay scene: what it works follows the vehicle as it changes.
#include <functional>

#include "engine/physics/physics.h"
#include "engine/vehicle/vehicle.h"
#include "level/autopilot.h"
#include "level/level_fixture.h"

using namespace engine;

namespace {

class AutopilotDriving : public testing_support::GameplayTest {
 protected:
  /// Whether the throttle pedal is held down in any of the next frames (the autopilot's presses reach
  /// the vehicle through the on-screen pedal).
  bool presses_throttle(int frames_to_watch = 20) {
    auto* controller = bus->get_component<VehicleController>();
    for (int i = 0; i < frames_to_watch; ++i) {
      frames(1);
      if (controller->input.throttle > 0) return true;
    }
    return false;
  }
};

// The vehicle's components are found again after each kind of change to them: without a rigid body
// it does not drive, with one added it drives again, and so on.
TEST_F(AutopilotDriving, FollowsTheComponentsOfTheDrivenVehicle) {
  load_level(2);
  auto& pilot = world().create_object("Autopilot").add_component<Autopilot>();
  for (int i = 0; i < 60 * 30 && !presses_throttle(1); ++i) {
  }
  ASSERT_TRUE(presses_throttle()) << "it drives off towards the first stop";
  ASSERT_EQ(pilot.stops_confirmed(), 0);

  const struct {
    const char* change;
    std::function<void()> apply;
    bool drives;
  } cases[] = {
      {"rigid body destroyed", [&] { world().destroy(*bus->get_component<RigidBody>()); }, false},
      {"rigid body added", [&] { bus->add_component<RigidBody>(); }, true},
      {"rigid body switched off", [&] { bus->get_component<RigidBody>()->set_enabled(false); }, true},
      {"vehicle switched off and on", [&] { bus->set_active(false), bus->set_active(true); }, true},
  };
  for (const auto& c : cases) {
    c.apply();
    frames(1);
    if (!c.drives) frames(5);  // the pedal it held is let go
    EXPECT_EQ(presses_throttle(), c.drives) << c.change;
  }
}

}  // namespace
