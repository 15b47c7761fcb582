// The stopline executable: starts the game in its first scene and runs its frames, in a window
// or headless (fixed frame time, null back ends, log on stderr).
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/run.h"

namespace {

// An environment variable that is set but empty counts as unset. With XDG_DATA_HOME=/d the result
// is /d/stopline; without it, HOME=/home/u and the fallback .local/share give
// /home/u/.local/share/stopline. With neither, the path starts at "." and so depends on the
// working directory.
std::filesystem::path home_folder(const char* xdg, const char* fallback) {
  if (const char* v = std::getenv(xdg); v && *v) return std::filesystem::path(v) / "stopline";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / fallback / "stopline";
}

/// A number of seconds: finite and not negative (NaN would pass a plain "not below 0" check).
const CLI::Validator kSeconds(
    [](std::string& text) {
      double value = 0;
      // Infinity is refused too, so a run without a time limit is had only by leaving the option
      // out.
      if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || value < 0)
        return "must be a finite number of seconds, 0 or more, not " + text;
      // CLI11 takes an empty string as a pass and any other as the error to show.
      return std::string();
    },
    "SECONDS");

/// Why the options given cannot run as asked (an option that would do nothing), or empty.
std::string refusal(const CLI::App& app, const RunOptions& options) {
  // Counts appearances on the command line instead of comparing values, so an option given with
  // its default value is refused as well.
  auto given = [&app](const char* name) { return app.count(name) > 0; };
  if (options.check) {
    // Each name must match one registered in main, because CLI11's count throws on an unknown
    // option. --seed and --assets are left out of the list: a check still builds its World from
    // them.
    for (const char* name : {"--seconds", "--fps", "--data-dir", "--scene", "--autoplay", "--level", "--vehicle", "--mode",
                             "--screenshot", "--consent", "--clock-offset", "--debug-ads", "--controls", "--input",
                             "--record"})
      if (given(name))
        return std::string(name) + " does nothing with --check: a check only builds every template and loads every scene "
                                   "once, with a throw-away data folder";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  RunOptions options;
  CLI::App app{"Stopline: drive the bus, park squarely in each bay, carry the passengers."};
  app.add_flag("--headless", options.headless, "Run without a window: null back ends, fixed frame time, log on stderr");
  app.add_option("--seconds", options.seconds, "Stop after this many seconds of frames (0: stop before the first frame; default: run until the game quits)")
      ->check(kSeconds);
  app.add_option("--seed", options.seed, "Seed of the game's random generator (same seed, same run)");
  // The lower bound keeps the frame time 1.0 / fps defined. A window run that is being recorded
  // steps by this frame time too, not by the measured one.
  app.add_option("--fps", options.fps, "Frames per second of a headless run")->check(CLI::Range(1, 1000));
  app.add_option("--data-dir", options.data_dir, "Folder of the saved progress (default $XDG_DATA_HOME/stopline)");
  app.add_option("--assets", options.assets, "Folder of the game's assets");
  app.add_option("--scene", options.scene, "Scene to start in (default: the start scene \"Start\")");
  app.add_flag("--autoplay", options.autoplay,
               "Drive the level by itself (with --scene gameplay); exit 0 when it completes, 1 when it does not in time");
  app.add_option("--level", options.level, "Play this level (0-11) through the level controller's test mode")
      ->check(CLI::Range(0, 11));
  app.add_option("--vehicle", options.vehicle, "Vehicle to drive (0-7)")->check(CLI::Range(0, 7));
  app.add_option("--mode", options.mode,
                 "Play mode to store before starting: 0 bus, 1 monster truck, 2 mini truck, 3 truck and trailer")
      ->check(CLI::Range(0, 3));
  app.add_option("--screenshot", options.screenshot, "Write a PNG of the last frame when the run ends (window runs)");
  app.add_option("--controls", options.controls,
                 "Steering scheme to store before starting: 0 steering wheel, 1 arrow buttons, 2 tilt")
      ->check(CLI::Range(0, 2));
  app.add_option("--input", options.input,
                 "Play this script of input events and expectations; the run ends with it (exit 1 when an expectation fails)");
  app.add_option("--record", options.record, "Write the session's input to this file as a script that --input replays");
  std::string size;
  app.add_option("--size", size, "Size of the window at start, WIDTHxHEIGHT (default 1280x720; portrait works too)")
      ->check([](const std::string& v) -> std::string {
        // The fourth conversion is there to catch trailing text: "720x1280" converts three fields
        // and passes, "720x1280p" converts four and "720x" two, so both are refused. %c takes any
        // character, hence the separate test of the separator.
        int w = 0, h = 0;
        char x = 0, extra = 0;
        if (std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') || w < 64 || h < 64 ||
            w > 16384 || h > 16384)
          return "expected WIDTHxHEIGHT, each 64 to 16384, e.g. 720x1280";
        return "";
      });
  app.add_option("--consent", options.consent,
                 "Store an answer to the advertising consent question before starting (yes or no), as if given on an "
                 "earlier start: the first start then goes on to the menu by itself")
      ->check(CLI::IsMember({"yes", "no"}));
  app.add_option("--clock-offset", options.clock_offset,
                 "Move the device clock by this many seconds (negative: earlier); the reward chest counts on it")
      ->check(CLI::Range(-3.0e9, 3.0e9));
  app.add_flag("--debug-ads", options.debug_ads, "Show the advertising test panel (interstitial, rewarded video, "
                                                 "told failures of the simulated network) over every scene");
  app.add_flag("--check", options.check, "Build every template and load every scene once, report each, exit 1 on any error");
  // Returns from main on --help or a parse error, so the code below sees only values that passed
  // their checks.
  CLI11_PARSE(app, argc, argv);
  // Needs the parsed counts, so it comes after the parse, and before GameRun creates any folder.
  if (std::string why = refusal(app, options); !why.empty()) {
    std::cerr << why << "\nRun with --help for more information.\n";
    return static_cast<int>(CLI::ExitCodes::ValidationError);
  }
  // The check above has already accepted the text, so both numbers are assigned; %*c skips the
  // separator without storing it. "720x1280" gives width 720 and height 1280.
  if (!size.empty()) std::sscanf(size.c_str(), "%d%*c%d", &options.width, &options.height);
  // Tests the count, not the value, so an explicit --seconds 0 stands. The limit ends a run whose
  // autopilot neither completes nor fails its level.
  if (options.autoplay && app.count("--seconds") == 0) options.seconds = 600;

  // With --check, GameRun replaces this folder by a temporary one of its own.
  if (options.data_dir.empty()) options.data_dir = home_folder("XDG_DATA_HOME", ".local/share");
  options.cache_dir = home_folder("XDG_CACHE_HOME", ".cache");
  // argv[0] is only the fallback for when /proc/self/exe cannot be resolved.
  if (options.assets.empty()) options.assets = default_assets_folder(argv[0]);
  // GameRun keeps its own copy of the options, which matters in a page, where this stack frame
  // unwinds while the frame loop goes on.
  return run_game(options);
}
