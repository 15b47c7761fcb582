#pragma once
#include "engine/physics/physics.h"
#include "level/level_controller.h"
#include "level/mode_selector.h"
#include "level/parking.h"
#include "level/rewind.h"
#include "support/harness.h"

namespace testing_support {

/// The shipped gameplay scene, its controller in test mode on a chosen level and vehicle.
class GameplayTest : public WorldTest {
 protected:
  void load_level(int level, int vehicle = 0) {
    world().scenes().set_build_hook([=](const std::string&, const std::vector<engine::SceneObject*>& roots) {
      force_test_mode(roots, level, vehicle);
    });
    ASSERT_TRUE(world().scenes().load_now("gameplay")) << world().scenes().last_error();
    frames(1);
    gm = GameManager::Instance.get();
    ASSERT_NE(gm, nullptr);
    bus = gm->vehicles[static_cast<std::size_t>(vehicle)].get();
  }
  /// Holds the bus still where tests put it: no rewind component forcing it dynamic.
  void pin_bus() {
    bus->get_component<TimeBody>()->set_enabled(false);
    bus->get_component<engine::RigidBody>()->set_kinematic(true);
  }
  /// Puts the bus at a pose relative to a stop's bay: `along` metres ahead, `yaw` degrees turned.
  void place_bus(engine::SceneObject& stop, float along, float yaw = 0, float lateral = 0) {
    const engine::Transform& t = stop.transform();
    engine::Vec3 p = t.position() + t.forward() * along + t.right() * lateral;
    bus->transform().set_position(p + engine::Vec3(0, 0.05f, 0));
    bus->transform().set_rotation(t.rotation() * engine::euler_to_quat(engine::Vec3(0, yaw, 0)));
  }
  engine::SceneObject& stop(int level, int number) {
    return *gm->levels[static_cast<std::size_t>(level)]->find_child("Stop" + std::to_string(number));
  }
  GameManager* gm = nullptr;
  engine::SceneObject* bus = nullptr;
};

}  // namespace testing_support
