#include "app/run.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/scene_manager.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"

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

int run_game(const RunOptions& options) {
  bool has_display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  bool headless = options.headless || !has_display;
  engine::set_log_echo(true);
  if (!headless) engine::log("the window is not drawn yet: running headless");
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  engine::settings().load(options.assets / "settings.json", options.data_dir / "settings.json");
  engine::World world(engine::WorldPaths{options.assets, options.data_dir, options.cache_dir}, options.seed);
  engine::log("stopline " + engine::settings().version() + ": saves in " + options.data_dir.string());
  if (!world.scenes().load_now(options.scene)) return 1;

  const double dt = 1.0 / options.fps;
  while (!interrupted && !world.quit_requested()) {
    if (options.seconds > 0 && world.realtime() + 1e-9 >= options.seconds) break;
    world.frame(dt);
  }
  world.prefs().save();
  engine::log("stopped after " + std::to_string(world.frame_count()) + " frames");
  return 0;
}
