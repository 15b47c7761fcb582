#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace engine {
class World;
class InputScript;
}

/// A window run of `world`: a window of `width` x `height` points titled "Stopline", frames of the
/// measured real frame time (or of `fixed_frame` when above 0: a recorded session, which must
/// replay headless frame for frame), a script's events played through the window's own platform
/// events, and a report of where the frames' time went when it closes. `seconds` limits the run
/// (0: no frame is run; infinity: no limit). The platform's loop calls
/// `frame` for each frame; the desktop's paces them itself (`run_window`), a page's runs one per
/// animation frame.
class WindowRun {
 public:
  WindowRun(engine::World& world, double seconds, std::filesystem::path screenshot, double fixed_frame,
            engine::InputScript* script, std::function<bool()> done);
  ~WindowRun();
  WindowRun(const WindowRun&) = delete;
  WindowRun& operator=(const WindowRun&) = delete;

  /// Opens the window; false when none can be opened (the caller then runs headless).
  bool open(int width, int height);
  /// Runs one frame of `dt` seconds (the fixed frame time instead, when given); false once the run
  /// is over (the game quit, the window was closed, SIGINT or SIGTERM, `seconds` passed, `done`).
  bool frame(double dt);
  /// True once the run is over, checked before a frame.
  bool over() const;
  /// The frame rate the world asks for (0: the display's).
  int target_frame_rate() const;
  bool vsync() const;
  /// Writes the screenshot (when asked for) and closes the window; 0, or 1 when the screenshot could
  /// not be written.
  int close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Runs `world` in a window until the run is over (see WindowRun), pacing the frames itself: vsync
/// on, paced to the world's target frame rate, or 60, when the display does not pace.
/// Returns 0; 1 when the screenshot could not be written; -1 when no window can be opened (the
/// caller then runs headless).
int run_window(engine::World& world, double seconds, const std::filesystem::path& screenshot, int width = 1280,
               int height = 720, double fixed_frame = 0, engine::InputScript* script = nullptr,
               const std::function<bool()>& done = {});
