// Cost of the preference store against the SQLite work it wraps.
// BM_PrefsSetRatio is the overhead of a write-through set over the raw upsert, in turns;
// BM_PrefsGetInt is the in-memory read the game does at will.
#include <benchmark/benchmark.h>

#include "temp_dir.h"
#include "turns.h"
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/prefs.h"

namespace {
namespace fs = std::filesystem;

constexpr std::size_t kKeys = 64;  // a power of two: the rotation is a mask

using bench::TempDir;

std::vector<std::string> make_keys() {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < kKeys; ++i) keys.push_back("option.slot" + std::to_string(i));
  return keys;
}

/// The same upsert as the store's, on the same table, pragmas, open flags and file location, with
/// nothing around it.
class RawStore {
 public:
  explicit RawStore(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_,
                     "CREATE TABLE IF NOT EXISTS prefs(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, "
                     "ivalue INTEGER, svalue TEXT) WITHOUT ROWID",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(db_,
                           "INSERT INTO prefs(key, kind, ivalue, svalue) VALUES(?1, ?2, ?3, ?4) "
                           "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, ivalue = excluded.ivalue, "
                           "svalue = excluded.svalue",
                           -1, SQLITE_PREPARE_PERSISTENT, &upsert_, nullptr) != SQLITE_OK)
      error_ = sqlite3_errmsg(db_);
  }
  ~RawStore() {
    sqlite3_finalize(upsert_);
    sqlite3_close(db_);
  }
  RawStore(const RawStore&) = delete;
  RawStore& operator=(const RawStore&) = delete;

  /// Empty when the store opened.
  const std::string& error() const { return error_; }
  bool put(const std::string& key, int value) {
    sqlite3_bind_text(upsert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int(upsert_, 2, 0);
    sqlite3_bind_int(upsert_, 3, value);
    sqlite3_bind_null(upsert_, 4);
    const int rc = sqlite3_step(upsert_);
    sqlite3_reset(upsert_);
    if (rc != SQLITE_DONE) error_ = sqlite3_errmsg(db_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  std::string error_;
};

/// A write-through set of the store against the raw upsert, in turns (bench/turns.h): rounds of
/// kKeys sets and of kKeys upserts, each updating keys that exist (not first inserts). Counters:
/// ratio, set_ns and upsert_ns (per write).
void BM_PrefsSetRatio(benchmark::State& state) {
  TempDir dir("prefs-bench-set");
  auto prefs = engine::Prefs::open(dir.path() / "prefs.db");
  if (!prefs->persistent()) return state.SkipWithError("store is memory-only");
  RawStore raw(dir.path() / "raw.db");
  if (!raw.error().empty()) return state.SkipWithError(raw.error().c_str());
  const std::vector<std::string> keys = make_keys();
  for (const std::string& key : keys) {
    prefs->set_int(key, 0);
    raw.put(key, 0);
  }
  int i = 0;
  bench::ratio_in_turns(
      state, "set",
      [&] {
        for (const std::string& key : keys) prefs->set_int(key, ++i);
      },
      "upsert",
      [&] {
        for (const std::string& key : keys) raw.put(key, ++i);
      },
      kKeys);
  if (!raw.error().empty()) state.SkipWithError(raw.error().c_str());
}
BENCHMARK(BM_PrefsSetRatio);

void BM_PrefsGetInt(benchmark::State& state) {
  TempDir dir("prefs-bench-get");
  auto prefs = engine::Prefs::open(dir.path() / "prefs.db");
  const std::vector<std::string> keys = make_keys();
  for (std::size_t i = 0; i < kKeys; ++i) prefs->set_int(keys[i], static_cast<int>(i));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(prefs->get_int(keys[i & (kKeys - 1)], -1));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrefsGetInt);

}  // namespace

namespace {

/// Opening a store where there is none yet (a first launch; every world of a headless run with a
/// fresh data folder), one value written as the game writes its first, and closing it again.
void BM_PrefsOpenFresh(benchmark::State& state) {
  TempDir dir("prefs-bench-fresh");
  int n = 0;
  for (auto _ : state) {
    const fs::path folder = dir.path() / std::to_string(n++);
    auto prefs = engine::Prefs::open(folder / "prefs.db");
    prefs->set_int("mode", 0);
    benchmark::DoNotOptimize(prefs.get());
  }
}
BENCHMARK(BM_PrefsOpenFresh)->Unit(benchmark::kMicrosecond);

}  // namespace
