#include "app/run.h"
#include "app/window_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/scene_manager.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"
#include "engine/core/setup.h"
#include "engine/net/web.h"
#include "level/autopilot.h"
#include "level/level_controller.h"
#include "progress/game_data.h"
#include "progress/run_state.h"

namespace {

std::atomic<bool> interrupted{false};
void on_signal(int) { interrupted = true; }

}  // namespace

std::filesystem::path default_assets_folder(const char* argv0) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) exe = argv0;
  for (std::filesystem::path dir = exe.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
    if (std::filesystem::exists(dir / "assets" / "scenes")) return dir / "assets";
  if (std::filesystem::exists(std::filesystem::path(STOPLINE_SOURCE_DIR) / "assets"))
    return std::filesystem::path(STOPLINE_SOURCE_DIR) / "assets";
  return "assets";
}

namespace {
/// The names of the JSON files in `folder`, sorted; `error` says why it cannot be listed.
std::vector<std::string> json_names(const std::filesystem::path& folder, std::error_code& error) {
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".json") names.push_back(it->path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

/// Builds every template and loads every scene file once (each replacing the last) and reports
/// each; 1 when any fails.
int check_scenes(engine::World& world, const std::filesystem::path& assets) {
  int failed = 0;
  auto report = [&failed](bool ok, const std::string& what, const std::string& error) {
    std::printf("%s %s%s\n", ok ? "ok  " : "FAIL", what.c_str(), ok ? "" : (": " + error).c_str());
    failed += ok ? 0 : 1;
  };
  std::error_code ec;
  for (const std::string& name : json_names(assets / "templates", ec)) {
    std::string error;
    report(world.scenes().check_template(name, error), "template " + name, error);
  }
  std::vector<std::string> scenes = json_names(assets / "scenes", ec);
  if (ec) report(false, (assets / "scenes").string(), ec.message());
  for (const std::string& name : scenes) {
    bool ok = world.scenes().load_now(name);
    report(ok, name, world.scenes().last_error());
    if (ok) world.frame(1.0 / 60);
  }
  return failed ? 1 : 0;
}

int run_game(const RunOptions& given) {
  RunOptions options = given;
  if (options.check) {
    // Scenes write preferences as they start: keep the player's saves out of it.
    options.data_dir = std::filesystem::temp_directory_path() / ("stopline-check-" + std::to_string(getpid()));
  }
  bool has_display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  bool headless = options.headless || !has_display;
  engine::set_log_echo(!options.autoplay && !options.check);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  engine::settings().load(options.assets / "settings.json", options.data_dir / "settings.json");
  engine::World world(engine::WorldPaths{options.assets, options.data_dir, options.cache_dir}, options.seed);
  // Window runs are heard; headless ones (tests, the autopilot, CI) keep the silent device.
  const bool windowed = !options.check && (!headless || !options.screenshot.empty()) && !options.autoplay;
  engine::SetupOptions setup;
  setup.audible = windowed && !headless;
  engine::setup(world, setup);
  engine::Web* web = world.subsystem<engine::Web>();
  engine::log("stopline " + engine::settings().version() + ": saves in " + options.data_dir.string());

  if (options.check) {
    int status = check_scenes(world, options.assets);
    std::filesystem::remove_all(options.data_dir, ec);
    return status;
  }
  if (!options.consent.empty()) world.prefs().set_int("isConsentYes", options.consent == "yes" ? 1 : 0);
  engine::set_wall_clock_offset(options.clock_offset);
  if (options.vehicle >= 0) GlobalConstant::CarIndex = options.vehicle;
  if (options.mode >= 0) GameData::Instance().SetMode(options.mode);
  if (options.autoplay && options.level >= 0) {
    int vehicle = options.vehicle >= 0 ? options.vehicle : GlobalConstant::CarIndex;
    world.scenes().set_build_hook([level = options.level, vehicle](const std::string&,
                                                                   const std::vector<engine::SceneObject*>& roots) {
      GameManager::force_test_mode(roots, level, vehicle);
    });
  }
  if (!world.scenes().load_now(options.scene)) return 1;
  if (options.debug_ads) {
    if (engine::SceneObject* panel = world.instantiate("DebugAdsPanel", engine::Vec3(0), engine::Quat(1, 0, 0, 0)))
      world.dont_destroy_on_load(*panel);
  }

  Autopilot* pilot = nullptr;
  if (options.autoplay) {
    engine::SceneObject& driver = world.create_object("Autopilot");
    world.dont_destroy_on_load(driver);
    pilot = &driver.add_component<Autopilot>();
    pilot->report = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
  }

  if (windowed) {
    int status = run_window(world, options.seconds, options.screenshot, options.width, options.height);
    if (status != -1) {
      world.prefs().save();
      return status;
    }
    engine::log("no window could be opened: running headless");
    if (auto* audio = world.subsystem<engine::AudioService>()) audio->use(nullptr);
  }

  const double dt = 1.0 / options.fps;
  while (!interrupted && !world.quit_requested()) {
    if (options.seconds > 0 && world.realtime() + 1e-9 >= options.seconds) break;
    if (pilot && (pilot->level_complete() || pilot->level_failed())) break;
    world.frame(dt);
    // While downloads run, frames keep to real time: the network does not speed up with the frames.
    if (web && web->running() > 0) std::this_thread::sleep_for(std::chrono::duration<double>(dt));
  }
  world.prefs().save();
  if (pilot) {
    std::printf("cash after: %d\n", world.prefs().get_int("cash", 2500));
    if (!pilot->level_complete()) {
      std::printf("level not complete after %.0f s\n", world.realtime());
      return 1;
    }
    return 0;
  }
  engine::log("stopped after " + std::to_string(world.frame_count()) + " frames");
  return 0;
}
