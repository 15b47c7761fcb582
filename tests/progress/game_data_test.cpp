/*
 * Pins down how progress is saved: the exact key behind each getter and setter, the value read
 * when a key is absent, and what outlives a scene load or a restart. GameData puts typed calls
 * over the preferences, so the tests write on one side and read on the other. Storing cash also
 * refreshes the menu's texts, but only while a menu exists. GlobalConstant is the contrast: it
 * survives scene loads and goes back to zero with a restart.
 */
#include "engine/core/prefs.h"
#include "menus/main_menu.h"
#include "progress/game_data.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

class Progress : public testing_support::WorldTest {
 protected:
  GameData& data() { return GameData::Instance(); }
  Prefs& prefs() { return world().prefs(); }
};

TEST_F(Progress, ComposedKeysAndDefaults) {
  // Numbers are appended to the key without a separator, in argument order: getLevelStar(12, 3)
  // reads "Stars123".
  struct Case {
    const char* key;
    // A plain function pointer is enough because the lambdas below capture nothing.
    int (*read)(GameData&);
    int fallback;
  };
  const Case cases[] = {
      {"cash", [](GameData& d) { return d.getCash(); }, 2500},
      {"mode", [](GameData& d) { return d.getMode(); }, 0},
      {"monster", [](GameData& d) { return d.GetLevelMonster(); }, 0},
      {"minitruck", [](GameData& d) { return d.GetLevelminiTruck(); }, 0},
      {"truck", [](GameData& d) { return d.GetLevelEuroTruck(); }, 0},
      {"metrialTexture0", [](GameData& d) { return d.getMetrialID(0); }, 0},
      {"Stars123", [](GameData& d) { return d.getLevelStar(12, 3); }, 0},
      {"xp51", [](GameData& d) { return d.getLevlCash(5, 1); }, 0},
      {"targetCash20", [](GameData& d) { return d.getTargetLevlCash(2, 0); }, 0},
      {"targetStar113", [](GameData& d) { return d.getTargetLevlStar(11, 3); }, 0},
      {"gld7", [](GameData& d) { return d.getLevlGold(7); }, 0},
      {"isPurchased12", [](GameData& d) { return d.GetisPurchased(1, 2); }, 0},
      {"isSkinPurchased30", [](GameData& d) { return d.GetisSkinPurchased(3, 0); }, 0},
      {"selected2", [](GameData& d) { return d.GetSelectedCar(2); }, 0},
      {"EnvironmentID4", [](GameData& d) { return d.GetSelectedEnvironment(4); }, 0},
      {"vehicleType4", [](GameData& d) { return d.GetSelectedvehicleType(4); }, 0},
      {"levelScore10", [](GameData& d) { return d.getLevelScore(10); }, 0},
      {"isfinishlevel", [](GameData& d) { return d.getisFinishLevel(); }, 0},
      {"quality", [](GameData& d) { return d.getQualitySeting(); }, 0},
      {"music", [](GameData& d) { return d.GetMusic(); }, 1},
      {"sound", [](GameData& d) { return d.GetSound(); }, 1},
  };
  for (const Case& c : cases) {
    // The default has to be read before the key is written. 42 differs from every default in the
    // table, so reading it back proves that the getter uses exactly this key.
    EXPECT_EQ(c.read(data()), c.fallback) << c.key << " on a fresh install";
    prefs().set_int(c.key, 42);
    EXPECT_EQ(c.read(data()), 42) << c.key << " is the key read";
  }
}

TEST_F(Progress, SettersWriteTheirKeysAndOwnershipStoresThree) {
  data().SetisPurchased(4, 1);
  EXPECT_EQ(prefs().get_int("isPurchased41"), 3);
  // The getter hands back the raw number instead of a yes or no, so a stored 1 comes out as 1 and
  // doesn't count as owned.
  prefs().set_int("isPurchased00", 1);
  EXPECT_EQ(data().GetisPurchased(0, 0), 1) << "only 3 counts as owned; callers compare with kOwned";
  data().SetisPurchased(0, 0);
  EXPECT_EQ(data().GetisPurchased(0, 0), GameData::kOwned);
  data().SetisSkinPurchased(2, 3);
  EXPECT_EQ(prefs().get_int("isSkinPurchased23"), 3);
  // Mind the argument order: here the value comes first and the mode that completes the key
  // second, so vehicle 5 is stored under selected2. The two setters below take the parts of the
  // key first and the value last.
  data().SetSelectedCar(5, 2);
  EXPECT_EQ(prefs().get_int("selected2"), 5);
  data().setMetrialID(2, 1);
  EXPECT_EQ(prefs().get_int("metrialTexture2"), 1);
  data().setTargetLevlStar(12, 3, 2);
  EXPECT_EQ(prefs().get_int("targetStar123"), 2);
  data().SetMode(3);
  EXPECT_EQ(data().getMode(), 3);
}

TEST_F(Progress, ValuesSurviveARestart) {
  data().setCash(900);
  data().SetLevelMonster(4);
  // Only what reached the saved preferences can come back after this; the instance is asked for
  // again instead of being kept across the restart.
  restart_world();
  EXPECT_EQ(GameData::Instance().getCash(), 900);
  EXPECT_EQ(GameData::Instance().GetLevelMonster(), 4);
}

TEST_F(Progress, SetCashRefreshesTheMenuTextsOnlyWhenAMenuExists) {
  data().setCash(100);
  EXPECT_EQ(data().getCash(), 100) << "no menu: only the value is stored";

  ASSERT_TRUE(world().scenes().load_now("Menu"));
  frames(1);
  ASSERT_TRUE(Main_menu::instance);
  data().setCash(1234);
  Main_menu& menu = *Main_menu::instance;
  for (auto* text : {menu.cash_text.get(), menu.cash_text2.get(), menu.cash_text3.get()}) {
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, "1234");
  }
  // Loading an empty scene destroys the menu. The instance must then test false, since setCash()
  // relies on that to leave the texts alone.
  world().scenes().load_text("empty", R"({"objects": []})", "empty.json");
  EXPECT_FALSE(Main_menu::instance) << "a destroyed menu reads as no menu";
  data().setCash(5);
  EXPECT_EQ(data().getCash(), 5);
}

TEST_F(Progress, MenuShowsFreshInstallCash) {
  ASSERT_TRUE(world().scenes().load_now("Menu"));
  frames(1);
  EXPECT_EQ(Main_menu::instance->cash_text->text, "2500");
}

TEST_F(Progress, RunStateStartsAtZeroAndSurvivesSceneLoads) {
  EXPECT_EQ(GlobalConstant::CarIndex, 0);
  EXPECT_FALSE(GlobalConstant::isPressed);
  // Values other than the default, so that both surviving the scene load and being reset by the
  // restart can be seen.
  GlobalConstant::CarIndex = 3;
  GlobalConstant::failReason = 2;
  ASSERT_TRUE(world().scenes().load_now("Menu"));
  EXPECT_EQ(GlobalConstant::CarIndex, 3);
  EXPECT_EQ(GlobalConstant::failReason, 2);
  restart_world();
  EXPECT_EQ(GlobalConstant::CarIndex, 0) << "a new launch starts at 0";
  EXPECT_EQ(GlobalConstant::failReason, 0);
}

}  // namespace
