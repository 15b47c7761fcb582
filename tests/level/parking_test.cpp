/*
 * Drives one stop's parking check by teleporting the bus relative to its bay and letting game time
 * run. The outcome is read from the ParkingManager's flags, from confirmed() and from the bay's
 * material colour. SetUp pins the bus first, so it stands where a test puts it while the volumes
 * react over the following frames.
 */
#include "engine/render/render.h"
#include "level/level_fixture.h"
#include "level/passengers.h"

using namespace engine;

namespace {

class Parking : public testing_support::GameplayTest {
 protected:
  void SetUp() override {
    GameplayTest::SetUp();
    // load_level has to run first: it fills gm and bus, which pin_bus, stop and place_bus
    // dereference.
    load_level(0);
    pin_bus();
    bay = &stop(0, 1);
    manager = bay->get_component<ParkingManager>();
    place_bus(*bay, -40);  // well away from the bay
    frames(3);
  }
  Color colour() const { return manager->ParkRenderer->material().color; }
  SceneObject* bay = nullptr;
  ParkingManager* manager = nullptr;
};

const Color kGreen(0, 1, 0, 1), kWhite(1, 1, 1, 1);

TEST_F(Parking, ConfirmsOneUninterruptedSecondAfterTheBusCameBack) {
  ASSERT_TRUE(bay->active_self());
  place_bus(*bay, 0);
  run_for(0.6);
  EXPECT_EQ(colour(), kGreen);
  place_bus(*bay, -30);
  run_for(0.2);
  EXPECT_EQ(colour(), kWhite);
  // The bus has now stood in the bay for 0.6 s and then 0.9 s, 1.5 s in sum, yet the unbroken
  // stretch is 0.9 s. Another 0.2 s makes it 1.1 s, past the one second needed.
  place_bus(*bay, 0);
  run_for(0.9);
  EXPECT_FALSE(manager->confirmed()) << "the first 0.6 s do not count";
  run_for(0.2);
  EXPECT_TRUE(manager->confirmed());
  EXPECT_TRUE(bus->get_component<RigidBody>()->is_kinematic);
  EXPECT_TRUE(bus->get_component<Animator>()->get_bool("isOpen"));
  EXPECT_FALSE(bus->get_component<TimeBody>()->enabled());
  for (int i = 1; i < 12; ++i) EXPECT_FALSE(gm->levels[static_cast<std::size_t>(i)]->active_self());

  place_bus(*bay, -30);
  run_for(0.5);
  EXPECT_EQ(colour(), kGreen) << "a confirmed bay keeps its colour and ignores its volumes";
}

TEST_F(Parking, ReversedBusGetsTheNoticeOncePerEntryAndNeverTurnsGreen) {
  place_bus(*bay, 0, 180);
  run_for(1.5);
  EXPECT_FALSE(manager->tFront);
  EXPECT_FALSE(manager->tBack);
  EXPECT_EQ(colour(), kWhite);
  EXPECT_FALSE(manager->confirmed());
  EXPECT_TRUE(gm->infoPanel->active_self());
  // Closed by hand while the bus still stands there, so a repeated notice would show as a reopened
  // panel.
  gm->infoPanel->set_active(false);
  run_for(0.5);
  EXPECT_FALSE(gm->infoPanel->active_self()) << "once per entry";
  place_bus(*bay, -30, 180);
  run_for(0.2);
  place_bus(*bay, 0, 180);
  run_for(0.2);
  EXPECT_TRUE(gm->infoPanel->active_self()) << "again after driving out and in";
  run_for(GameManager::kInfoShown + 0.1);
  EXPECT_FALSE(gm->infoPanel->active_self()) << "the notice closes while the bus still stands reversed";
}

TEST_F(Parking, FourCornersWithoutTheFrontInItsVolumeNeverConfirm) {
  place_bus(*bay, -1.0f);  // corners still covered, front end short of the front volume
  run_for(2);
  EXPECT_TRUE(manager->t0 && manager->t1 && manager->t2 && manager->t3);
  EXPECT_FALSE(manager->tFront);
  EXPECT_EQ(colour(), kWhite);
  EXPECT_FALSE(manager->confirmed());
}

TEST_F(Parking, ArrowHidesWhileTheBodyIsInAnEndVolume) {
  SceneObject* arrow = bay->find_child("Arrow");
  ASSERT_TRUE(arrow->active_self());
  place_bus(*bay, 0);
  run_for(0.1);
  EXPECT_FALSE(arrow->active_self());
  place_bus(*bay, -30);
  run_for(0.1);
  EXPECT_TRUE(arrow->active_self());
}

TEST_F(Parking, CornerNumbersOutsideOneToFourChangeNothing) {
  for (int n : {0, 5}) {
    auto* corner = bay->find_child("Corner1")->get_component<ParkingTrigger>();
    corner->tNum = n;
    // Cleared by hand so that a true value later can only come from this round.
    manager->t0 = false;
    place_bus(*bay, 0);
    run_for(1.5);
    EXPECT_FALSE(manager->t0) << n;
    EXPECT_FALSE(manager->confirmed()) << n;
    place_bus(*bay, -30);
    run_for(0.1);
  }
}

TEST_F(Parking, LevelCompleteClearsTheArrivalFlagsButNotTheReverseOnes) {
  place_bus(*bay, 0);
  run_for(1.1);
  ASSERT_TRUE(manager->confirmed());
  // Set by hand, so the reset has a reverse flag to leave alone.
  manager->tfrontreverse = true;
  manager->levelComplete();
  EXPECT_FALSE(manager->confirmed());
  EXPECT_FALSE(manager->t0 || manager->t1 || manager->t2 || manager->t3 || manager->tFront || manager->tBack);
  EXPECT_TRUE(manager->tfrontreverse);
  EXPECT_EQ(colour(), kWhite);
}

}  // namespace
