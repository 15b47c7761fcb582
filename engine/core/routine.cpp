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

// Frames are carved from slabs, so that routines started one after another sit side by side in
// memory and a frame's resumes walk it in order. Slabs are cache-line aligned, so a frame's head
// (its resume address and the promise the scheduler reads) shares one line.
constexpr std::size_t kSlabFrames = 64;

// Frames up to this class (1 KiB) get a slab when the pool is made, so that the first routine of a
// size started during play does not reach the heap.
constexpr std::size_t kWarmClasses = 16;

constexpr std::align_val_t kLine{kClassBytes};

struct FramePool {
  std::vector<void*> free[kClasses];
  std::vector<void*> slabs;
  FramePool() {
    slabs.reserve(4 * kClasses);
    for (std::size_t c = 1; c < kClasses; ++c) free[c].reserve(4 * kSlabFrames);
    for (std::size_t c = 1; c <= kWarmClasses; ++c) refill(c);
  }
  ~FramePool() {
    for (void* slab : slabs) ::operator delete(slab, kLine);
  }
  void refill(std::size_t c) {
    std::size_t bytes = c * kClassBytes;
    auto* slab = static_cast<char*>(::operator new(bytes * kSlabFrames, kLine));
    slabs.push_back(slab);
    // Pushed backwards: the lowest address is handed out first.
    for (std::size_t i = kSlabFrames; i-- > 0;) free[c].push_back(slab + i * bytes);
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
  FramePool& frames = pool();
  auto& list = frames.free[c];
  if (list.empty()) frames.refill(c);
  void* p = list.back();
  list.pop_back();
  return p;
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
