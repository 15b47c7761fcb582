#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace engine {
class World;
class InputScript;
}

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

/// One run of the game: the World and everything the run holds (input script, recorder, autopilot),
/// set up from the options. The platform's frame loop (a blocking loop on the desktop, the browser's
/// animation frames in a page) asks it for frames until `over`, then calls `finish` once.
class GameRun {
 public:
  explicit GameRun(const RunOptions& options);
  ~GameRun();
  GameRun(const GameRun&) = delete;
  GameRun& operator=(const GameRun&) = delete;

  /// The exit status when the run already ended while starting (a check, an unreadable script, a
  /// scene that does not load); -1 when it is ready for frames.
  int ended_status() const { return ended_status_; }
  const RunOptions& options() const { return options_; }
  engine::World& world() { return *world_; }
  /// Whether the run shows a window (and is heard), as asked and as a display allows.
  bool windowed() const { return windowed_; }
  /// The script played, or null.
  engine::InputScript* script();
  /// The frame time of a window run that must replay frame for frame (0: the measured time).
  double fixed_frame() const;
  /// True once the run is over: quit, interrupted, out of time, or the autoplay's level ended.
  bool over() const;
  /// True when `over` is due to the game itself, not a time limit (the window loop ends on it too).
  std::function<bool()> level_over() const;
  /// One headless frame of the fixed frame time.
  void headless_frame();
  /// True while downloads run (headless frames then keep to real time).
  bool downloading() const;
  /// The window could not be opened: the run goes on headless and silent.
  void window_failed();
  /// Saves, prints the autoplay's report and the script's verdict; returns the exit status.
  int finish(int status, bool in_window);

 private:
  struct Parts;
  RunOptions options_;
  bool windowed_ = false;
  int ended_status_ = -1;
  std::unique_ptr<engine::World> world_;
  std::unique_ptr<Parts> parts_;
};

/// True when the platform can show a window (a desktop with a display; a page always can).
bool display_available();
/// Runs frames of `run` on the platform's loop and returns the exit status (in a page the loop
/// goes on after the call returns, and the page is told the status when the run ends).
int run_frames(std::unique_ptr<GameRun> run);

/// Runs the game; returns the process exit status.
int run_game(const RunOptions& given);
