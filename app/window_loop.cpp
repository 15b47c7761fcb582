#include "app/window_loop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include "engine/core/instruction_counter.h"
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

/// Frame times of a window run in milliseconds: mean, worst and the 95th percentile to the
/// millisecond (frames of 64 ms or more count as the slowest bucket).
class FrameTimes {
 public:
  void add(double ms) {
    total_ += ms;
    worst_ = std::max(worst_, ms);
    ++frames_;
    ++histogram_[static_cast<std::size_t>(std::clamp(ms, 0.0, kBuckets - 1.0))];
  }
  double mean() const { return frames_ ? total_ / static_cast<double>(frames_) : 0; }
  /// "M ms mean, under N ms for 95%, W ms worst".
  std::string summary() const {
    long long seen = 0, p95 = kBuckets;
    for (int b = 0; b < kBuckets; ++b) {
      seen += histogram_[static_cast<std::size_t>(b)];
      if (seen * 100 >= frames_ * 95) {
        p95 = b + 1;
        break;
      }
    }
    char line[96];
    std::snprintf(line, sizeof line, "%.2f ms mean, under %lld ms for 95%%, %.1f ms worst", mean(), p95, worst_);
    return line;
  }

 private:
  static constexpr int kBuckets = 64;
  std::array<long long, kBuckets> histogram_{};
  long long frames_ = 0;
  double total_ = 0, worst_ = 0;
};

/// CPU time this thread has run, in milliseconds (what the wall-clock figures lose to a busy machine
/// shows as the difference).
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

/// Where the main thread's frames went, reported when the window closes. The frame work is the
/// whole frame (logic, physics, interface, our draw calls and the driver's work for them) except the
/// buffer swap, which waits for the display or for the rasteriser to finish the picture and then
/// presents it; the swap is reported apart.
class FrameReport {
 public:
  /// `instructions`: the main thread's user-space instructions in the frame (0 without counters).
  void add(double frame_ms, double cpu_ms, std::uint64_t instructions, const engine::DrawTimes& draw) {
    instructions_ += instructions;
    work_.add(frame_ms - draw.swap);
    swap_.add(draw.swap);
    cpu_ += cpu_ms;
    update_ += frame_ms - draw.world - draw.interface - draw.swap;
    world_ += draw.world;
    interface_ += draw.interface;
    draw_calls_ += draw.world_draw_calls;
    interface_calls_ += draw.interface_draw_calls;
    ++frames_;
  }
  /// `counter`: the one the instructions came from.
  std::string summary(const engine::InstructionCounter& counter) const {
    if (frames_ == 0) return "no frames";
    const double n = static_cast<double>(frames_);
    char parts[160];
    std::snprintf(parts, sizeof parts,
                  " (mean: update %.2f ms, world drawing %.2f ms, interface %.2f ms; %.2f ms CPU on this "
                  "thread with the swap); swap wait ",
                  update_ / n, world_ / n, interface_ / n, cpu_ / n);
    char calls[96];
    std::snprintf(calls, sizeof calls, "; %.0f world and %.0f interface draw calls a frame",
                  static_cast<double>(draw_calls_) / n, static_cast<double>(interface_calls_) / n);
    const std::string instructions =
        counter.available() ? "; " + std::to_string(instructions_ / static_cast<std::uint64_t>(frames_)) +
                                  " main-thread " + counter.unit() + " a frame"
                            : "; main-thread instructions unavailable (" + counter.why() + ")";
    return "frame work " + work_.summary() + parts + swap_.summary() + calls + instructions;
  }

 private:
  FrameTimes work_, swap_;
  double cpu_ = 0, update_ = 0, world_ = 0, interface_ = 0;
  long long draw_calls_ = 0, interface_calls_ = 0, frames_ = 0;
  std::uint64_t instructions_ = 0;
};

/// How far behind its deadlines the loop may fall and still make the time up (frames run back to
/// back until it has); beyond that (a stall, a dragged window) the rhythm starts again from now.
constexpr std::chrono::milliseconds kMaxLag{500};

}  // namespace

struct WindowRun::Impl {
  engine::World& world;
  double seconds;
  std::filesystem::path screenshot;
  double fixed_frame;
  engine::InputScript* script;
  std::function<bool()> done;
  engine::Window window;
  std::unique_ptr<SignalScope> signals;
  std::chrono::steady_clock::time_point start;
  FrameReport report;
  engine::InstructionCounter instructions;  // the main thread's
  bool opened = false;
};

WindowRun::WindowRun(engine::World& world, double seconds, std::filesystem::path screenshot, double fixed_frame,
                     engine::InputScript* script, std::function<bool()> done)
    : impl_(new Impl{world, seconds, std::move(screenshot), fixed_frame, script, std::move(done), {}, {}, {}, {}, {}}) {}

WindowRun::~WindowRun() {
  if (impl_->opened) close();
}

bool WindowRun::open(int width, int height) {
  Impl& m = *impl_;
  if (!m.window.open("Stopline", width, height)) return false;
  m.opened = true;
  m.world.add_service(&m.window);
  if (m.script) m.script->deliver = [&window = m.window](const engine::InputEvent& e) { window.inject(e); };
  engine::set_screen_capture([&window = m.window](engine::Picture& out) { return window.capture(out); });
  m.signals = std::make_unique<SignalScope>();
  m.start = std::chrono::steady_clock::now();
  return true;
}

bool WindowRun::over() const {
  const Impl& m = *impl_;
  if (stop_requested || m.world.quit_requested() || (m.done && m.done())) return true;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m.start).count() >= m.seconds;
}

bool WindowRun::frame(double dt) {
  Impl& m = *impl_;
  if (over()) return false;
  const auto begin = std::chrono::steady_clock::now();
  const double cpu_begin = thread_cpu_ms();
  const std::uint64_t instructions_begin = m.instructions.read();
  m.world.frame(m.fixed_frame > 0 ? m.fixed_frame : dt);
  m.report.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count(),
               thread_cpu_ms() - cpu_begin, m.instructions.read() - instructions_begin, m.window.last_draw_times());
  return !over();
}

int WindowRun::target_frame_rate() const { return impl_->world.target_frame_rate(); }
bool WindowRun::vsync() const { return impl_->window.vsync(); }

int WindowRun::close() {
  Impl& m = *impl_;
  if (!m.opened) return 0;
  m.opened = false;
  int status = 0;
  if (m.script) m.script->deliver = nullptr;
  if (!m.screenshot.empty() && !m.window.screenshot(m.screenshot)) status = 1;
  m.world.remove_service(&m.window);
  engine::set_screen_capture(nullptr);
  m.signals.reset();
  engine::log("window closed after " + std::to_string(m.world.frame_count()) + " frames; " + m.report.summary(m.instructions));
  m.window.close();
  return status;
}

int run_window(engine::World& world, double seconds, const std::filesystem::path& screenshot, int width, int height,
               double fixed_frame, engine::InputScript* script, const std::function<bool()>& done) {
  WindowRun run(world, seconds, screenshot, fixed_frame, script, done);
  if (!run.open(width, height)) return -1;
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  Clock::time_point deadline = last;  // when the next frame is due
  double dt = 1.0 / 60.0;  // the first frame has no measured time yet
  while (run.frame(dt)) {
    // A display that paces the swaps sets the rhythm; otherwise (no vsync, off-screen drivers whose
    // swaps return at once) the loop sleeps to the target rate instead of spinning. Frames are due at
    // fixed deadlines, so an oversleep or a slow frame is made up by the next sleeps instead of being
    // lost, up to kMaxLag.
    int fps = run.target_frame_rate() > 0 ? run.target_frame_rate() : (run.vsync() ? 240 : 60);
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    deadline += period;
    if (Clock::now() > deadline + kMaxLag) deadline = Clock::now();
    std::this_thread::sleep_until(deadline);
    Clock::time_point now = Clock::now();
    dt = std::chrono::duration<double>(now - last).count();
    last = now;
  }
  return run.close();
}
