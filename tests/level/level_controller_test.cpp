/*
 * Runs the shipped gameplay scene and checks the panels, sounds, saved cash, time scale and scene
 * changes that follow calls to its controller. A test first calls load(), which installs a build
 * hook forcing test mode, loads the scene, runs one frame and keeps the controller in gm. It then
 * calls the controller directly and moves time on with frames() or run_for() before looking at the
 * result. The saved preferences, the GlobalConstant values and the log of played sounds are shared
 * with the running scene, so tests set or clear them before what they measure.
 */
#include <algorithm>

#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "level/level_controller.h"
#include "level/mode_selector.h"
#include "level/passengers.h"
#include "level/rewind.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// The shipped gameplay scene with its controller in test mode.
class LevelController : public testing_support::WorldTest {
 protected:
  // Returns void because the ASSERT macros leave the enclosing function with a plain return. The
  // hook stays installed after the call, so a later load in the same test is forced to this level
  // and vehicle too until the hook is replaced. It captures by value because it outlives these
  // parameters.
  void load(int level = 0, int vehicle = 0) {
    world().scenes().set_build_hook([=](const std::string&, const std::vector<SceneObject*>& roots) {
      force_test_mode(roots, level, vehicle);
    });
    ASSERT_TRUE(world().scenes().load_now("gameplay")) << world().scenes().last_error();
    frames(1);
    gm = GameManager::Instance.get();
    ASSERT_NE(gm, nullptr);
  }
  // Counts plays of the tick sound in the shared log, so a test calls clear_played() first to
  // leave out earlier sounds.
  int count_sounds() const {
    int n = 0;
    for (const auto& p : AudioListener::played()) n += p.clip == "count";
    return n;
  }
  GameManager* gm = nullptr;
};

TEST_F(LevelController, LevelStartPlacesTheTestVehicleAndShowsTheTutorialOnce) {
  load(3, 2);
  EXPECT_EQ(GlobalConstant::CarIndex, 2);
  EXPECT_TRUE(gm->levels[3]->active_self());
  for (int i = 0; i < 12; ++i) {
    if (i != 3) {
      EXPECT_FALSE(gm->levels[static_cast<std::size_t>(i)]->active_self());
    }
  }
  SceneObject& bus = *gm->vehicles[2];
  EXPECT_TRUE(bus.active_self());
  EXPECT_FALSE(gm->vehicles[0]->active_self());
  Vec3 spawn = gm->levels[3]->find_child("Spawn")->transform().position();
  EXPECT_LT(glm::length(bus.transform().position() - spawn), 0.2f);
  // The tutorial is marked as shown within the first frame, while the get-ready cover still hides
  // it.
  EXPECT_EQ(world().prefs().get_int("toturial"), 2);
  EXPECT_TRUE(gm->Loading2->active_self());
  EXPECT_FALSE(gm->toturialPanel->active_self()) << "never under the get-ready cover";
  run_for(3.1);
  EXPECT_FALSE(gm->Loading2->active_self()) << "the second cover goes 3 s after the start";
  EXPECT_TRUE(gm->toturialPanel->active_self()) << "and the tutorial takes its place";
  EXPECT_EQ(world().target_frame_rate(), 60);

  // Without the hook nothing forces a vehicle on the second load, so index 2 can only come from
  // the value kept in GlobalConstant.
  world().scenes().set_build_hook(nullptr);
  ASSERT_TRUE(world().scenes().load_now("gameplay"));
  frames(1);
  // gm still points at the first scene's controller, so the new one is read through Instance.
  EXPECT_FALSE(GameManager::Instance->toturialPanel->active_self()) << "only the first level ever";
  EXPECT_EQ(GlobalConstant::CarIndex, 2) << "the test vehicle stays chosen";
}

TEST_F(LevelController, FareCountsUpInTwentyTicksThenCreditsAndRaisesTheUnlockNoticeOnce) {
  load();
  // Set after the scene has loaded: the first text of 2800 shows that the count reads the saved
  // cash when it starts, not at load.
  world().prefs().set_int("cash", 2800);
  AudioListener::clear_played();
  std::vector<std::string> shown;
  gm->cashAnim(0, 250);
  EXPECT_TRUE(gm->cashGameObjet[0]->active_self());
  EXPECT_EQ(gm->cashText[0]->text, "250");
  // One tick runs per frame, and tick i shows 2800 + 250 x i / 20. Five frames beyond the twenty
  // show that the sound stops with the count.
  for (int i = 0; i < 25; ++i) {
    frames(1);
    shown.push_back(gm->cashRewardText->text);
  }
  EXPECT_EQ(count_sounds(), 20);
  EXPECT_EQ(shown[0], "2800");
  EXPECT_EQ(shown[10], "2925") << "2800 + 250 x 0.5";
  EXPECT_EQ(shown[18], "3025") << "2800 + 250 x 0.9";
  EXPECT_EQ(shown[19], "3050") << "the twentieth tick ends the loop and the credit shows at once";
  EXPECT_EQ(world().prefs().get_int("cash"), 3050);
  EXPECT_TRUE(gm->unlockBusInfo->active_self());
  EXPECT_EQ(world().prefs().get_int("Bus1Notification"), 1);
  run_for(4.1);
  EXPECT_FALSE(gm->cashGameObjet[0]->active_self()) << "the pop-up goes after 4 s";

  // Hidden by hand so that the last check can only see a notice raised by the second fare.
  // Bus1Notification is already 1 by then, which keeps it from coming back.
  gm->unlockBusInfo->set_active(false);
  gm->cashAnim(1, 100);
  frames(25);
  EXPECT_EQ(world().prefs().get_int("cash"), 3150);
  EXPECT_FALSE(gm->unlockBusInfo->active_self()) << "no second notice";
}

// The two defaults differ: with no saved cash the display counts from 0 in steps of 200 / 20 = 10,
// while the credit adds the fare to 2500 and saves 2700. The 25 frames in total run past the
// twentieth tick.
TEST_F(LevelController, WithoutSavedCashTheTicksStartAtZeroAndTheCreditAt2500) {
  load();
  gm->cashAnim(0, 200);
  frames(1);
  EXPECT_EQ(gm->cashRewardText->text, "00");
  frames(1);
  EXPECT_EQ(gm->cashRewardText->text, "10");
  frames(23);
  EXPECT_EQ(world().prefs().get_int("cash"), 2700);
}

TEST_F(LevelController, OverlappingCountUpsLoseNoFare) {
  load();
  world().prefs().set_int("cash", 1000);
  gm->cashAnim(0, 210);
  frames(3);
  // Starts while the first count is at its third tick, so both are running when the first one
  // credits. Had each added its fare to the cash read at its own start, the second would save 1000
  // + 230 = 1230; adding to the cash saved at the time of crediting gives 1440.
  gm->cashAnim(1, 230);
  frames(30);
  EXPECT_EQ(world().prefs().get_int("cash"), 1440);
}

TEST_F(LevelController, UnlockNoticesShowOneAtATimeAndNoneIsLost) {
  load();
  SceneObject& notice = *gm->unlockBusInfo;
  gm->UnlockBus();
  EXPECT_TRUE(notice.active_self());
  run_for(2);
  gm->UnlockBus();  // the second vehicle, while the first notice shows
  run_for(2.9);
  EXPECT_TRUE(notice.active_self());
  run_for(0.2);
  EXPECT_TRUE(notice.active_self()) << "the first closed after 5 s and the queued one took its place";
  // The queued notice opened at 5 s and this reaches 9.8 s. A timer started by the second call, at
  // 2 s, would have closed it at 7 s.
  run_for(4.7);
  EXPECT_TRUE(notice.active_self());
  run_for(0.4);
  EXPECT_FALSE(notice.active_self()) << "the second closes after its own 5 s";

  gm->UnlockBus();
  run_for(1);
  ASSERT_TRUE(tap(notice.find_child("Close")));
  EXPECT_FALSE(notice.active_self()) << "its close button closes it at once";
  gm->UnlockBus();
  // The closed notice had 4 s left on its timer. Waiting 4.5 s goes past that moment but stays
  // within the new notice's own 5 s.
  run_for(4.5);
  EXPECT_TRUE(notice.active_self()) << "the closed notice's timer does not cut the next one short";
}

TEST_F(LevelController, WrongWayNoticeClosesAfterItsTimeFromTheLatestEntryOrByItsButton) {
  load();
  SceneObject& notice = *gm->infoPanel;
  gm->info();
  run_for(2);
  gm->info();  // reversed in again
  // At 4.9 s the 3 s of the first entry are over, so the notice is still up only because the
  // second entry restarted the time. It closes 3 s after that one, at 5 s. Unlock notices differ
  // here: a repeated one queues instead.
  run_for(2.9);
  EXPECT_TRUE(notice.active_self());
  run_for(0.2);
  EXPECT_FALSE(notice.active_self());
  gm->info();
  ASSERT_TRUE(tap(notice.find_child("Close")));
  EXPECT_FALSE(notice.active_self());

  // One notice at a time: reversing in while the unlock notice shows waits for it, and the other way round.
  gm->UnlockBus();
  gm->info();
  EXPECT_FALSE(notice.active_self());
  run_for(5.1);
  EXPECT_FALSE(gm->unlockBusInfo->active_self());
  EXPECT_TRUE(notice.active_self()) << "shown once the unlock notice closed";
  gm->UnlockBus();
  EXPECT_FALSE(gm->unlockBusInfo->active_self());
  // The wrong-way notice opened when the unlock notice closed after 5 s, so its 3 s end at about 8
  // s. This reaches 8.2 s, when the waiting unlock notice must have replaced it.
  run_for(3.1);
  EXPECT_FALSE(notice.active_self());
  EXPECT_TRUE(gm->unlockBusInfo->active_self());
}

TEST_F(LevelController, FarePopUpsCoverTheMostPassengersLeavingAtOneStop) {
  load();
  // One to four board at each stop but the last, and at least one gets off at each stop but the first.
  std::size_t most = 0;
  for (const auto& level : gm->levels) {
    // The worst case is the last stop, where everyone still seated leaves. With four stops, 4
    // board at the first, then each of the two middle stops loses one and gains four: 4, 7, 10.
    // Each fare needs its own pop-up and text, so both lists must hold at least that many filled
    // entries.
    int stops = level->get_component<levelHandler>()->totalPark;
    most = std::max(most, static_cast<std::size_t>(4 + 3 * (stops - 2)));
  }
  EXPECT_EQ(most, 10u) << "the shipped levels include four-stop ones";
  ASSERT_GE(gm->cashGameObjet.size(), most);
  ASSERT_EQ(gm->cashText.size(), gm->cashGameObjet.size());
  for (std::size_t i = 0; i < most; ++i) {
    EXPECT_TRUE(gm->cashGameObjet[i]) << i;
    EXPECT_TRUE(gm->cashText[i]) << i;
  }
}

TEST_F(LevelController, ButtonsPauseResumeResetAndFail) {
  load();
  AudioListener::clear_played();
  gm->gamePause();
  EXPECT_EQ(world().time_scale(), 0.0f);
  EXPECT_TRUE(gm->pausePanel->active_self());
  EXPECT_FALSE(gm->miniMap->get_component<Canvas>()->enabled());
  gm->gameResume();
  EXPECT_EQ(world().time_scale(), 1.0f);
  EXPECT_TRUE(gm->miniMap->get_component<Canvas>()->enabled());
  EXPECT_EQ(AudioListener::played().size(), 2u) << "two click sounds";

  SceneObject& bus = *gm->vehicles[0];
  Vec3 before = bus.transform().position();
  // No frame runs between the two calls, so the difference is what they move the bus together,
  // with nothing added by physics.
  gm->restVehicle();
  gm->restVehicle();
  Vec3 moved = bus.transform().position() - before;
  EXPECT_NEAR(moved.x, 2, 1e-4);
  EXPECT_NEAR(moved.y, 2, 1e-4);

  gm->levelFail();
  gm->levelFail();
  EXPECT_EQ(GlobalConstant::failReason, 2);
  EXPECT_TRUE(gm->failPanel->active_self());
  // gameResume() above put the time scale back to 1, so this shows that levelFail() leaves it
  // alone, unlike gamePause().
  EXPECT_EQ(world().time_scale(), 1.0f) << "failing stops nothing";

  gm->StartRewind();
  EXPECT_TRUE(GlobalConstant::isPressed);
  gm->StopRewind();
  EXPECT_FALSE(GlobalConstant::isPressed);
}

TEST_F(LevelController, PauseHaltsTheMenuWaitAndTheMenuButtonLoadsTheMenuAfterFourSeconds) {
  load();
  gm->nextLevel();
  // The pause lasts 5 s, longer than the 4 s wait, and the scene must not change. The wait
  // therefore counts scaled time and goes on only after the resume.
  gm->gamePause();
  run_for(5);
  EXPECT_EQ(world().scenes().active_scene_name(), "gameplay");
  gm->gameResume();
  run_for(4.5);
  EXPECT_EQ(world().scenes().active_scene_name(), "Menu");
}

TEST_F(LevelController, RestartReloadsTheActiveScene) {
  load();
  // Kept only to compare addresses. It is not dereferenced after the restart, when the old scene's
  // objects may be gone.
  SceneObject* old_level = gm->levels[0].get();
  gm->restart();
  run_for(0.5);
  EXPECT_EQ(world().scenes().active_scene_name(), "gameplay");
  EXPECT_NE(GameManager::Instance.get(), nullptr);
  EXPECT_NE(GameManager::Instance->levels[0].get(), old_level) << "a new scene was loaded";
}

TEST_F(LevelController, ActiveVehicleReEnablesRewindAndClosesDoors) {
  load();
  SceneObject& bus = *gm->vehicles[0];
  auto* rewind = bus.get_component<TimeBody>();
  // These three settings are the state a confirmed stop leaves the bus in. activeVehicle() undoes
  // the first two at once; the body turns dynamic only when the rewind component, enabled again,
  // runs in the next frame.
  rewind->set_enabled(false);
  bus.get_component<Animator>()->set_bool("isOpen", true);
  bus.get_component<RigidBody>()->set_kinematic(true);
  gm->activeVehicle();
  EXPECT_TRUE(rewind->enabled());
  EXPECT_FALSE(bus.get_component<Animator>()->get_bool("isOpen"));
  frames(1);
  EXPECT_FALSE(bus.get_component<RigidBody>()->is_kinematic) << "the rewind component frees the bus next frame";
}

}  // namespace
