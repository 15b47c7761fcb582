// Kills a writing process at random moments and checks that the store it leaves behind is intact
// and holds every write the writer saw acknowledged.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/prefs.h"

namespace {
namespace fs = std::filesystem;
using engine::Prefs;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 240;
constexpr int kFreshStoreEvery = 12;
constexpr int kMaxSteps = 999'999;    // keeps values unique per round and bounds a writer nobody kills

// One write of the writer's sequence; the parent replays the same sequence to know what to expect.
struct Write {
  std::string key;
  bool text = false;
  int ivalue = 0;
  std::string svalue;
};

Write step_write(int round, int step) {
  const int stamp = round * 1'000'000 + step;
  if (step % 5 == 0) return {"t" + std::to_string(step % 16), true, 0, "r" + std::to_string(stamp)};
  if (step % 5 == 4) return {"count", false, stamp, {}};
  return {"k" + std::to_string(step % 64), false, stamp, {}};
}

// The value a key holds, in either kind; absent keys are std::nullopt.
struct Stored {
  bool text = false;
  int ivalue = 0;
  std::string svalue;
  bool operator==(const Stored&) const = default;
};
using Model = std::map<std::string, Stored>;

Stored stored(const Write& w) { return {w.text, w.ivalue, w.svalue}; }

std::optional<Stored> read_back(const Prefs& prefs, const std::string& key, bool text) {
  if (!prefs.has_key(key)) return std::nullopt;
  if (text) {
    const std::string* value = prefs.find_string(key);
    return value ? std::optional<Stored>(Stored{true, 0, *value}) : std::nullopt;
  }
  return Stored{false, prefs.get_int(key, INT32_MIN), {}};
}

int count_rows(const fs::path& file) {
  sqlite3* db = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM prefs", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      rows = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

// Runs in the forked child: writes until killed, acknowledging each returned set on the pipe.
[[noreturn]] void run_writer(const fs::path& file, int round, int ack_fd) {
  engine::set_log_echo(false);
  auto prefs = Prefs::open(file);
  if (!prefs->persistent()) _exit(3);
  for (int step = 1; step <= kMaxSteps; ++step) {
    const Write w = step_write(round, step);
    if (w.text) {
      prefs->set_string(w.key, w.svalue);
    } else {
      prefs->set_int(w.key, w.ivalue);
    }
    const std::int32_t ack = step;
    if (write(ack_fd, &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) _exit(4);
  }
  _exit(0);  // skips destructors: the store is left exactly as a crash would leave it
}

// Reads acknowledgements from the pipe; 4-byte writes to a pipe are atomic, reads may split them.
class AckReader {
 public:
  explicit AckReader(int fd) : fd_(fd) {}

  // Waits up to `timeout` for data; false once the writer end is closed.
  bool pump(std::chrono::nanoseconds timeout) {
    if (timeout < std::chrono::nanoseconds::zero()) timeout = std::chrono::nanoseconds::zero();
    pollfd p{fd_, POLLIN, 0};
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec ts{static_cast<time_t>(secs.count()), static_cast<long>((timeout - secs).count())};
    if (ppoll(&p, 1, &ts, nullptr) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.insert(pending_.end(), buf, buf + n);
    std::size_t used = 0;
    for (; pending_.size() - used >= sizeof(std::int32_t); used += sizeof(std::int32_t)) {
      std::memcpy(&last_, pending_.data() + used, sizeof last_);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
  }

  void drain_to_eof() {
    while (pump(std::chrono::seconds(10))) {
    }
  }

  int last() const { return last_; }

 private:
  int fd_;
  std::int32_t last_ = 0;
  std::vector<char> pending_;
};

TEST(PrefsCrashTest, KilledWriterLosesNothingAcknowledged) {
  engine::set_log_echo(false);
  std::random_device seed;
  fs::path dir;
  do {
    dir = fs::temp_directory_path() / ("stopline-prefs-crash-" + std::to_string(getpid()) + "-" + std::to_string(seed()));
  } while (!fs::create_directory(dir));
  const fs::path file = dir / "prefs.db";

  std::vector<std::string> errors;
  // Undone on every exit, failed assertions included: the subscriber points at this frame.
  struct Cleanup {
    fs::path dir;
    int handle;
    ~Cleanup() {
      engine::unsubscribe_log(handle);
      engine::set_log_echo(true);
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir, engine::subscribe_log([&](std::string_view text, std::string_view, engine::LogType type) {
              if (type == engine::LogType::Error) errors.emplace_back(text);
            })};

  std::mt19937 rng(0x5709u);
  Model model;
  long total_acks = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool fresh = round % kFreshStoreEvery == 0;
    if (fresh) {
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
      model.clear();
    }

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      run_writer(file, round, fds[1]);
    }
    close(fds[1]);
    AckReader acks(fds[0]);

    // Kill points: during open or the first writes (always so while the file is being created),
    // right at the first acknowledgement, or later.
    const int mode = fresh ? 0 : static_cast<int>(rng() % 10);
    Clock::time_point deadline;
    if (mode == 0) {
      // Creating a file syncs a few times, so fresh rounds get a longer spread to land in every step.
      deadline = Clock::now() + std::chrono::microseconds(rng() % (fresh ? 15'000 : 3000));
    } else {
      const auto give_up = Clock::now() + std::chrono::seconds(20);
      while (acks.last() == 0 && Clock::now() < give_up && acks.pump(give_up - Clock::now())) {
      }
      const auto delay = mode == 1 ? std::chrono::microseconds(0) : std::chrono::microseconds(rng() % 20'000);
      deadline = Clock::now() + delay;
    }
    while (Clock::now() < deadline && acks.pump(deadline - Clock::now())) {
    }
    const bool waited_for_first = mode != 0;
    const bool got_first = acks.last() > 0;
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    acks.drain_to_eof();
    close(fds[0]);
    const bool finished = WIFEXITED(status);
    ASSERT_TRUE(!finished || WEXITSTATUS(status) == 0) << "writer failed with code " << WEXITSTATUS(status);
    ASSERT_TRUE(got_first || !waited_for_first) << "writer never acknowledged a write";

    const int last = acks.last();
    total_acks += last;
    Model acked = model;
    for (int step = 1; step <= last; ++step) {
      const Write w = step_write(round, step);
      acked[w.key] = stored(w);
    }
    // The write after the last acknowledged one may have reached the disk without its acknowledgement.
    std::optional<Write> in_flight;
    if (!finished && last < kMaxSteps) in_flight = step_write(round, last + 1);

    errors.clear();
    auto prefs = Prefs::open(file);
    ASSERT_TRUE(prefs->persistent());
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_TRUE(prefs->check_integrity());

    Model now;
    for (const auto& [key, expected] : acked) {
      const std::optional<Stored> actual = read_back(*prefs, key, expected.text);
      const bool is_in_flight = in_flight && in_flight->key == key && actual == stored(*in_flight);
      ASSERT_TRUE(actual == expected || is_in_flight) << "key " << key << " lost an acknowledged write";
      now[key] = *actual;
    }
    if (in_flight && !acked.contains(in_flight->key)) {
      const std::optional<Stored> actual = read_back(*prefs, in_flight->key, in_flight->text);
      ASSERT_TRUE(!actual || *actual == stored(*in_flight)) << "key " << in_flight->key;
      if (actual) now[in_flight->key] = *actual;
    }
    prefs.reset();
    EXPECT_EQ(count_rows(file), static_cast<int>(now.size()));  // nothing unexpected was stored
    model = std::move(now);
  }
  RecordProperty("acknowledged_writes", std::to_string(total_acks));
}

}  // namespace
