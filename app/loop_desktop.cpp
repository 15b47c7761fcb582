// The desktop's frame loop: a window when there is a display, else fixed frames as fast as they run.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/run.h"
#include "app/window_loop.h"

bool display_available() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

int run_frames(std::unique_ptr<GameRun> run) {
  const RunOptions& options = run->options();
  bool in_window = false;
  int status = 0;
  if (run->windowed()) {
    status = run_window(run->world(), options.seconds, options.screenshot, options.width, options.height,
                        run->fixed_frame(), run->script(), run->level_over());
    in_window = status != -1;
    if (!in_window) {
      status = 0;
      run->window_failed();
    }
  }
  if (!in_window) {
    const double dt = 1.0 / options.fps;
    while (!run->over()) {
      run->headless_frame();
      // While downloads run, frames keep to real time: the network does not speed up with the frames.
      if (run->downloading()) std::this_thread::sleep_for(std::chrono::duration<double>(dt));
    }
  }
  return run->finish(status, in_window);
}
