// Benchmarks of a whole bus level, headless: heap allocations per frame while the bus drives
// between stops, and how much faster than real time a level plays.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "engine/core/instruction_counter.h"
#include "temp_dir.h"
#include "bullet_mirror.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/scene_manager.h"
#include "engine/core/world.h"
#include "engine/setup/setup.h"
#include "engine/physics/physics.h"
#include "engine/vehicle/controls.h"
#include "level/autopilot.h"
#include "level/mode_selector.h"
#include "progress/game_data.h"
#include "progress/run_state.h"

namespace {
namespace fs = std::filesystem;

constexpr double kFrame = 1.0 / 60.0;
/// The shipped bus level that plays slowest against real time, its load included (BM_BusLevelRealtime),
/// and costs the most instructions per simulated second with level 0 (callgrind). scripts/bench-report
/// names it too (HEAVIEST_BUS_LEVEL).
constexpr int kHeaviestBusLevel = 4;

/// A headless game on the shipped gameplay scene, its controller fixed on one level. Its user folders
/// (the player's store, the cache) are under `home`: a fresh folder of its own unless one is given, so
/// that several games in turn can be the same player's.
struct Game {
  std::optional<bench::TempDir> own_home;
  fs::path home;
  engine::World world;
  Autopilot* pilot = nullptr;
  /// A game has been made in this process (its scene loaded, the templates read).
  static inline bool made = false;

  explicit Game(int level, int mode = 0, const fs::path* player = nullptr)
      : own_home(player ? std::nullopt : std::make_optional<bench::TempDir>("gameplay-bench")),
        home(player ? *player : own_home->path()),
        world(engine::WorldPaths{fs::path(STOPLINE_SOURCE_DIR) / "assets", home / "data", home / "cache"}, 7) {
    made = true;
    engine::set_log_echo(false);
    engine::setup(world);
    GameData::Instance().SetMode(mode);
    world.scenes().set_build_hook([level](const std::string&, const std::vector<engine::SceneObject*>& roots) {
      force_test_mode(roots, level, 0);
    });
    world.scenes().load_now("gameplay");
    pilot = &world.create_object("Autopilot").add_component<Autopilot>();
  }
};

/// Allocations per frame while the bus drives from its first stop towards the second.
void BM_GameplayFrameAllocs(benchmark::State& state) {
  Game game(1);
  // Play until the bus has left its first stop and drives on.
  while (game.pilot->stops_confirmed() < 1) game.world.frame(kFrame);
  for (int i = 0; i < 60 * 6; ++i) game.world.frame(kFrame);
  std::uint64_t frames = 0, allocs = 0;
  for (auto _ : state) {
    std::uint64_t before = bench::alloc_count();
    game.world.frame(kFrame);
    allocs += bench::alloc_count() - before;
    ++frames;
    if (game.pilot->stops_confirmed() > 1) state.SkipWithError("reached the next stop while measuring");
  }
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_GameplayFrameAllocs)->Iterations(600);

/// Trailers coupled to a vehicle now, among the trailers of the world (looked for again when objects
/// have been made). Taking a trailer is an event of the trailer courses, as a stop reached is one of
/// the bus levels: it happens once, when the truck has backed up to the trailer, and makes the joint
/// between the two bodies (a component added to the truck and a constraint in Bullet).
struct TrailerWatch {
  std::vector<engine::Ref<engine::Trailer>> trailers;
  std::uint64_t seen_changes = ~std::uint64_t{0};

  int coupled(engine::World& world) {
    if (seen_changes != world.lifecycle_changes()) {
      seen_changes = world.lifecycle_changes();
      trailers.clear();
      for (const auto& o : world.objects())
        if (auto* t = o->get_component<engine::Trailer>()) trailers.emplace_back(t);
    }
    int n = 0;
    for (const auto& t : trailers) n += t && t->coupled_to() ? 1 : 0;
    return n;
  }
};

/// Allocations over a whole level of a mode (bus level, or a truck course), played by the autopilot
/// from its scene load to its end. Frames in which something happens - a stop confirmed, objects made,
/// switched on or off or destroyed (passengers appearing, walking off), a line logged (fares, boarding,
/// the level's end), cash credited to the store (a fare, the level's reward at the end of its count-up),
/// a trailer coupled or let go, a line the autopilot reports (it reports only what happens: stops,
/// boardings, controls shown, turntables), the level ending - are event frames; every other frame is a
/// steady frame and must not allocate. The frames after an event frame up to the one with the next
/// fixed step count with the event (that physics step takes in what the event switched on).
/// Counters: steady_allocs (allocations in steady frames, all of them), event_allocs_max (the most of
/// any event frame), event_allocs (the mean per event frame).
void BM_WholeLevelAllocs(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0)), level = static_cast<int>(state.range(1));
  std::uint64_t steady_allocs = 0, event_allocs = 0, steady_frames = 0, event_frames = 0, event_max = 0;
  // STOPLINE_ALLOC_TRACE=1 writes the call stack of every allocation in the measured frames to stderr.
  const bool trace = std::getenv("STOPLINE_ALLOC_TRACE") != nullptr;
  for (auto _ : state) {
    Game game(level, mode);
    std::size_t lines = 0, reports = 0;
    bool after_event = false;
    TrailerWatch trailers;
    game.pilot->report = [&reports](const std::string&) { ++reports; };
    int subscription = engine::subscribe_log([&lines](std::string_view, std::string_view, engine::LogType) { ++lines; });
    for (int i = 0; i < 2; ++i) game.world.frame(kFrame);  // the load's own start calls
    while (!game.pilot->level_complete() && !game.pilot->level_failed() && game.world.time() < 600) {
      const std::uint64_t changes = game.world.lifecycle_changes();
      const std::size_t lines_before = lines, reports_before = reports;
      const int cash = game.world.prefs().get_int("cash", 0);
      const int stops = game.pilot->stops_confirmed();
      const int coupled = trailers.coupled(game.world);
      const std::uint64_t steps = game.world.fixed_step_count();
      bench::trace_allocations(trace);  // before counting: its first call loads the unwinder
      const std::uint64_t before = bench::alloc_count();
      game.world.frame(kFrame);
      bench::trace_allocations(false);
      const std::uint64_t made = bench::alloc_count() - before;
      if (trace) std::fprintf(stderr, "=== frame %llu allocs\n", static_cast<unsigned long long>(made));
      bool happened = changes != game.world.lifecycle_changes() || lines != lines_before ||
                      reports != reports_before || cash != game.world.prefs().get_int("cash", 0) ||
                      stops != game.pilot->stops_confirmed() || coupled != trailers.coupled(game.world) ||
                      game.pilot->level_complete() || game.pilot->level_failed();
      // What an event sets going reaches the physics world at the next fixed step, which may fall in
      // a following frame (not every frame holds a step): frames up to that one belong to the event.
      bool event = happened || after_event;
      after_event = happened || (after_event && steps == game.world.fixed_step_count());
      (event ? event_allocs : steady_allocs) += made;
      if (event) event_max = std::max(event_max, made);
      ++(event ? event_frames : steady_frames);
      if (trace) std::fprintf(stderr, "=== %s frame\n", event ? "event" : "steady");
    }
    engine::unsubscribe_log(subscription);
    if (!game.pilot->level_complete()) state.SkipWithError("the level did not complete");
  }
  state.counters["steady_allocs"] = static_cast<double>(steady_allocs);
  state.counters["steady_frames"] = static_cast<double>(steady_frames);
  state.counters["event_frames"] = static_cast<double>(event_frames);
  state.counters["event_allocs_max"] = static_cast<double>(event_max);
  state.counters["event_allocs"] = event_frames ? static_cast<double>(event_allocs) / static_cast<double>(event_frames) : 0;
}
// Every level of every mode (the bus levels, then the courses of the three truck modes).
BENCHMARK(BM_WholeLevelAllocs)->ArgsProduct({{0, 1, 2, 3}, benchmark::CreateDenseRange(0, 11, 1)})->Iterations(1);

/// Our physics step against Bullet's on a copy of the same Bullet world, in turns (bullet_mirror.h), in
/// the shipped bus level 5 once its first stop's passengers are out (the bus on its spawn point, every
/// bay and passenger trigger in).
void BM_PhysicsBusLevelRatio(benchmark::State& state) {
  Game game(5);
  for (int i = 0; i < 120; ++i) game.world.frame(kFrame);
  bench::interleaved_ratio(state, *game.world.subsystem<engine::PhysicsWorld>());
}
BENCHMARK(BM_PhysicsBusLevelRatio);

/// What playing a whole bus level costs, its scene load included, start to completion, headless at
/// 60 frames a second: wall time, and the user-space instructions of this thread where the
/// performance counters work (they do not drift with the machine's speed).
struct LevelCost {
  double simulated = 0, wall = 0, load = 0, frames = 0, runs = 0;
  std::uint64_t instructions = 0;

  /// Plays `level` once as a new world of the player in `player`; false when it did not complete.
  bool play(int level, const fs::path& player, const engine::InstructionCounter& counter) {
    const std::uint64_t i0 = counter.read();
    auto start = std::chrono::steady_clock::now();
    Game game(level, 0, &player);
    auto loaded = std::chrono::steady_clock::now();
    while (!game.pilot->level_complete() && game.world.time() < 600) {
      game.world.frame(kFrame);
      ++frames;
    }
    auto end = std::chrono::steady_clock::now();
    instructions += counter.read() - i0;
    wall += std::chrono::duration<double>(end - start).count();
    load += std::chrono::duration<double>(loaded - start).count();
    simulated += game.world.realtime();
    ++runs;
    return game.pilot->level_complete();
  }

  /// Counters: realtime_factor (simulated over wall time), load_ms and frame_us (its two parts), and
  /// instructions_per_sim_s where the counters work (else a label says why not).
  void report(benchmark::State& state, const engine::InstructionCounter& counter) const {
    state.counters["realtime_factor"] = wall > 0 ? simulated / wall : 0;
    state.counters["load_ms"] = runs > 0 ? load * 1e3 / runs : 0;
    state.counters["frame_us"] = frames > 0 ? (wall - load) * 1e6 / frames : 0;
    if (counter.available() && simulated > 0)
      state.counters["instructions_per_sim_s"] = static_cast<double>(instructions) / simulated;
    else
      state.SetLabel("performance counters unavailable: " + counter.why());
  }
};

/// A player whose store exists already (made by a world that loads no scene, so that no template
/// has been read): making a new store is BM_PrefsOpenFresh's figure.
void make_player_store(const fs::path& player) {
  engine::World world(engine::WorldPaths{fs::path(STOPLINE_SOURCE_DIR) / "assets", player / "data", player / "cache"}, 7);
  engine::set_log_echo(false);
  engine::setup(world);
  world.prefs().set_int("cash", world.prefs().get_int("cash", 0));
}

/// A whole bus level, warm: how much faster than real time it plays. The argument is the level; the
/// figure uses the heaviest (kHeaviestBusLevel: the lowest factor of the twelve here, by
/// `--benchmark_filter=BM_BusLevelRealtime/`). Each run is a new world of the same player; an untimed
/// first level of that player came before, so the template files were read by it and later loads only
/// check that they are unchanged (the first level of a process is BM_BusLevelFirstOfProcess).
void BM_BusLevelRealtime(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  bench::TempDir player("gameplay-bench-player");
  { Game first(level, 0, &player.path()); }
  engine::InstructionCounter counter;
  LevelCost cost;
  for (auto _ : state)
    if (!cost.play(level, player.path(), counter)) state.SkipWithError("the level did not complete");
  cost.report(state, counter);
}
BENCHMARK(BM_BusLevelRealtime)->DenseRange(0, 11)->Iterations(3)->Unit(benchmark::kMillisecond);

/// The heaviest bus level as the first level of a process: nothing of any scene or template has been
/// loaded before it in this process (the player's store exists; making it loads no scene). Only
/// meaningful as the first benchmark a process runs: scripts/bench-report starts a new process per
/// repetition (`--benchmark_filter=^BM_BusLevelFirstOfProcess/`); run after another benchmark that
/// loaded a scene it is skipped with an error instead of measuring a warm level under the wrong name.
void BM_BusLevelFirstOfProcess(benchmark::State& state) {
  if (benchmark::GetBenchmarkFilter() != "^BM_BusLevelFirstOfProcess/" || Game::made)
    return state.SkipWithError("measures only as the first level of a process: run it alone, once "
                               "(--benchmark_filter=^BM_BusLevelFirstOfProcess/ --benchmark_repetitions=1)");
  bench::TempDir player("gameplay-bench-player");
  make_player_store(player.path());
  engine::InstructionCounter counter;
  LevelCost cost;
  for (auto _ : state)
    if (!cost.play(kHeaviestBusLevel, player.path(), counter)) state.SkipWithError("the level did not complete");
  cost.report(state, counter);
}
BENCHMARK(BM_BusLevelFirstOfProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

/// What BM_BusLevelRealtime spends on the load: a new world of the same player set up with the shipped
/// gameplay scene loaded at once (its templates read and checked, the level's mode built), then torn down.
void BM_GameplaySceneLoad(benchmark::State& state) {
  bench::TempDir player("gameplay-bench-player");
  { Game first(kHeaviestBusLevel, 0, &player.path()); }
  for (auto _ : state) {
    Game game(kHeaviestBusLevel, 0, &player.path());
    benchmark::DoNotOptimize(game.pilot);
  }
}
BENCHMARK(BM_GameplaySceneLoad)->Unit(benchmark::kMillisecond);

/// The longest frame of an asynchronous load of the shipped gameplay scene, started from the menu as
/// the game does, from the frame that asks for it to the second frame the new scene runs by itself
/// (its start calls and first physics step). Frames are paced at 60 a second, as in the window, and
/// only the work of each frame is timed (not the wait for the next one). The figure is the median over
/// the loads of each load's longest frame, so that one preemption of a busy machine does not decide it.
void BM_AsyncLoadLongestFrame(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrame));
  fs::path dir = fs::temp_directory_path() / ("stopline-async-bench-" + std::to_string(getpid()));
  std::vector<double> longest_of_load;
  double frames = 0;
  for (auto _ : state) {
    double longest = 0;
    engine::World world{engine::WorldPaths{fs::path(STOPLINE_SOURCE_DIR) / "assets", dir / "data", dir / "cache"}, 7};
    engine::set_log_echo(false);
    engine::setup(world);
    world.scenes().load_now("Menu");
    for (int i = 0; i < 30; ++i) world.frame(kFrame);
    auto op = world.scenes().load_scene_async("gameplay");
    Clock::time_point deadline = Clock::now();
    for (int after = 0; after < 2;) {
      Clock::time_point start = Clock::now();
      world.frame(kFrame);
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ++frames;
      if (op->is_done()) ++after;
      deadline += period;
      std::this_thread::sleep_until(deadline);
    }
    if (op->failed()) state.SkipWithError("the load failed");
    longest_of_load.push_back(longest);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::sort(longest_of_load.begin(), longest_of_load.end());
  state.counters["longest_frame_ms"] = longest_of_load[longest_of_load.size() / 2];
  state.counters["frames"] = frames / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AsyncLoadLongestFrame)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
