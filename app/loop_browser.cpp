// The frame loop in a web page: the browser calls a frame on each animation frame, so nothing here
// blocks. The game run lives on the heap until its last frame; then the page is told the status.
#include <emscripten.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/run.h"
#include "app/window_loop.h"
#include "engine/core/platform.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/android/simulated.h"
#include "engine/core/browser_storage.h"

namespace {

/// A headless run (the tests' scripts, the autopilot) runs fixed frames back to back for this long
/// in each animation frame, so that it goes as fast as it can while the page stays responsive.
constexpr double kHeadlessSliceMs = 12;

struct BrowserLoop {
  std::unique_ptr<GameRun> run;
  std::unique_ptr<WindowRun> window;  // null for a headless run
  double last_ms = 0;
  bool started = false;
  bool downloading = false;
};

void end(BrowserLoop* loop) {
  emscripten_cancel_main_loop();
  const bool in_window = loop->window != nullptr;
  int status = in_window ? loop->window->close() : 0;
  status = loop->run->finish(status, in_window);
  loop->window.reset();
  delete loop;  // the World with it
  engine::sync_browser_storage();
  EM_ASM({ if (Module.onRunEnded) Module.onRunEnded($0); }, status);
}

void frame(void* arg) {
  auto* loop = static_cast<BrowserLoop*>(arg);
  GameRun& run = *loop->run;
  const double now = emscripten_get_now();
  if (!loop->started) {
    loop->started = true;
    EM_ASM({ if (Module.onFirstFrame) Module.onFirstFrame(); });
  }
  if (loop->window) {
    const double dt = loop->last_ms > 0 ? (now - loop->last_ms) / 1000.0 : 1.0 / 60.0;
    loop->last_ms = now;
    if (!loop->window->frame(dt)) return end(loop);
  } else {
    do {
      if (run.over()) return end(loop);
      run.headless_frame();
      // While downloads run, one frame per animation frame: the network does not speed up with the frames.
    } while (!run.downloading() && emscripten_get_now() - now < kHeadlessSliceMs);
  }
  // Saves are copied after every change of the preferences, and once downloads (the cache) end.
  const bool downloading = run.downloading();
  if (loop->downloading && !downloading) engine::sync_browser_storage();
  loop->downloading = downloading;
  engine::keep_browser_storage();
}

/// Pages open in a new tab (the click that asks for it is a moment ago, so no pop-up blocker stops it).
bool open_in_new_tab(std::string_view url) {
  const std::string address(url);
  EM_ASM({ window.open(UTF8ToString($0), '_blank', 'noopener'); }, address.c_str());
  return true;
}

/// Sharing a picture (an intent to send a file with a text): the page hands both to the browser's
/// share sheet where it takes files, and downloads the picture otherwise (web/page.js).
void share_in_page(const engine::android::StartedIntent& intent) {
  std::string path, text;
  for (const auto& [key, value] : intent.extras) {
    if (key == "android.intent.extra.STREAM" && value.starts_with("file://")) path = value.substr(7);
    if (key == "android.intent.extra.TEXT") text = value;
  }
  if (path.empty()) return;
  EM_ASM({ Module.sharePicture(UTF8ToString($0), UTF8ToString($1)); }, path.c_str(), text.c_str());
}

}  // namespace

bool display_available() { return true; }

int run_frames(std::unique_ptr<GameRun> run) {
  engine::set_url_opener(open_in_new_tab);
  auto* loop = new BrowserLoop{std::move(run), nullptr, 0};
  GameRun& game = *loop->run;
  const RunOptions& options = game.options();
  if (auto* android = game.world().subsystem<engine::android::SimulatedAndroid>())
    android->on_intent_started(share_in_page);
  if (game.windowed()) {
    loop->window = std::make_unique<WindowRun>(game.world(), options.seconds, options.screenshot, game.fixed_frame(),
                                               game.script(), game.level_over());
    if (!loop->window->open(options.width, options.height)) {
      loop->window.reset();
      game.window_failed();
    }
  }
  // 0: at the display's rate (requestAnimationFrame); true: main's stack unwinds here, the loop goes on.
  emscripten_set_main_loop_arg(frame, loop, 0, true);
  return 0;
}
