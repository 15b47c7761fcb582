#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

/// Asks the platform to open a page. Only http and https addresses are opened; on the desktop
/// they go to `xdg-open` as one argument, never through a shell. Returns false when refused.
bool open_url(std::string_view url);
/// Starts `program` (looked up on PATH) with `argument` as its one argument, never through a shell,
/// and returns at once; a thread of its own reaps the child when it ends. False when it cannot start.
/// The child gets `child_environment()`.
bool spawn_detached(const char* program, std::string_view argument);
/// True for an environment entry ("NAME=value", or a bare name) that holds one of the game's secrets:
/// a name that begins with "STOPLINE_" and ends with "_PASSWORD", "_SECRET", "_TOKEN" or "_KEY".
bool is_secret_variable(std::string_view entry);
/// The process's environment without the secret variables, null-terminated, for a child process.
std::vector<char*> child_environment();
/// Replaces what `open_url` does (headless runs and tests record the address instead).
void set_url_opener(std::function<bool(std::string_view)> opener);
/// True for an http or https address without control characters or spaces.
bool is_web_address(std::string_view url);

/// Vibrates the device once. The desktop has no motor: it records the request.
void vibrate();
/// How many vibrations were asked for since the process started.
int vibration_count();

/// Keeps the screen from dimming and sleeping while the game runs (the window lets no screen saver start).
void set_screen_never_sleeps(bool on);
/// True once the game asked the screen never to sleep.
bool screen_never_sleeps();
/// The screen's pixel density in dots per inch as the device reports it (0 when unknown).
float screen_dpi();
/// Sets the reported pixel density (the window at start-up, tests).
void set_screen_dpi(float dpi);

/// The screen sleep timeout that keeps the screen on.
inline constexpr int kSleepNever = -1;
/// Sets how long the screen stays on without input (seconds, or kSleepNever). The desktop never
/// dims the window itself: it only records the request.
void set_sleep_timeout(int timeout);
/// The timeout last asked for (the platform's default, -2, until then).
int sleep_timeout();

}  // namespace engine
