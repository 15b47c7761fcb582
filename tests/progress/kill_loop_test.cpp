// Kills the game at random moments while it buys vehicles, collects the reward chest and pays
// rewarded videos, and checks after every kill that the saves hold the state after some whole number
// of those operations: never cash paid without the vehicle, never a chest or a video paid twice.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "engine/ads/ads.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/setup/setup.h"
#include "engine/core/world.h"
#include "menus/store.h"
#include "progress/game_data.h"
#include "rewards/ad_manager.h"
#include "rewards/chest.h"
#include "support/harness.h"

namespace {
namespace fs = std::filesystem;
using namespace engine;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 320;
constexpr int kMaxStepsPerRun = 400;  // bounds a run nobody kills
constexpr int kStartCash = 1'000'000'000;
constexpr int kChestCash = 700;
constexpr int kVideoCash = 500;  // the fixed amount of the reward type "cash"
// Each collection waits this many hours more than the one before, so that the stored unlock instant
// tells how many collections there were.
constexpr double kHoursPerCollection = 100;

// Operation `step` (from 1): purchases, chest collections and videos in turn.
enum class Op { Buy, Chest, Video };
Op op_of(int step) { return static_cast<Op>(step % 3); }
int price_of(int purchase) { return 100 + purchase; }

// What the saves hold after the first `steps` operations (kept as they are worked out).
struct Expected {
  long long cash = kStartCash;
  int purchases = 0;
  int collections = 0;
};
Expected after(int steps) {
  static std::vector<Expected> states(1);
  while (static_cast<int>(states.size()) <= steps) {
    const int step = static_cast<int>(states.size());
    Expected e = states.back();
    switch (op_of(step)) {
      case Op::Buy: e.cash -= price_of(++e.purchases); break;
      case Op::Chest: e.cash += kChestCash, ++e.collections; break;
      case Op::Video: e.cash += kVideoCash; break;
    }
    states.push_back(e);
  }
  return states[static_cast<std::size_t>(steps)];
}

// What the saves hold now.
struct Seen {
  long long cash = 0;
  int owned_last = 0;     // the value under the key of the last purchase expected (3 = owned)
  int owned_next = 0;     // and under the key of the purchase after it (must be absent)
  long long collections = -1;
};

// Runs in the forked child: the game's own operations from step `first`, until killed.
[[noreturn]] void run_game(const fs::path& data, int first, int ack_fd) {
  set_log_echo(false);
  World world(WorldPaths{testing_support::assets_dir(), data, data / "cache"}, 1);
  setup(world, {.ads = SetupOptions::Ads::Scripted});
  if (!world.prefs().persistent()) _exit(3);
  Expected state = after(first - 1);

  Store& store = world.create_object("Store", nullptr, false).add_component<Store>();  // never shown
  SceneObject& chest_object = world.create_object("Chest", nullptr, false);
  for (const char* name : {"Locked", "Unlocked"}) world.create_object(name, &chest_object);
  ChestByTime& chest = chest_object.add_component<ChestByTime>();
  chest.rewardCash = kChestCash;
  chest_object.set_active(true);
  SceneObject& ads_object = world.create_object("AddsManager", nullptr, false);
  AddsManager& ads = ads_object.add_component<AddsManager>();
  ads_object.set_active(true);
  world.frame(1.0 / 60);
  ads.AcceptConsent();
  auto& network = *world.subsystem<ScriptedAdNetwork>();

  for (int step = first; step < first + kMaxStepsPerRun; ++step) {
    switch (op_of(step)) {
      case Op::Buy: {
        const int n = ++state.purchases;
        store.carCashPrice.assign(static_cast<std::size_t>(n) + 1, 0);
        store.carCashPrice[static_cast<std::size_t>(n)] = price_of(n);
        store.index = n;
        store.Buy();
        break;
      }
      case Op::Chest:
        chest.timeInHours = kHoursPerCollection * ++state.collections;
        chest.GetReward();
        break;
      case Op::Video:
        if (!ads.ShowRewardedAd("cash", kVideoCash)) _exit(5);
        network.emit(AdFormat::Rewarded, AdEvent::Finished, {});
        world.frame(1.0 / 60);  // the event is delivered, and the reward paid, in a frame
        break;
    }
    const std::int32_t ack = step;
    if (write(ack_fd, &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) _exit(4);
  }
  _exit(0);  // skips destructors: the saves are left as a crash would leave them
}

Seen read_saves(const fs::path& data, int purchases) {
  auto prefs = Prefs::open(data / "prefs.db");
  Seen seen;
  seen.cash = prefs->get_int("cash", 2500);
  seen.owned_last = purchases > 0 ? prefs->get_int(ComposedKey("isPurchased", purchases, 0), 0) : 3;
  seen.owned_next = prefs->has_key(ComposedKey("isPurchased", purchases + 1, 0)) ? 3 : 0;
  if (auto unlock = decode_unlock_time(prefs->get_string("UnlockChestTime")))
    seen.collections = std::llround(static_cast<double>(*unlock - wall_now()) /
                                    (kHoursPerCollection * 3600.0 * static_cast<double>(kTicksPerSecond)));
  return seen;
}

bool matches(const Seen& seen, const Expected& e) {
  return seen.cash == e.cash && seen.owned_last == 3 && seen.owned_next == 0 && seen.collections == e.collections;
}

// Latest step acknowledged on the pipe; 4-byte writes to a pipe are atomic.
int drain(int fd, int last) {
  std::int32_t buf[1024];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return last;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return last;
    if (n >= static_cast<ssize_t>(sizeof buf[0])) last = buf[n / static_cast<ssize_t>(sizeof buf[0]) - 1];
  }
}

TEST(KillLoop, NoCashIsLostOrPaidTwiceWhenTheGameIsKilledMidOperation) {
  set_log_echo(false);
  std::random_device seed;
  fs::path data;
  do {
    data = fs::temp_directory_path() / ("stopline-kill-loop-" + std::to_string(getpid()) + "-" + std::to_string(seed()));
  } while (!fs::create_directory(data));
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      set_log_echo(true);
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{data};
  {
    auto prefs = Prefs::open(data / "prefs.db");
    prefs->set_int("cash", kStartCash);
    prefs->set_string("UnlockChestTime", encode_unlock_time(wall_now()));
    prefs->set_int("isConsentYes", 1);
  }

  std::mt19937 rng(0x4b11u);
  int done = 0;  // operations the saves hold whole
  int kills = 0, mid_operation = 0;
  for (int run = 0; kills < kKills && !::testing::Test::HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " from step " + std::to_string(done + 1));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      run_game(data, done + 1, fds[1]);
    }
    close(fds[1]);
    // Most kills land among the operations; some during start-up.
    const int wait_us = static_cast<int>(rng() % 40'000);
    const auto deadline = Clock::now() + std::chrono::microseconds(wait_us);
    int last = done;
    while (Clock::now() < deadline) last = drain(fds[0], last);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    last = drain(fds[0], last);
    close(fds[0]);
    const bool killed = WIFSIGNALED(status);
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "the game failed with " << status;
    kills += killed;

    // The saves hold every acknowledged operation, and the one in flight wholly or not at all.
    std::optional<int> whole;
    for (int steps : {last, last + 1}) {
      if (matches(read_saves(data, after(steps).purchases), after(steps))) whole = steps;
    }
    const Seen seen = read_saves(data, after(last).purchases);
    ASSERT_TRUE(whole.has_value()) << "torn or lost operation after step " << last << ": cash " << seen.cash
                                   << " (expected " << after(last).cash << "), last purchase " << seen.owned_last
                                   << ", collections " << seen.collections << " (expected " << after(last).collections
                                   << ")";
    mid_operation += *whole == last + 1;
    done = *whole;
  }
  EXPECT_GE(kills, kKills);
  RecordProperty("kills", std::to_string(kills));
  RecordProperty("operations", std::to_string(done));
  RecordProperty("kills_after_an_unacknowledged_commit", std::to_string(mid_operation));
  std::printf("kill loop: %d kills, %d operations in all, %d kills between a commit and its acknowledgement\n", kills,
              done, mid_operation);
}

}  // namespace
