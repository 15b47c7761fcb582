/*
 * Checks the start-up and switching behaviour of the truck mode components: panel switches after a
 * trailer is attached, the random cargo pick, the environment switched on by a mode, and the
 * spawning of the player's vehicle. Most tests load a small JSON scene so that the components wake
 * as they do in a level; the cargo test builds its objects by hand. VehicleLoader works through
 * GlobalConstant::CarIndex, which it reads and may overwrite, so tests set it before they load the
 * scene.
 */
#include <algorithm>
#include <set>

#include "engine/core/scene_manager.h"
#include "level/truck_modes.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

using TruckModes = testing_support::WorldTest;

TEST_F(TruckModes, TheLevelThatStartedLastAnswersAndAttachRepeatsTheSameSwitches) {
  ASSERT_TRUE(world().scenes().load_text("truck", R"({"objects": [
      {"id": "map", "name": "Map", "active": false}, {"id": "park", "name": "Park", "active": false},
      {"id": "arrow", "name": "Arrow"},
      {"name": "Level1", "components": [{"type": "euroTruckLevel"}]},
      {"name": "Level2", "components": [{"type": "euroTruckLevel",
        "MapNavigation": "@map", "nextPark": "@park", "arrow": "@arrow"}]}]})", "truck.json"))
      << world().scenes().last_error();
  frames(1);
  euroTruckLevel* level = euroTruckLevel::Instance.get();
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->object().name(), "Level2");
  // The second pass shows that the call sets fixed states; if it toggled them, the map and park
  // would be off again.
  for (int i = 0; i < 2; ++i) {
    level->TrailerAttachecd();
    EXPECT_TRUE(level->MapNavigation->active_self());
    EXPECT_TRUE(level->nextPark->active_self());
    EXPECT_FALSE(level->arrow->active_self());
  }
}

TEST_F(TruckModes, LoadCargoShowsExactlyOneNewCargoAndEveryCargoSometimes) {
  auto& loader = world().create_object("Truck").add_component<truckloader>();
  // The cargos start inactive, so one that is found active was switched on by loadCargo.
  for (int i = 0; i < 4; ++i) loader.Cargos.push_back(&world().create_object("Cargo" + std::to_string(i), nullptr, false));
  std::set<int> seen;
  // With even, independent picks, a given cargo stays unseen in 60 runs with a chance of 0.75 to
  // the power 60, about 3 in 100 million, so the final count of four is stable.
  for (int run = 0; run < 60; ++run) {
    // loadCargo does not hide what an earlier call showed, so the count of exactly one holds only
    // after this reset.
    for (auto& c : loader.Cargos) c->set_active(false);
    loader.loadCargo();
    auto on = std::find_if(loader.Cargos.begin(), loader.Cargos.end(), [](auto& c) { return c->active_self(); });
    ASSERT_NE(on, loader.Cargos.end());
    EXPECT_EQ(std::count_if(loader.Cargos.begin(), loader.Cargos.end(), [](auto& c) { return c->active_self(); }), 1);
    seen.insert(static_cast<int>(on - loader.Cargos.begin()));
  }
  EXPECT_EQ(seen.size(), 4u);
  // Without a reset the picks add up, but they may also hit the same cargo, so only a lower bound
  // can be checked.
  loader.loadCargo();
  loader.loadCargo();
  EXPECT_GE(std::count_if(loader.Cargos.begin(), loader.Cargos.end(), [](auto& c) { return c->active_self(); }), 1)
      << "earlier picks stay on";

  loader.Cargos.clear();
  loader.loadCargo();  // nothing to show, nothing happens
}

TEST_F(TruckModes, ModeEnablerSwitchesItsEnvironmentOnWhenCreated) {
  ASSERT_TRUE(world().scenes().load_text("mode", R"({"objects": [
      {"id": "env", "name": "Desert", "active": false},
      {"name": "Mode", "components": [{"type": "modeEnabler", "Environment": "@env"}]}]})", "mode.json"))
      << world().scenes().last_error();
  // No frame runs after the load, so the environment must already be switched on while the scene
  // is being created.
  EXPECT_TRUE(world().find("Desert") != nullptr);
}

TEST_F(TruckModes, VehicleLoaderSpawnsTheChosenVehicleUnlessAPlayerExists) {
  struct Case {
    // With forced set, the loader replaces the chosen index by its own: chosen 1 and forced_index
    // 2 leave 2 and spawn TruckC. Otherwise forced_index is ignored.
    bool pre_placed, forced;
    int forced_index, chosen;
    int index_after;
    const char* spawned;  // null: nothing spawned
  };
  const Case cases[] = {
      {false, false, 0, 1, 1, "TruckB"},
      {false, true, 2, 1, 2, "TruckC"},
      {true, true, 2, 0, 2, nullptr},  // the pre-placed one stays; the index is still forced
      {true, false, 0, 1, 1, nullptr},
  };
  for (const Case& c : cases) {
    restart_world();
    // The templates hold only a name, so a spawned vehicle can be found by the Player tag below
    // only if spawning gives it that tag.
    for (const char* name : {"TruckA", "TruckB", "TruckC"})
      ASSERT_TRUE(world().scenes().add_template(name, std::string(R"({"name": ")") + name + R"("})"));
    GlobalConstant::CarIndex = c.chosen;
    std::string scene = std::string(R"({"objects": [)") + (c.pre_placed ? R"({"name": "Placed", "tag": "Player"},)" : "") +
                        R"({"name": "Loader", "position": [1, 2, 3], "euler": [0, 90, 0], "components": [{"type": "VehicleLoader",
                           "Vehicle": ["TruckA", "TruckB", "TruckC"], "isCarIndex": )" +
                        (c.forced ? "true" : "false") + R"(, "carIndex": )" + std::to_string(c.forced_index) + "}]}]}";
    ASSERT_TRUE(world().scenes().load_text("s", scene, "s.json")) << world().scenes().last_error();
    SCOPED_TRACE(std::string("case spawning ") + (c.spawned ? c.spawned : "nothing"));
    EXPECT_EQ(GlobalConstant::CarIndex, c.index_after);
    std::vector<SceneObject*> players = world().find_all_with_tag("Player");
    // Holds for each row: the vehicle is either spawned or placed beforehand, never both.
    ASSERT_EQ(players.size(), 1u);
    if (c.spawned) {
      EXPECT_EQ(players[0]->name(), c.spawned);
      // The spawned vehicle takes over the loader's position and its turn of 90 degrees about y.
      EXPECT_NEAR(glm::distance(players[0]->transform().position(), Vec3(1, 2, 3)), 0, 1e-5);
      EXPECT_NEAR(players[0]->transform().euler_angles().y, 90, 1e-3);
    } else {
      EXPECT_EQ(players[0]->name(), "Placed");
    }
  }
}

TEST_F(TruckModes, VehicleLoaderWithAnIndexOutsideItsListLogsAndSpawnsNothing) {
  ASSERT_TRUE(world().scenes().add_template("TruckA", R"({"name": "TruckA"})"));
  // The list has one entry, so 0 is the only valid index.
  GlobalConstant::CarIndex = 4;
  ASSERT_TRUE(world().scenes().load_text("s", R"({"objects": [{"name": "Loader",
      "components": [{"type": "VehicleLoader", "Vehicle": ["TruckA"]}]}]})", "s.json"));
  EXPECT_EQ(world().find_with_tag("Player"), nullptr);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("vehicle index 4"), std::string::npos) << errors()[0];
}

}  // namespace
