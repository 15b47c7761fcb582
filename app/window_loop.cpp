#include "app/window_loop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <chrono>
#include <csignal>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/render/window.h"
#include "engine/ui/input_script.h"

namespace {

std::atomic<bool> stop_requested{false};
// Handlers that were in place before the loop; they still run, so that whoever set them hears too.
void (*previous_int)(int) = SIG_DFL;
void (*previous_term)(int) = SIG_DFL;

void on_signal(int sig) {
  stop_requested = true;
  void (*previous)(int) = sig == SIGINT ? previous_int : previous_term;
  if (previous != SIG_DFL && previous != SIG_IGN && previous != SIG_ERR) previous(sig);
}

/// Installs the loop's signal handlers for its lifetime.
class SignalScope {
 public:
  SignalScope() {
    stop_requested = false;
    previous_int = std::signal(SIGINT, on_signal);
    previous_term = std::signal(SIGTERM, on_signal);
  }
  ~SignalScope() {
    std::signal(SIGINT, previous_int == SIG_ERR ? SIG_DFL : previous_int);
    std::signal(SIGTERM, previous_term == SIG_ERR ? SIG_DFL : previous_term);
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
};

/// The main thread's work per frame (the world's frame: logic, physics, drawing calls), without the
/// wait for the next frame; reported when the window closes.
class FrameWork {
 public:
  void add(double ms) {
    total_ += ms;
    worst_ = std::max(worst_, ms);
    ++frames_;
    if (ms < kBuckets) ++histogram_[static_cast<int>(ms)];
  }
  std::string summary() const {
    if (frames_ == 0) return "no frames";
    // The 95th percentile to the millisecond (frames of 64 ms or more count as the slowest bucket).
    long long seen = 0, p95 = kBuckets;
    for (int b = 0; b < kBuckets; ++b) {
      seen += histogram_[b];
      if (seen * 100 >= frames_ * 95) {
        p95 = b + 1;
        break;
      }
    }
    char line[128];
    std::snprintf(line, sizeof line, "frame work %.2f ms mean, under %lld ms for 95%%, %.1f ms worst",
                  total_ / static_cast<double>(frames_), p95, worst_);
    return line;
  }

 private:
  static constexpr int kBuckets = 64;
  std::array<long long, kBuckets> histogram_{};
  long long frames_ = 0;
  double total_ = 0, worst_ = 0;
};

/// How far behind its deadlines the loop may fall and still make the time up (frames run back to
/// back until it has); beyond that (a stall, a dragged window) the rhythm starts again from now.
constexpr std::chrono::milliseconds kMaxLag{500};

}  // namespace

int run_window(engine::World& world, double seconds, const std::filesystem::path& screenshot, int width, int height,
               double fixed_frame, engine::InputScript* script, const std::function<bool()>& done) {
  engine::Window window;
  if (!window.open("Stopline", width, height)) return -1;
  world.add_service(&window);
  if (script) script->deliver = [&window](const engine::InputEvent& e) { window.inject(e); };
  engine::set_screen_capture([&window](engine::Picture& out) { return window.capture(out); });
  SignalScope signals;

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  Clock::time_point deadline = start;  // when the next frame is due
  double dt = 1.0 / 60.0;  // the first frame has no measured time yet
  FrameWork work;
  while (!stop_requested && !world.quit_requested() && !(done && done())) {
    if (seconds > 0 && std::chrono::duration<double>(Clock::now() - start).count() >= seconds) break;
    const Clock::time_point begin = Clock::now();
    world.frame(fixed_frame > 0 ? fixed_frame : dt);
    work.add(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    // A display that paces the swaps sets the rhythm; otherwise (no vsync, off-screen drivers whose
    // swaps return at once) the loop sleeps to the target rate instead of spinning. Frames are due at
    // fixed deadlines, so an oversleep or a slow frame is made up by the next sleeps instead of being
    // lost, up to kMaxLag.
    int fps = world.target_frame_rate() > 0 ? world.target_frame_rate() : (window.vsync() ? 240 : 60);
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    deadline += period;
    if (Clock::now() > deadline + kMaxLag) deadline = Clock::now();
    std::this_thread::sleep_until(deadline);
    Clock::time_point now = Clock::now();
    dt = std::chrono::duration<double>(now - last).count();
    last = now;
  }

  int status = 0;
  if (script) script->deliver = nullptr;
  if (!screenshot.empty() && !window.screenshot(screenshot)) status = 1;
  world.remove_service(&window);
  engine::set_screen_capture(nullptr);
  engine::log("window closed after " + std::to_string(world.frame_count()) + " frames; " + work.summary());
  return status;
}
