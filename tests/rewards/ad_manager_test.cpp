/*
 * Plays the ad network's part against the ad manager and checks what the manager does with
 * consent, rewards, the clock and the log. A test makes a manager, asks it for an ad, emits
 * network events and runs a frame, in which the manager's handlers react. Rewards depend on the
 * type kept from the latest request and are paid into the stored preferences, which survive a
 * restart of the world. Skin rewards also depend on the chosen vehicle and the game mode, which
 * live outside the manager.
 */
#include <algorithm>
#include <climits>

#include "engine/core/prefs.h"
#include "menus/garage.h"
#include "menus/store.h"
#include "progress/game_data.h"
#include "progress/run_state.h"
#include "rewards/ad_manager.h"
#include "support/harness.h"

using namespace engine;

namespace {

class AdManager : public testing_support::WorldTest {
 protected:
  /// A manager on its object with a consent popup beside it, as in the first scene.
  AddsManager& make_manager() {
    // Both objects are created inactive, so the popup and the next scene are in place before the
    // manager wakes. Activating it and running one frame completes its start.
    popup = &world().create_object("ConsentPopup", nullptr, false);
    SceneObject& o = world().create_object("AddsManager", nullptr, false);
    AddsManager& m = o.add_component<AddsManager>();
    m.adsConcentPopup = popup;
    m.nextSceneName = "Menu";
    o.set_active(true);
    frames(1);  // start
    return m;
  }
  bool logged(const std::string& line) const {
    // Compares whole lines, so a line that merely contains the text does not count.
    return std::find(log_lines().begin(), log_lines().end(), line) != log_lines().end();
  }
  int logged_count(const std::string& line) const {
    return static_cast<int>(std::count(log_lines().begin(), log_lines().end(), line));
  }
  /// Sends an event of the rewarded video and delivers it.
  void rewarded(AdEvent event, std::string message = {}) {
    ads().emit(AdFormat::Rewarded, event, std::move(message));
    frames(1);
  }
  // The default of 2500 is what a player has before any cash is stored, so the first reward of 500
  // reads as 3000.
  int cash() { return world().prefs().get_int("cash", 2500); }

  SceneObject* popup = nullptr;
};

// Compared with the full record, so the order matters: both consent values must reach the network
// before it is initialized.
const std::vector<std::string> kStartCalls = {"set_user_consent false", "set_under_age_of_consent false",
                                              "set_logging true", "initialize"};

TEST_F(AdManager, FirstLaunchAsksForConsentWithTheClockStoppedAndLaterLaunchesDoNot) {
  AddsManager& m = make_manager();
  EXPECT_TRUE(popup->active_self());
  EXPECT_EQ(world().time_scale(), 0.0f);
  EXPECT_EQ(world().prefs().get_int("IsFirstTime"), 1);
  EXPECT_EQ(world().prefs().get_int("IsFirstTimePlayed"), 1);
  EXPECT_TRUE(m.object().persistent());
  EXPECT_EQ(ads().calls(), kStartCalls) << "the network starts with consent false during the first run";
  for (AdFormat f : {AdFormat::Banner, AdFormat::Interstitial, AdFormat::Rewarded}) EXPECT_TRUE(ads().has_handler(f));
  EXPECT_TRUE(logged("LogSentBytovik"));

  run_for(30);
  EXPECT_EQ(ads().count("show_banner"), 0) << "the banner waits for game time, which stands still";
  m.RejectConsent();
  EXPECT_EQ(world().time_scale(), 1.0f);
  // The default of -1 tells a stored refusal, 0, from a choice that was never written.
  EXPECT_EQ(world().prefs().get_int("isConsentYes", -1), 0);
  // Stops at 0.9 s and then at 1.1 s, on either side of the one-second wait for the next scene.
  run_for(0.9);
  EXPECT_NE(world().scenes().active_scene_name(), "Menu");
  run_for(0.2);
  EXPECT_EQ(world().scenes().active_scene_name(), "Menu") << "the next scene 1 s after the choice";
  // Brings the time since the choice to 9.9 s, and the next step to 10.1 s, around the banner's
  // ten seconds. The 30 s spent with the clock stopped do not count towards it.
  run_for(8.8);
  EXPECT_EQ(ads().count("show_banner"), 0);
  run_for(0.2);
  ASSERT_EQ(ads().count("show_banner"), 1) << "the banner 10 s of game time after the choice";
  // The last call is show_banner, so the one before it must set the position; the banner is placed
  // before it is shown.
  EXPECT_EQ(ads().calls()[ads().calls().size() - 2], "set_banner_position bottom");

  // A later launch: the stored choice, no popup, the clock running.
  world().prefs().set_int("isConsentYes", 1);  // as the settings switch would leave it
  // A restart gives a new world and an empty network record but keeps the preferences, as closing
  // and reopening the game would.
  restart_world();
  make_manager();
  EXPECT_FALSE(popup->active_self());
  EXPECT_EQ(world().time_scale(), 1.0f);
  EXPECT_EQ(ads().calls().front(), "set_user_consent true") << "the stored choice reaches the network at start";
  // No question is asked this time, so the ten seconds run from the start itself.
  run_for(9.9);
  EXPECT_EQ(ads().count("show_banner"), 0);
  run_for(0.2);
  EXPECT_EQ(ads().count("show_banner"), 1);
}

TEST_F(AdManager, AcceptedConsentReachesTheNetworkOnlyAtTheNextStart) {
  AddsManager& m = make_manager();
  m.AcceptConsent();
  run_for(2);
  EXPECT_EQ(world().prefs().get_int("isConsentYes"), 1);
  // Accepting stores the choice but sends nothing to the running network, which was started with
  // false.
  EXPECT_EQ(ads().count("set_user_consent true"), 0);
  restart_world();
  make_manager();
  // The record began again with the restart, so both counts describe the second start alone: one
  // true and no false.
  EXPECT_EQ(ads().count("set_user_consent true"), 1);
  EXPECT_EQ(ads().count("set_user_consent false"), 0);
}

TEST_F(AdManager, EachRewardTypePaysItsFixedAmountWhenTheVideoFinishes) {
  // passed is the amount given with the request; cash and coins are what the player must gain from
  // it.
  struct Case {
    const char* type;
    int passed;
    AdEvent event;
    int cash, coins;
  };
  // The amount passed has no influence: 0 and 1234 both pay 500. Types are matched by exact
  // spelling, so Cash pays nothing, and a video that is closed or fails to show pays nothing
  // either.
  const Case cases[] = {
      {"cash", 0, AdEvent::Finished, 500, 0},        {"cash", 1234, AdEvent::Finished, 500, 0},
      {"cash", 500, AdEvent::Closed, 0, 0},          {"cash", 500, AdEvent::ShowFailed, 0, 0},
      {"cashandgold", 7, AdEvent::Finished, 0, 50},  {"gold", 100, AdEvent::Finished, 0, 0},
      {"continue", 1, AdEvent::Finished, 0, 0},      {"Cash", 500, AdEvent::Finished, 0, 0},
      {"", 0, AdEvent::Finished, 0, 0},              {"bonus", 500, AdEvent::Finished, 0, 0},
  };
  AddsManager& m = make_manager();
  m.AcceptConsent();
  for (const Case& c : cases) {
    // Each row is measured as a difference, because earlier rows have already raised the balances.
    int cash_before = cash(), coins_before = world().prefs().get_int("Coins");
    ASSERT_TRUE(m.ShowRewardedAd(c.type, c.passed));
    rewarded(c.event, "because");
    EXPECT_EQ(cash() - cash_before, c.cash) << c.type << " " << ad_event_name(c.event);
    EXPECT_EQ(world().prefs().get_int("Coins") - coins_before, c.coins) << c.type;
    // The type is logged for every finished video in the table, including types that pay neither
    // cash nor coins.
    if (c.event == AdEvent::Finished) {
      EXPECT_TRUE(logged(std::string("reward type ==") + c.type)) << c.type;
    }
  }
}

TEST_F(AdManager, RewardsStopAtTheLimitOfTheirCounters) {
  AddsManager& m = make_manager();
  m.AcceptConsent();
  Prefs& prefs = world().prefs();
  // Only 47 below the largest int, so adding 500 would overflow; the sum must stop at 2147483647.
  // Coins have room for 10 of their 50, and the skin counter has none left.
  prefs.set_int("cash", 2147483600);
  prefs.set_int("Coins", INT_MAX - 10);
  // unlockKey holds the name of another preference, and that one is the counter an unlockSkin
  // reward raises.
  prefs.set_string("unlockKey", "skinsSeen");
  prefs.set_int("skinsSeen", INT_MAX);
  for (const char* type : {"cash", "cashandgold", "unlockSkin"}) {
    ASSERT_TRUE(m.ShowRewardedAd(type, 0));
    rewarded(AdEvent::Finished);
  }
  EXPECT_EQ(prefs.get_int("cash"), INT_MAX);
  EXPECT_EQ(prefs.get_int("Coins"), INT_MAX);
  EXPECT_EQ(prefs.get_int("skinsSeen"), INT_MAX);
}

TEST_F(AdManager, TheLaterRequestIsPaidAndAFinishWithoutNewRequestPaysItAgain) {
  AddsManager& m = make_manager();
  m.ShowRewardedAd("cashandgold", 0);
  // The manager keeps one reward type, so this request replaces the coins asked for just before.
  // The first finish takes cash from 2500 to 3000 and leaves the coins at 0.
  m.ShowRewardedAd("cash", 0);
  rewarded(AdEvent::Finished);
  EXPECT_EQ(cash(), 3000);
  EXPECT_EQ(world().prefs().get_int("Coins"), 0);
  // No request was made in between, yet the kept type still applies and pays another 500.
  rewarded(AdEvent::Finished);
  EXPECT_EQ(cash(), 3500);
  EXPECT_EQ(m.RewardType, "cash") << "never cleared";
}

TEST_F(AdManager, UnlockSkinAndHintRewards) {
  AddsManager& m = make_manager();
  // Names the counter for the next two videos. It does not exist yet, counts from 0 and ends at 2.
  world().prefs().set_string("unlockKey", "skinCounter");
  m.ShowRewardedAdd("unlockSkin", 0);
  rewarded(AdEvent::Finished);
  m.ShowRewardedAdd("unlockSkin", 0);
  rewarded(AdEvent::Finished);
  EXPECT_EQ(world().prefs().get_int("skinCounter"), 2);
  m.ShowRewardedAdd("hintpanel", 0);
  rewarded(AdEvent::Finished);
  EXPECT_EQ(logged_count("reward type ==hintpanel"), 2) << "written a second time for the hint panel";
  GlobalConstant::CarIndex = 4;
  m.ShowRewardedAdd("unskin", 0);
  rewarded(AdEvent::Finished);  // no store: the vehicle chosen last, which the garage shows
  // The key ends in the vehicle followed by the mode: vehicle 4 in mode 0 gives 40.
  EXPECT_EQ(world().prefs().get_int("isSkinPurchased40"), GameData::kOwned);
  EXPECT_TRUE(errors().empty());
}

TEST_F(AdManager, UnskinUnlocksTheSecondSkinOfTheVehicleTheGarageShowsInTheCurrentMode) {
  ASSERT_TRUE(world().scenes().load_now("Menu"));
  frames(1);
  AddsManager& m = make_manager();
  Store* store = nullptr;
  for (const auto& o : world().objects())
    if (auto* s = o->get_component<Store>()) store = s;
  ASSERT_NE(store, nullptr);
  // The store registers itself as the instance once its panel becomes active, and the reward looks
  // there for the vehicle.
  store->object().set_active(true);  // the store panel opens
  frames(1);
  ASSERT_EQ(Store::instance.get(), store);
  GameData::Instance().SetMode(1);
  store->SelectedCar(2);
  m.ShowRewardedAdd("unskin", 0);
  rewarded(AdEvent::Finished);
  // Vehicle 2 in mode 1 gives the ending 21. The same vehicle's skin for mode 0 must stay locked.
  EXPECT_EQ(world().prefs().get_int("isSkinPurchased21"), GameData::kOwned);
  EXPECT_EQ(world().prefs().get_int("isSkinPurchased20"), 0);

  // The garage reached through the bus selection afterwards dresses the bus picked there, while the
  // store still holds vehicle 2: the video unlocks the skin of the bus on show.
  busSelection* buses = nullptr;
  for (const auto& o : world().objects())
    if (auto* b = o->get_component<busSelection>()) buses = b;
  ASSERT_NE(buses, nullptr);
  // The mode is still 1, so bus 0 gives the ending 01. The store's index stays at 2, which shows
  // that the reward follows the vehicle picked last and not the store's own selection.
  buses->selectBus(0);
  ASSERT_EQ(store->index, 2);
  m.ShowRewardedAdd("unskin", 0);
  rewarded(AdEvent::Finished);
  EXPECT_EQ(world().prefs().get_int("isSkinPurchased01"), GameData::kOwned);
}

TEST_F(AdManager, TheClockStopsForInterstitialsAndPausingVideosAndStartsAgainAfterThem) {
  AddsManager& m = make_manager();
  m.AcceptConsent();
  struct Case {
    AdFormat format;
    AdEvent end;
  };
  const Case cases[] = {{AdFormat::Interstitial, AdEvent::Closed},   {AdFormat::Interstitial, AdEvent::ShowFailed},
                        {AdFormat::Rewarded, AdEvent::Closed},       {AdFormat::Rewarded, AdEvent::Finished},
                        {AdFormat::Rewarded, AdEvent::ShowFailed}};
  for (const Case& c : cases) {
    // ShowRewardedAdd stops the clock, while ShowRewardedAd, used further down, leaves it running.
    // The two names differ by one letter.
    if (c.format == AdFormat::Interstitial) m.ShowAdds(); else m.ShowRewardedAdd("cash", 0);
    // The clock stops with the request itself, before the network has reported anything.
    EXPECT_EQ(world().time_scale(), 0.0f);
    ads().emit(c.format, AdEvent::Shown);
    ads().emit(c.format, AdEvent::Clicked);
    frames(1);
    EXPECT_EQ(world().time_scale(), 0.0f) << "shown and clicked leave it stopped";
    // Each of these final events must start the clock again; if one did not, the game would stay
    // frozen after the ad.
    ads().emit(c.format, c.end, "x");
    frames(1);
    EXPECT_EQ(world().time_scale(), 1.0f) << ad_format_name(c.format) << " " << ad_event_name(c.end);
  }
  // Two rows of the table ask for an interstitial, and both are shown although they follow each
  // other directly.
  EXPECT_EQ(ads().count("show_interstitial"), 2) << "no interval or count limit of the game's own";

  EXPECT_TRUE(m.ShowRewardedAd("cash", 0));
  EXPECT_EQ(world().time_scale(), 1.0f) << "this request keeps the clock running";

  // With nothing loaded, a request must not stop the clock, since no closing event would come to
  // start it again.
  ads().interstitial_ready = ads().rewarded_ready = false;
  m.ShowAdds();
  m.ShowRewardedAdd("cash", 0);
  EXPECT_FALSE(m.ShowRewardedAd("cash", 0));
  EXPECT_FALSE(m.IsRewardedAd());
  EXPECT_EQ(world().time_scale(), 1.0f);
  EXPECT_EQ(ads().count("show_interstitial"), 2);
  EXPECT_EQ(logged_count("[Zerbo Ads] Interstitial ad has not been cached."), 1);
  // One line from each of the two rewarded requests. Asking IsRewardedAd writes none.
  EXPECT_EQ(logged_count("[Zerbo Ads] Reward video ad has not been cached."), 2);
}

TEST_F(AdManager, HandlersWriteTheirLines) {
  make_manager();
  // lines holds what must appear for the event; further lines are allowed, except where the loop
  // checks the number.
  struct Case {
    AdFormat format;
    AdEvent event;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {AdFormat::Rewarded, AdEvent::ShowFailed,
       {"[Zerbo Ads] RewardVideoDelegate:ShowFailed\nno fill",
        "[Zerbo Ads] Reward video advertising show failed, the error message:no fill"}},
      {AdFormat::Rewarded, AdEvent::Shown, {"[Zerbo Ads] Reward video advertising has shown successful."}},
      {AdFormat::Rewarded, AdEvent::Closed, {"[Zerbo Ads] Reward video advertising has been closed."}},
      {AdFormat::Interstitial, AdEvent::Closed,
       {"[Zerbo Ads] InterstitialAdDelegate:Closed\nno fill", "[Zerbo Ads] Interstital advertising has been closed."}},
      {AdFormat::Interstitial, AdEvent::ShowFailed,
       {"[Zerbo Ads] Interstital advertising show failed, the error message:no fill"}},
      {AdFormat::Banner, AdEvent::Shown,
       {"[Zerbo Ads] BannerdDelegate:Shown\nno fill", "[Zerbo Ads] Banner advertising has been shown."}},
      {AdFormat::Banner, AdEvent::Clicked, {"[Zerbo Ads] Banner advertising has been clicked."}},
      {AdFormat::Banner, AdEvent::Loaded, {"[Zerbo Ads] BannerdDelegate:Loaded\nno fill"}},
  };
  for (const Case& c : cases) {
    // Remembers where the log ends, so only lines written for this event are searched and an equal
    // line from an earlier row cannot satisfy the check.
    std::size_t before = log_lines().size();
    // Every event carries the same message, so it also appears in lines about events that are not
    // failures.
    ads().emit(c.format, c.event, "no fill");
    frames(1);
    std::vector<std::string> got(log_lines().begin() + static_cast<long>(before), log_lines().end());
    for (const std::string& line : c.lines)
      EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << line;
    if (c.event == AdEvent::Loaded) {
      EXPECT_EQ(got.size(), 1u) << "other kinds get only the first line";
    }
  }
}

TEST_F(AdManager, InstanceIsFoundLazilyAndReadsEmptyWithoutAManager) {
  EXPECT_EQ(AddsManager::Instance.get(), nullptr);
  AddsManager& m = make_manager();
  EXPECT_EQ(AddsManager::Instance.get(), &m);
  EXPECT_EQ(AddsManager::instance.get(), &m);
  // Destruction is completed by the next frame, after which the instance reads as empty again and
  // does not keep a pointer to the old manager.
  world().destroy(m.object());
  frames(1);
  EXPECT_EQ(AddsManager::Instance.get(), nullptr);
}

}  // namespace
