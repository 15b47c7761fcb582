#include "engine/core/routine.h"

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "engine/core/log.h"

namespace engine {
namespace {

// Free lists of coroutine frames by size class (64-byte steps). Main thread only.
constexpr std::size_t kClassBytes = 64;
constexpr std::size_t kClasses = 32;

struct FramePool {
  std::vector<void*> free[kClasses];
  ~FramePool() {
    for (auto& list : free)
      for (void* p : list) ::operator delete(p);
  }
};

FramePool& pool() {
  static FramePool p;
  return p;
}

std::size_t size_class(std::size_t size) { return (size + kClassBytes - 1) / kClassBytes; }

}  // namespace

void* Routine::promise_type::operator new(std::size_t size) {
  std::size_t c = size_class(size);
  if (c >= kClasses) return ::operator new(size);
  auto& list = pool().free[c];
  if (!list.empty()) {
    void* p = list.back();
    list.pop_back();
    return p;
  }
  return ::operator new(c * kClassBytes);
}

void Routine::promise_type::operator delete(void* p, std::size_t size) {
  std::size_t c = size_class(size);
  if (c >= kClasses) {
    ::operator delete(p);
    return;
  }
  pool().free[c].push_back(p);
}

void Routine::promise_type::unhandled_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    log_message(LogType::Exception, std::string("routine stopped by an exception: ") + e.what());
  } catch (...) {
    log_message(LogType::Exception, "routine stopped by an unknown exception");
  }
}

}  // namespace engine
