/*
 * Prints messages to stderr and hands them to subscribers, all kept in one process-wide state
 * without a lock.
 */
#include "engine/core/log.h"

#include <cstdio>
#include <vector>

namespace engine {
namespace {

struct Subscription {
  int handle;
  LogSubscriber fn;
};

struct LogState {
  std::vector<Subscription> subscribers;
  int next_handle = 1;
  bool echo = true;
  int depth = 0;  // guards against a subscriber that logs from inside its callback
};

LogState& state() {
  static LogState s;
  return s;
}

}  // namespace

const char* log_type_name(LogType type) {
  switch (type) {
    case LogType::Log: return "log";
    case LogType::Warning: return "warning";
    case LogType::Error: return "error";
    case LogType::Assert: return "assert";
    case LogType::Exception: return "exception";
  }
  return "log";
}

void log_message(LogType type, std::string_view text, std::string_view stack) {
  LogState& s = state();
  if (s.echo) {
    // A string_view need not end in a zero byte, so its length is passed as the precision.
    std::fprintf(stderr, "[%s] %.*s\n", log_type_name(type), static_cast<int>(text.size()), text.data());
  }
  // Messages logged from inside subscribers nest at most five deep; a deeper one is still echoed
  // but reaches no subscriber.
  if (s.depth > 4) return;
  ++s.depth;
  // Copy so that a subscriber may unsubscribe itself during the call.
  std::vector<Subscription> subscribers = s.subscribers;
  for (const Subscription& sub : subscribers) sub.fn(text, stack, type);
  --s.depth;
}

int subscribe_log(LogSubscriber subscriber) {
  LogState& s = state();
  s.subscribers.push_back({s.next_handle, std::move(subscriber)});
  // Handles count up from 1 and are not reused, so an old handle cannot remove a later subscriber.
  return s.next_handle++;
}

void unsubscribe_log(int handle) {
  auto& subs = state().subscribers;
  std::erase_if(subs, [handle](const Subscription& sub) { return sub.handle == handle; });
}

void set_log_echo(bool on) { state().echo = on; }

}  // namespace engine
