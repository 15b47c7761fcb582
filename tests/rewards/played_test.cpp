// Played on the shipped scenes and templates with the game's simulated advertising network, through
// the buttons a player presses: consent refused on the first start, the banner on the next; a cash
// video watched to the end and one closed early; the chest collected after its wait; the exit prompt.
#include "engine/ads/simulated.h"
#include "engine/core/clock.h"
#include "engine/core/prefs.h"
#include "engine/core/settings.h"
#include "engine/ui/ui.h"
#include "rewards/chest.h"
#include "support/harness.h"

using namespace engine;

namespace {

class Played : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    settings().load(testing_support::assets_dir() / "settings.json", data_dir / "settings.json");
    ad_network = SetupOptions::Ads::Simulated;
    restart_world();
    set_wall_clock([this] { return now; });
  }
  void TearDown() override {
    set_wall_clock({});
    WorldTest::TearDown();
  }
  SimulatedAdNetwork& net() { return *world().subsystem<SimulatedAdNetwork>(); }
  int cash() { return world().prefs().get_int("cash", 2500); }
  /// Presses a button of the interface: `root` names an active object, `path` a child below it.
  void click(const char* root, const char* path = nullptr) {
    SceneObject* o = world().find(root);
    if (o && path) o = o->find_child(path);
    ASSERT_NE(o, nullptr) << root << (path ? std::string("/") + path : "");
    ASSERT_TRUE(o->active_in_hierarchy()) << root;
    ASSERT_TRUE(tap(o)) << root << (path ? std::string("/") + path : "");
    frames(1);
  }
  void to_menu() {
    ASSERT_TRUE(world().scenes().load_now("Start"));
    for (int i = 0; i < 600 && world().scenes().active_scene_name() != "Menu"; ++i) frames(1);
    ASSERT_EQ(world().scenes().active_scene_name(), "Menu");
  }
  void wait_for_video() {
    for (int i = 0; i < 60 * 60 && !net().is_rewarded_ready(); ++i) frames(1);
    ASSERT_TRUE(net().is_rewarded_ready());
  }
  /// Places a template as the scenes do: on the menu's canvas unless it brings a canvas of its own.
  SceneObject& place(const char* name) {
    SceneObject* o = world().instantiate(name, Vec3(0), Quat(1, 0, 0, 0));
    EXPECT_NE(o, nullptr) << name;
    if (!o->get_component<Canvas>()) o->transform().set_parent(world().find("Canvas"), false);
    return *o;
  }
  /// The first start's welcome and quality question answered, as a player does.
  void past_first_start() {
    frames(1);
    for (const char* path : {"WelcomePanel/PlayButton", "QualityDialog/Box/Medium"})
      if (SceneObject* o = world().find("Canvas")->find_child(path); o && o->active_in_hierarchy()) click("Canvas", path);
  }

  CalendarTicks now = 638'396'640'000'000'000;  // 2024-01-01 00:00 UTC
};

TEST_F(Played, ConsentRefusedOnTheFirstStartThenNoQuestionAndTheBanner) {
  ASSERT_TRUE(world().scenes().load_now("Start"));
  run_for(5);
  click("RefuseButton");
  run_for(1.1);
  EXPECT_EQ(world().scenes().active_scene_name(), "Menu");
  EXPECT_FALSE(net().consent());

  restart_world();
  ASSERT_TRUE(world().scenes().load_now("Start"));
  frames(1);
  EXPECT_EQ(world().find("ConsentPopup"), nullptr);
  EXPECT_FALSE(net().consent()) << "the refusal reached the network";
  // With the frame above this stays just under the 10 s at which the banner is asked for. The loop
  // after it allows up to 30 s more for the network to fill one.
  run_for(9.9);
  EXPECT_FALSE(net().banner_visible()) << "not before 10 s";
  for (int i = 0; i < 60 * 30 && !net().banner_visible(); ++i) frames(1);
  EXPECT_TRUE(net().banner_visible()) << "once the network has filled a banner";
}

TEST_F(Played, ACashVideoWatchedToTheEndPays500AndOneClosedEarlyPaysNothing) {
  world().prefs().set_int("isConsentYes", 1);
  to_menu();
  SceneObject& panel = place("FreeCashPanel");
  wait_for_video();
  // Payments are compared with this balance, so the test does not depend on the starting sum.
  int before = cash();
  click("watch");
  EXPECT_TRUE(net().showing(AdFormat::Rewarded));
  EXPECT_EQ(world().find("getReward")->find_child("cash")->get_component<Text>()->text, "500");
  // Closing after 5.1 s counts as watched to the end; the second round below closes after 2 s and
  // gets nothing.
  run_for(5.1);
  click("AdOverlay", "Advert/Close");
  EXPECT_EQ(cash(), before + 500);
  click("getClose");
  EXPECT_FALSE(panel.active_self());

  panel.set_active(true);  // the menu's free-cash button
  // The first video is used up, so the next one has to load before the button can show it.
  wait_for_video();
  click("watch");
  run_for(2);
  click("AdOverlay", "Advert/Close");
  // Leaves time for a late payment to show up before the balance is checked.
  run_for(1);
  EXPECT_EQ(cash(), before + 500) << "closed early: nothing";
  EXPECT_FALSE(net().showing(AdFormat::Rewarded));
}

TEST_F(Played, TheChestIsCollectedAfterItsWaitOnTheDeviceClock) {
  world().prefs().set_int("isConsentYes", 0);
  to_menu();
  ASSERT_NE(world().find("RewardChest"), nullptr) << "the first menu carries the chest";
  EXPECT_EQ(world().find("chestInfo")->get_component<Text>()->text, "Get 500 cash in 4 : 0 : 0 .");
  EXPECT_EQ(world().find("collect"), nullptr) << "nothing to collect yet";

  now += 4 * 3600 * kTicksPerSecond + kTicksPerSecond;  // the next start, four hours later
  restart_world();
  to_menu();
  ASSERT_NE(world().find("RewardChest"), nullptr) << "the first menu carries the chest";
  past_first_start();
  int before = cash();
  click("collect");
  EXPECT_EQ(cash(), before + 500);
  EXPECT_EQ(world().find("collect"), nullptr);
  EXPECT_EQ(world().find("chestInfo")->get_component<Text>()->text, "Get 500 cash in 4 : 0 : 0 .");
}

TEST_F(Played, TheDebugPanelMovesTheDeviceClockOnAndTheRunningChestOpens) {
  world().prefs().set_int("isConsentYes", 0);
  to_menu();
  ASSERT_NE(world().find("RewardChest"), nullptr) << "the first menu carries the chest";
  past_first_start();
  place("DebugAdsPanel");
  click("DebugAdsPanel", "open");
  for (int hour = 0; hour < 4; ++hour) click("DebugAdsPanel", "List/forward_one_hour");
  click("DebugAdsPanel", "List/close");
  now += kTicksPerSecond;  // and the device's own second goes by
  EXPECT_EQ(world().find("collect"), nullptr) << "the chest looks again at its next tick";
  run_for(1.05);
  click("collect");
  EXPECT_EQ(cash(), 3000);
}

TEST_F(Played, TheExitPromptShowsOneCrossPromotionEntryAndYesQuits) {
  world().prefs().set_int("isConsentYes", 0);
  to_menu();
  past_first_start();
  SceneObject& exit = place("ExitPrompt");
  exit.set_active(false);
  exit.set_active(true);  // the menu's quit button
  SceneObject* promo = world().find("CrossPromotion");
  ASSERT_NE(promo, nullptr);
  int shown = 0;
  for (SceneObject* game : promo->transform().children()) shown += game->active_self() ? 1 : 0;
  EXPECT_EQ(shown, 1);
  click("exitYes");
  EXPECT_TRUE(world().quit_requested());
}

}  // namespace
