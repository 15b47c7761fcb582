/*
 * Opens web addresses through a separate program and keeps a few process-wide device settings. An
 * address must pass is_web_address before it reaches the replaceable opener, whose default calls
 * spawn_detached; that filters the environment, starts the child and hands its pid to a reaper.
 * The device settings are plain globals that the functions here store and return.
 */
#include "engine/core/platform.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/core/log.h"

extern char** environ;

namespace engine {
namespace {

// Waits for a child on a thread of its own, so that it leaves no zombie and the frame never waits.
void reap_later(pid_t pid) {
  auto reap = [pid] {
    int status = 0;
    // A signal can interrupt the wait, so EINTR retries; any other error ends it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    // No thread to be had: reap it now if it is over, else it stays a zombie until exit.
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) log_warning("cannot watch child " + std::to_string(pid) + ": no thread");
  }
}

// Returns a reference so that set_url_opener can assign through it; the static is built on first
// use.
std::function<bool(std::string_view)>& opener() {
  static std::function<bool(std::string_view)> f = [](std::string_view url) { return spawn_detached("xdg-open", url); };
  return f;
}

}  // namespace

bool is_secret_variable(std::string_view entry) {
  // Without '=' the whole entry is the name. "STOPLINE_X_KEY=1" is secret, but "STOPLINE_X=A_KEY"
  // is not, because the value is cut off first.
  const std::string_view name = entry.substr(0, entry.find('='));
  if (!name.starts_with("STOPLINE_")) return false;
  for (std::string_view end : {"_PASSWORD", "_SECRET", "_TOKEN", "_KEY"})
    if (name.ends_with(end)) return true;
  return false;
}

std::vector<char*> child_environment() {
  std::vector<char*> out;
  // The pointers still belong to environ; no text is copied.
  for (char** entry = environ; entry && *entry; ++entry)
    if (!is_secret_variable(*entry)) out.push_back(*entry);
  out.push_back(nullptr);
  return out;
}

bool spawn_detached(const char* program, std::string_view argument) {
  // argv needs writable, null-terminated text, which a string_view does not promise.
  std::string name(program), arg(argument);
  char* argv[] = {name.data(), arg.data(), nullptr};
  pid_t pid = 0;
  std::vector<char*> environment = child_environment();
  int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environment.data());
  if (rc != 0) {
    log_warning("cannot open " + arg + ": " + name + " is not available");
    return false;
  }
  reap_later(pid);
  return true;
}

bool is_web_address(std::string_view url) {
  bool scheme = url.starts_with("http://") || url.starts_with("https://");
  if (!scheme) return false;
  // Without the cast, UTF-8 bytes would be negative where char is signed, and be refused as
  // control characters.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return true;
}

bool open_url(std::string_view url) {
  if (!is_web_address(url)) {
    log_warning("refused to open \"" + std::string(url) + "\": only http and https addresses are opened");
    return false;
  }
  return opener()(url);
}

void set_url_opener(std::function<bool(std::string_view)> f) { opener() = std::move(f); }

namespace {
int vibrations = 0;
float dpi = 96;
bool never_sleep = false;
}  // namespace

void vibrate() { ++vibrations; }
int vibration_count() { return vibrations; }
void set_screen_never_sleeps(bool on) { never_sleep = on; }
bool screen_never_sleeps() { return never_sleep; }

float screen_dpi() { return dpi; }
void set_screen_dpi(float value) { dpi = value; }

namespace {
int requested_sleep_timeout = -2;
}

// Stores any number as given, kSleepNever included.
void set_sleep_timeout(int timeout) { requested_sleep_timeout = timeout; }
int sleep_timeout() { return requested_sleep_timeout; }

}  // namespace engine
