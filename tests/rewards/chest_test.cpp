/*
 * Checks the timed chest, the stored form of its unlock time and the free cash panel. The chest
 * works with two clocks: a wall clock the test moves by hand decides how much waiting is left, and
 * passing frames decide when the chest looks again. A test stores an unlock time first and then
 * makes the chest, which reads it on activation and fills its texts at once. Rewards and unlock
 * times are kept in the preferences, so a restarted world goes on from them.
 */
#include <climits>
#include <cstdlib>
#include <ctime>

#include "engine/core/prefs.h"
#include "rewards/ad_manager.h"
#include "rewards/chest.h"
#include "support/harness.h"

using namespace engine;

namespace {

constexpr CalendarTicks kSecond = kTicksPerSecond;
constexpr CalendarTicks kHour = 3600 * kSecond;
constexpr CalendarTicks k2024 = 638'396'640'000'000'000;  // 2024-01-01 00:00:00 UTC

TEST(UnlockTime, StoredFormRoundTripsAndBadTextsAreRefused) {
  // The stored text is the tick count with the top bit set, printed as a signed 64-bit number:
  // 638396640000000000 minus 9223372036854775808 gives -8584975396854775808.
  EXPECT_EQ(encode_unlock_time(k2024), "-8584975396854775808");
  EXPECT_EQ(decode_unlock_time("-8584975396854775808"), k2024);
  for (CalendarTicks t : {CalendarTicks{0}, k2024 + 1, kMaxCalendarTicks})
    EXPECT_EQ(decode_unlock_time(encode_unlock_time(t)), t);
  EXPECT_EQ(decode_unlock_time("638396640000000000"), k2024) << "a value without the local mark still names its instant";
  // Refused are an empty text, letters, a letter O among the digits, spaces at either end, a
  // number too large for 64 bits and a fraction. The text -1 is a valid number but names no
  // instant in the calendar's range.
  for (const char* bad : {"", "abc", "-85849753968547758O8", " -8584975396854775808", "-8584975396854775808 ",
                          "99999999999999999999", "-1", "1.5"})
    EXPECT_FALSE(decode_unlock_time(bad).has_value()) << '"' << bad << '"';
}

class Chest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // The wall clock reads the now field, so time moves only when a test changes it; running
    // frames does not advance it.
    set_wall_clock([this] { return now; });
  }
  void TearDown() override {
    // The installed clock captures this fixture and must be removed before the fixture goes away.
    set_wall_clock({});
    WorldTest::TearDown();
  }
  ChestByTime& make_chest() {
    // Stays inactive until every field is set, because activation already compares the times and
    // writes to these texts.
    SceneObject& o = world().create_object("Chest", nullptr, false);
    auto text = [&](const char* name) { return &world().create_object(name, &o).add_component<Text>(); };
    locked = &world().create_object("Locked", &o);
    unlocked = &world().create_object("Unlocked", &o);
    ChestByTime& c = o.add_component<ChestByTime>();
    c.rewardCash = 500;
    c.timeInHours = 4;
    c.lockedObject = locked;
    c.unlockedObject = unlocked;
    c.hours = text("H");
    c.min = text("M");
    c.sec = text("S");
    c.chestInfo = text("Info");
    c.recievedCash = text("Recieved");
    c.cashDisplayerText = text("Cash");
    o.set_active(true);
    return c;
  }
  // Stores an unlock time that many ticks from now; a negative value lies in the past. Must be
  // called before make_chest(), which reads it.
  void store_left(CalendarTicks left) { world().prefs().set_string("UnlockChestTime", encode_unlock_time(now + left)); }

  CalendarTicks now = k2024 + 12345 * kSecond;
  SceneObject* locked = nullptr;
  SceneObject* unlocked = nullptr;
};

TEST_F(Chest, LockedTextsShowTruncatedHoursMinutesAndSecondsWithoutDays) {
  struct Case {
    CalendarTicks left;
    const char *h, *m, *s;
  };
  // Whole days are dropped, so 30 hours show as 6. Fractions are cut off, not rounded: a tenth of
  // a second under 4 hours shows 3, 59 and 59.
  const Case cases[] = {{kHour + 2 * 60 * kSecond + 3 * kSecond, "1", "2", "3"},
                        {0, "0", "0", "0"},
                        {30 * kHour, "6", "0", "0"},
                        {4 * kHour - kSecond / 10, "3", "59", "59"}};
  for (const Case& c : cases) {
    store_left(c.left);
    ChestByTime& chest = make_chest();
    EXPECT_EQ(chest.hours->text, c.h);
    EXPECT_EQ(chest.min->text, c.m);
    EXPECT_EQ(chest.sec->text, c.s);
    EXPECT_EQ(chest.chestInfo->text, std::string("Get 500 cash in ") + c.h + " : " + c.m + " : " + c.s + " .");
    EXPECT_TRUE(locked->active_self());
    EXPECT_FALSE(unlocked->active_self());
    // Removes this chest before the next row stores a new time, so that no two chests work on the
    // same key.
    world().destroy(chest.object());
    frames(1);
  }
}

TEST_F(Chest, UnlocksOnTheTickAfterItsInstantEvenWithTheClockStoppedAndCollectingStartsAFullWait) {
  store_left(0);
  ChestByTime& chest = make_chest();
  // The chest must keep checking while the game clock stands still, as it does during a pause.
  world().set_time_scale(0);
  EXPECT_TRUE(locked->active_self()) << "at the very instant the chest is still locked";
  // One hundredth of a second past the unlock time is enough. The run of 1.02 s then covers the
  // next check, which comes once a second.
  now += kSecond / 100;
  run_for(1.02);
  EXPECT_FALSE(locked->active_self());
  EXPECT_TRUE(unlocked->active_self());
  EXPECT_EQ(chest.chestInfo->text, "Get 500 cash Now.");
  EXPECT_EQ(chest.recievedCash->text, "Recieve 500 cash");
  EXPECT_EQ(chest.cashDisplayerText->text, "500 $");

  chest.GetReward();
  EXPECT_EQ(world().prefs().get_int("cash", 2500), 3000);
  EXPECT_FALSE(unlocked->active_self()) << "the collect button goes at once";
  // The new wait counts from the moment of collection, not from the old unlock time, so a late
  // player still waits the full 4 hours.
  EXPECT_EQ(world().prefs().get_string("UnlockChestTime"), encode_unlock_time(now + 4 * kHour));
  EXPECT_EQ(chest.chestInfo->text, "Get 500 cash in 4 : 0 : 0 .");
  // An hour and half a second later, 2:59:59.5 is left, and the half second is cut off in the
  // text.
  now += kHour + kSecond / 2;
  run_for(1.02);
  EXPECT_EQ(chest.chestInfo->text, "Get 500 cash in 2 : 59 : 59 .") << "the ticking goes on after a collection";
}

TEST_F(Chest, CollectingNearTheCashLimitStopsThere) {
  world().prefs().set_int("cash", 2147483600);
  // Puts the unlock time a second into the past, so the chest can be collected as soon as it
  // exists.
  store_left(-kSecond);
  ChestByTime& chest = make_chest();
  chest.GetReward();
  EXPECT_EQ(world().prefs().get_int("cash"), INT_MAX) << "no wrap to a negative sum";
  // The new wait starts even though only 47 of the 500 could be added.
  EXPECT_EQ(world().prefs().get_string("UnlockChestTime"), encode_unlock_time(now + 4 * kHour));
}

TEST_F(Chest, AFreshInstallOrABadStoredValueStartsAFullWait) {
  ChestByTime& chest = make_chest();
  EXPECT_EQ(world().prefs().get_string("UnlockChestTime"), encode_unlock_time(now + 4 * kHour));
  EXPECT_EQ(chest.chestInfo->text, "Get 500 cash in 4 : 0 : 0 .");
  world().destroy(chest.object());
  frames(1);

  // Each of these is unreadable as a time. The chest must replace it with a full wait instead of
  // unlocking or reporting an error.
  for (const char* bad : {"tomorrow", "-1", ""}) {
    world().prefs().set_string("UnlockChestTime", bad);
    ChestByTime& again = make_chest();
    EXPECT_EQ(again.chestInfo->text, "Get 500 cash in 4 : 0 : 0 .") << bad;
    EXPECT_EQ(world().prefs().get_string("UnlockChestTime"), encode_unlock_time(now + 4 * kHour));
    world().destroy(again.object());
    frames(1);
  }
  // The preference now has another type, so reading it as text gives no usable time and leads to
  // the same full wait.
  world().prefs().set_int("UnlockChestTime", 7);  // a number where text belongs
  EXPECT_EQ(make_chest().chestInfo->text, "Get 500 cash in 4 : 0 : 0 .");
  EXPECT_TRUE(errors().empty());
}

TEST_F(Chest, ATimeZoneChangeBetweenLaunchesLeavesTheRemainingTime) {
  const char* old = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid after setenv changes the
  // variable.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  store_left(2 * kHour + 5 * kSecond);
  EXPECT_EQ(make_chest().chestInfo->text, "Get 500 cash in 2 : 0 : 5 .");
  restart_world();
  // EST5 is five hours behind UTC. The wall clock has not moved, so a wait that depended on local
  // time would be five hours off here.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(make_chest().chestInfo->text, "Get 500 cash in 2 : 0 : 5 .");
  // Puts the zone back as it was. A variable that was not set is removed, since an empty TZ is not
  // the same as none.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

class FreeCashPanel : public testing_support::WorldTest {
 protected:
  FreeCash& make_panel(int reward) {
    SceneObject& o = world().create_object("FreeCash", nullptr, false);
    // Only the question is switched on; the reward and the not-available popups start hidden. The
    // amount text sits inside the reward popup.
    confirm = &world().create_object("Confirm", &o);
    get = &world().create_object("Get", &o, false);
    none = &world().create_object("None", &o, false);
    FreeCash& f = o.add_component<FreeCash>();
    f.reward = reward;
    f.popupViewAddsConfirmation = confirm;
    f.popupGetReward = get;
    f.popupRewardNotAvailble = none;
    f.cash = &world().create_object("CashText", get).add_component<Text>();
    o.set_active(true);
    return f;
  }
  SceneObject *confirm = nullptr, *get = nullptr, *none = nullptr;
};

TEST_F(FreeCashPanel, ShowsTheScenesAmountButTheVideoPays500) {
  world().prefs().set_int("isConsentYes", 0);
  world().create_object("Ads").add_component<AddsManager>();
  frames(1);
  // The panel shows its own 300, but the manager pays its fixed 500 for the video, which takes
  // cash from 2500 to 3000.
  FreeCash& panel = make_panel(300);
  panel.btnViewAdd();
  EXPECT_TRUE(get->active_self());
  EXPECT_FALSE(confirm->active_self());
  EXPECT_EQ(panel.cash->text, "300");
  EXPECT_EQ(world().time_scale(), 1.0f) << "this video keeps the clock running";
  // The reward popup was already open before this event; the cash itself is paid only once the
  // video reports that it finished.
  ads().emit(AdFormat::Rewarded, AdEvent::Finished);
  frames(1);
  EXPECT_EQ(world().prefs().get_int("cash", 2500), 3000);

  panel.btnClosePopup();
  EXPECT_FALSE(panel.object().active_self());
  // With no video loaded, the same button must lead to the not-available popup.
  ads().rewarded_ready = false;
  panel.object().set_active(true);
  EXPECT_TRUE(confirm->active_self()) << "opening again starts at the question";
  EXPECT_FALSE(get->active_self());
  panel.btnViewAdd();
  EXPECT_TRUE(none->active_self());
  EXPECT_FALSE(confirm->active_self());
}

TEST_F(FreeCashPanel, WithoutAnAdManagerNoVideoIsAvailable) {
  FreeCash& panel = make_panel(500);
  panel.btnViewAdd();
  EXPECT_TRUE(none->active_self());
  EXPECT_FALSE(get->active_self());
  // Without a manager the request never reaches the network, although the panel still gives the
  // player an answer.
  EXPECT_EQ(ads().count("show_rewarded"), 0);
}

}  // namespace
