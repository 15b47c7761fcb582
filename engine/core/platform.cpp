#include "engine/core/platform.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "engine/core/log.h"

extern char** environ;

namespace engine {
namespace {

bool spawn_xdg_open(std::string_view url) {
  std::string arg(url);
  char program[] = "xdg-open";
  char* argv[] = {program, arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) {
    log_warning("cannot open " + arg + ": xdg-open is not available");
    return false;
  }
  return true;
}

std::function<bool(std::string_view)>& opener() {
  static std::function<bool(std::string_view)> f = spawn_xdg_open;
  return f;
}

}  // namespace

bool is_web_address(std::string_view url) {
  bool scheme = url.starts_with("http://") || url.starts_with("https://");
  if (!scheme) return false;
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

void set_sleep_timeout(int timeout) { requested_sleep_timeout = timeout; }
int sleep_timeout() { return requested_sleep_timeout; }

}  // namespace engine
