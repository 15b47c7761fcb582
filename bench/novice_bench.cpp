// How a person new to the game fares at parking: the novice driver (level/novice_driver.h) plays each
// of the twelve bus levels with the keyboard, headless, and the figure is the share of stops it
// parks at and the median time from 20 m before a bay to its confirmation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "temp_dir.h"
#include "engine/core/log.h"
#include "engine/core/scene_manager.h"
#include "engine/setup/setup.h"
#include "engine/core/world.h"
#include "level/level_controller.h"
#include "level/mode_selector.h"
#include "level/novice_driver.h"
#include "level/passengers.h"
#include "progress/game_data.h"
#include "progress/run_state.h"

namespace {
namespace fs = std::filesystem;

constexpr double kFrame = 1.0 / 60.0;
constexpr int kBusLevels = 12, kBuses = 8;

/// The stops of the level the controller plays, or 0.
int stops_of_level(engine::World& world) {
  GameManager* gm = GameManager::Instance.get();
  if (!gm) return 0;
  auto i = static_cast<std::size_t>(gm->level_index());
  engine::SceneObject* level = i < gm->levels.size() ? gm->levels[i].get() : nullptr;
  auto* handler = level ? level->get_component<levelHandler>() : nullptr;
  (void)world;
  return handler ? handler->totalPark : 0;
}

/// Counters: stops (of the twelve levels), parked, success_rate (parked / stops) and median_seconds
/// (from 20 m before a bay to its confirmation, over the stops parked). Each level is driven with a
/// bus of its own (level modulo 8). STOPLINE_NOVICE_TRACE=1 prints each stop to stderr.
void BM_NoviceParking(benchmark::State& state) {
  const bool trace = std::getenv("STOPLINE_NOVICE_TRACE") != nullptr;
  int stops = 0, parked = 0;
  std::vector<double> seconds;
  for (auto _ : state) {
    stops = parked = 0;
    seconds.clear();
    for (int level = 0; level < kBusLevels; ++level) {
      bench::TempDir home("novice-bench");
      engine::World world(engine::WorldPaths{fs::path(STOPLINE_SOURCE_DIR) / "assets", home.path() / "data",
                                             home.path() / "cache"},
                          static_cast<std::uint64_t>(level + 1));
      engine::set_log_echo(false);
      engine::setup(world);
      GameData::Instance().SetMode(0);
      const int bus = level % kBuses;
      GlobalConstant::CarIndex = bus;
      world.scenes().set_build_hook([level, bus](const std::string&, const std::vector<engine::SceneObject*>& roots) {
        force_test_mode(roots, level, bus);
      });
      world.scenes().load_now("gameplay");
      auto& driver = world.create_object("Novice").add_component<NoviceDriver>();
      while (!driver.done() && world.time() < 900) world.frame(kFrame);
      const int level_stops = stops_of_level(world);
      stops += level_stops;
      for (const NoviceDriver::Stop& s : driver.stops()) {
        if (s.parked) {
          ++parked;
          seconds.push_back(s.seconds);
        }
        if (trace)
          std::fprintf(stderr, "level %d bus %d stop %d: %s after %.1f s\n", level, bus, s.number,
                       s.parked ? "parked" : "NOT parked", s.seconds);
      }
      if (trace && static_cast<int>(driver.stops().size()) < level_stops)
        std::fprintf(stderr, "level %d: %d of %d stops not reached\n", level,
                     level_stops - static_cast<int>(driver.stops().size()), level_stops);
    }
    GlobalConstant::CarIndex = 0;
  }
  std::sort(seconds.begin(), seconds.end());
  double median = 0;
  if (!seconds.empty()) {
    std::size_t n = seconds.size();
    median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  }
  state.counters["stops"] = stops;
  state.counters["parked"] = parked;
  state.counters["success_rate"] = stops ? static_cast<double>(parked) / stops : 0;
  state.counters["median_seconds"] = median;
}
BENCHMARK(BM_NoviceParking)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
