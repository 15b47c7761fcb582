#include "app/run.h"
#include "app/window_loop.h"

#include <algorithm>
#include <functional>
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
#include "engine/setup/setup.h"
#include "engine/ui/events.h"
#include "engine/ui/input_script.h"
#include "engine/net/web.h"
#include "level/autopilot.h"
#include "level/mode_selector.h"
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

/// The options a recording must be replayed with to reach the same end.
std::string replay_arguments(const RunOptions& o) {
  std::string a = "--scene " + o.scene + " --seed " + std::to_string(o.seed) + " --fps " + std::to_string(o.fps);
  if (o.mode >= 0) a += " --mode " + std::to_string(o.mode);
  if (o.level >= 0) a += " --level " + std::to_string(o.level);
  if (o.vehicle >= 0) a += " --vehicle " + std::to_string(o.vehicle);
  if (o.controls >= 0) a += " --controls " + std::to_string(o.controls);
  return a;
}

struct GameRun::Parts {
  engine::InputScript script;
  engine::InputRecorder recorder;
  Autopilot* pilot = nullptr;
  engine::Web* web = nullptr;
};

GameRun::GameRun(const RunOptions& given) : options_(given), parts_(std::make_unique<Parts>()) {
  RunOptions& options = options_;
  if (options.check) {
    // Scenes write preferences as they start: keep the player's saves out of it.
    options.data_dir = std::filesystem::temp_directory_path() / ("stopline-check-" + std::to_string(getpid()));
  }
  bool has_display = display_available();
  bool headless = options.headless || !has_display;
  // An autoplay run prints its report alone, unless its session is recorded (to be compared with its replay).
  engine::set_log_echo(!options.check && (!options.autoplay || !options.record.empty()));
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  engine::settings().load(options.assets / "settings.json", options.data_dir / "settings.json");
  world_ = std::make_unique<engine::World>(engine::WorldPaths{options.assets, options.data_dir, options.cache_dir},
                                           options.seed);
  engine::World& world = *world_;
  // Window runs are heard; headless ones (tests, the autopilot, CI) keep the silent device. An
  // autoplay run with a display drives in the window, for watching, silently.
  windowed_ = !options.check && (!headless || !options.screenshot.empty());
  engine::SetupOptions setup;
  setup.audible = windowed_ && !headless && !options.autoplay;
  engine::setup(world, setup);
  parts_->web = world.subsystem<engine::Web>();
  engine::InputEvents& events = *world.subsystem<engine::InputEvents>();
  engine::log("stopline " + engine::settings().version() + ": saves in " + options.data_dir.string());

  if (options.check) {
    ended_status_ = check_scenes(world, options.assets);
    std::filesystem::remove_all(options.data_dir, ec);
    return;
  }
  if (!options.consent.empty()) world.prefs().set_int("isConsentYes", options.consent == "yes" ? 1 : 0);
  engine::set_wall_clock_offset(options.clock_offset);
  if (options.vehicle >= 0) GlobalConstant::CarIndex = options.vehicle;
  if (options.mode >= 0) GameData::Instance().SetMode(options.mode);
  if (options.controls >= 0) world.prefs().set_int("ControlType", options.controls);
  if (options.level >= 0) {
    int vehicle = options.vehicle >= 0 ? options.vehicle : GlobalConstant::CarIndex;
    world.scenes().set_build_hook([level = options.level, vehicle](const std::string&,
                                                                   const std::vector<engine::SceneObject*>& roots) {
      force_test_mode(roots, level, vehicle);
    });
  }
  if (!options.input.empty()) {
    std::string error;
    if (!parts_->script.load(options.input, error)) {
      std::fprintf(stderr, "stopline: %s\n", error.c_str());
      ended_status_ = 1;
      return;
    }
    parts_->script.attach(events);
  }
  if (!options.record.empty()) {
    std::string error;
    if (!parts_->recorder.open(options.record, events, {"args: " + replay_arguments(options)}, error)) {
      std::fprintf(stderr, "stopline: %s\n", error.c_str());
      ended_status_ = 1;
      return;
    }
  }

  if (!world.scenes().load_now(options.scene)) {
    ended_status_ = 1;
    return;
  }
  if (options.debug_ads) {
    if (engine::SceneObject* panel = world.instantiate("DebugAdsPanel", engine::Vec3(0), engine::Quat(1, 0, 0, 0)))
      world.dont_destroy_on_load(*panel);
  }
  if (options.autoplay) {
    engine::SceneObject& driver = world.create_object("Autopilot");
    world.dont_destroy_on_load(driver);
    parts_->pilot = &driver.add_component<Autopilot>();
    parts_->pilot->report = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
  }
}

GameRun::~GameRun() {
  parts_.reset();  // the script and the recorder let go of the world's event system first
  world_.reset();
}

engine::InputScript* GameRun::script() { return options_.input.empty() ? nullptr : &parts_->script; }

double GameRun::fixed_frame() const { return options_.record.empty() ? 0.0 : 1.0 / options_.fps; }

// An autoplay run ends with its level; with an input script the script ends it (the autopilot drives
// whichever level the script reaches, and the script may go on in the menu afterwards).
std::function<bool()> GameRun::level_over() const {
  return [pilot = parts_->pilot, scripted = !options_.input.empty()] {
    return pilot && !scripted && (pilot->level_complete() || pilot->level_failed());
  };
}

bool GameRun::over() const {
  if (interrupted || world_->quit_requested() || level_over()()) return true;
  return world_->realtime() + 1e-9 >= options_.seconds;
}

void GameRun::headless_frame() { world_->frame(1.0 / options_.fps); }

bool GameRun::downloading() const { return parts_->web && parts_->web->running() > 0; }

void GameRun::window_failed() {
  engine::log("no window could be opened: running headless");
  if (auto* audio = world_->subsystem<engine::AudioService>()) audio->use(nullptr);
}

int GameRun::finish(int status, bool in_window) {
  engine::World& world = *world_;
  world.prefs().save();
  if (Autopilot* pilot = parts_->pilot) {
    std::printf("cash after: %d\n", world.prefs().get_int("cash", 2500));
    std::printf("hits: %d\n", GlobalConstant::hits);
    if (!pilot->level_complete() && options_.input.empty()) {
      std::printf("level not complete after %.0f s\n", world.realtime());
      status = 1;
    }
  } else if (!in_window) {
    engine::log("stopped after " + std::to_string(world.frame_count()) + " frames");
  }
  // How a run with a script ends: 0 when it played to its end, 1 when it failed or was cut short.
  parts_->recorder.close(world.frame_count());
  if (options_.input.empty()) return status;
  engine::InputScript& script = parts_->script;
  if (script.failed()) {
    std::fprintf(stderr, "input: FAIL %s\n", script.failure().c_str());
    return 1;
  }
  if (!script.finished()) {
    std::fprintf(stderr, "input: FAIL the run ended before the script, at %s\n", script.waiting_at().c_str());
    return 1;
  }
  std::fprintf(stderr, "input: ok %s\n", options_.input.string().c_str());
  return status;
}

int run_game(const RunOptions& given) {
  auto run = std::make_unique<GameRun>(given);
  if (run->ended_status() >= 0) return run->ended_status();
  return run_frames(std::move(run));
}
