#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace engine {

/// Kinds of log message, in rising order of severity.
enum class LogType { Log, Warning, Error, Assert, Exception };

/// Printable name of a log type ("log", "warning", ...).
const char* log_type_name(LogType type);

/// A subscriber receives every message with its stack text and type.
using LogSubscriber = std::function<void(std::string_view text, std::string_view stack, LogType type)>;

/// Sends a message to every subscriber and, when echo is on, to stderr.
void log_message(LogType type, std::string_view text, std::string_view stack = {});
inline void log(std::string_view text) { log_message(LogType::Log, text); }
inline void log_warning(std::string_view text) { log_message(LogType::Warning, text); }
inline void log_error(std::string_view text) { log_message(LogType::Error, text); }

/// Adds a subscriber; returns a handle for `unsubscribe_log`.
int subscribe_log(LogSubscriber subscriber);
/// Removes a subscriber; unknown handles are ignored.
void unsubscribe_log(int handle);
/// Turns printing to stderr on or off (headless runs print, tests keep it quiet).
void set_log_echo(bool on);

}  // namespace engine
