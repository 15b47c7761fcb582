#pragma once
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

/// What the command line asks for.
struct RunOptions {
  bool headless = false;
  /// Seconds of frames to run (0: no frame at all); without a limit the run lasts until the game quits.
  double seconds = std::numeric_limits<double>::infinity();
  std::uint64_t seed = 1;
  int fps = 60;
  std::filesystem::path data_dir, cache_dir, assets;
  std::string scene = "Start";
  bool autoplay = false;
  int level = -1;    // with autoplay: play this level through the controller's test mode
  int vehicle = -1;  // the vehicle to drive (default: the one chosen, 0 on a fresh start)
  int mode = -1;     // the play mode to store before starting (0 bus, 1-3 the truck modes)
  bool check = false;  // load every scene file once and report, instead of playing
  std::filesystem::path screenshot;  // a PNG of the last frame (window runs)
  int controls = -1;  // the steering scheme to store before starting (0 wheel, 1 arrows, 2 tilt)
  std::filesystem::path input;   // a script of input events and expectations to play
  std::filesystem::path record;  // where to write the session's input as a script
  int width = 1280, height = 720;    // the window's size at start, points
  std::string consent;  // "yes" or "no": the advertising consent to store before starting (as if answered before)
  double clock_offset = 0;  // seconds the device clock is moved (reward waits)
  bool debug_ads = false;   // show the advertising test panel over every scene
};

/// The assets folder: beside the executable's source tree, or ./assets.
std::filesystem::path default_assets_folder(const char* argv0);
/// Runs the game; returns the process exit status.
int run_game(const RunOptions& given);
