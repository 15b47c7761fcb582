// Cost of the preference store against the SQLite work it wraps.
// BM_PrefsSetInt / BM_RawSqliteUpsert is the overhead of a write-through set;
// BM_PrefsGetInt is the in-memory read the game does at will.
#include <benchmark/benchmark.h>

#include "temp_dir.h"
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

void BM_PrefsSetInt(benchmark::State& state) {
  TempDir dir("prefs-bench-set");
  auto prefs = engine::Prefs::open(dir.path() / "prefs.db");
  if (!prefs->persistent()) {
    state.SkipWithError("store is memory-only");
    return;
  }
  const std::vector<std::string> keys = make_keys();
  for (const std::string& key : keys) prefs->set_int(key, 0);  // time updates, not first inserts
  int i = 0;
  for (auto _ : state) {
    prefs->set_int(keys[static_cast<std::size_t>(i) & (kKeys - 1)], i);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrefsSetInt);

// The same upsert, table, pragmas, open flags and file location, with nothing around it.
void BM_RawSqliteUpsert(benchmark::State& state) {
  TempDir dir("prefs-bench-raw");
  const fs::path file = dir.path() / "prefs.db";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db,
                   "CREATE TABLE IF NOT EXISTS prefs(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, "
                   "ivalue INTEGER, svalue TEXT) WITHOUT ROWID",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt* upsert = nullptr;
  if (sqlite3_prepare_v3(db,
                         "INSERT INTO prefs(key, kind, ivalue, svalue) VALUES(?1, ?2, ?3, ?4) "
                         "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, ivalue = excluded.ivalue, "
                         "svalue = excluded.svalue",
                         -1, SQLITE_PREPARE_PERSISTENT, &upsert, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  const std::vector<std::string> keys = make_keys();
  auto put = [upsert](const std::string& key, int value) {
    sqlite3_bind_text(upsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int(upsert, 2, 0);
    sqlite3_bind_int(upsert, 3, value);
    sqlite3_bind_null(upsert, 4);
    const int rc = sqlite3_step(upsert);
    sqlite3_reset(upsert);
    return rc == SQLITE_DONE;
  };
  for (const std::string& key : keys) put(key, 0);
  int i = 0;
  for (auto _ : state) {
    if (!put(keys[static_cast<std::size_t>(i) & (kKeys - 1)], i)) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(upsert);
  sqlite3_close(db);
}
BENCHMARK(BM_RawSqliteUpsert);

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
