#pragma once
#include "engine/core/coroutine.h"
#include <cstddef>
#include <cstdint>
#include <utility>

// A routine that ends hands over to its awaiting parent by symmetric transfer, which needs tail
// calls; WebAssembly without its tail-call feature resumes the parent as a plain call instead.
#if defined(__wasm__) && !defined(__wasm_tail_call__)
#define STOPLINE_SYMMETRIC_TRANSFER 0
#else
#define STOPLINE_SYMMETRIC_TRANSFER 1
#endif

namespace engine {

/// What a suspended routine waits for (awaiting another routine is a wait of its own, `ChildAwaiter`).
enum class WaitKind : std::uint8_t { Seconds, SecondsRealtime, NextFrame, EndOfFrame, NextFixedStep };

/// The scheduler's record of a routine (owner, name, timed wait); defined in world.h.
struct RoutineSlot;

/// Identifies a running routine; stays valid (and inert) after the routine ends.
struct RoutineHandle {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const RoutineHandle&) const = default;
};

/// A timed sequence of a component, written as a C++20 coroutine.
/// A routine does nothing until a component starts it with `start_routine`.
class Routine {
 public:
  struct promise_type {
    // What a resume reads and writes, at the head of the coroutine frame (set by the scheduler).
    std::uint64_t id = 0;          // start order
    RoutineSlot* slot = nullptr;   // the scheduler's record of this routine
    bool stopped = false;          // stopped routines are never resumed again

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    /// At its end a routine tells the scheduler, and hands over to a parent that awaits it.
    struct FinalAwaiter {
      bool await_ready() const noexcept { return false; }
#if STOPLINE_SYMMETRIC_TRANSFER
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
#else
      void await_suspend(std::coroutine_handle<promise_type> h) noexcept;
#endif
      void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();

    // Frames come from a pool so that routines started during play do not reach the heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : handle_(h) {}
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() {
    if (handle_) handle_.destroy();
  }

  /// Hands the coroutine over to the scheduler.
  Handle release() { return std::exchange(handle_, {}); }
  bool valid() const { return static_cast<bool>(handle_); }

  /// Awaiting a routine starts it at once and resumes the caller when it has finished.
  struct ChildAwaiter {
    Handle child;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(Handle parent);
    void await_resume() const noexcept {}
  };
  ChildAwaiter operator co_await() && { return ChildAwaiter{release()}; }

 private:
  Handle handle_;
};

/// Awaitable for the simple waits.
struct Wait {
  WaitKind kind;
  double seconds = 0;
  bool await_ready() const noexcept { return false; }
  /// Defined in world.h (it reads the world's clock): include it where routines wait.
  inline void await_suspend(Routine::Handle h) const noexcept;
  void await_resume() const noexcept {}
};

/// Awaitable for the waits that are one push into a ready list (next frame, fixed step, end of frame).
template <WaitKind K>
struct ReadyWait {
  bool await_ready() const noexcept { return false; }
  /// Defined in world.h (it queues into the world's list): include it where routines wait.
  inline void await_suspend(Routine::Handle h) const noexcept;
  void await_resume() const noexcept {}
};

/// Waits `s` seconds of game time (stands still while the time scale is 0). 0 s means the next frame.
inline Wait wait_seconds(double s) { return s > 0 ? Wait{WaitKind::Seconds, s} : Wait{WaitKind::NextFrame}; }
/// Waits `s` seconds of real time.
inline Wait wait_seconds_realtime(double s) { return Wait{WaitKind::SecondsRealtime, s}; }
/// Resumes in the next frame, after `update`.
inline ReadyWait<WaitKind::NextFrame> next_frame() { return {}; }
/// Resumes at the end of this frame.
inline ReadyWait<WaitKind::EndOfFrame> end_of_frame() { return {}; }
/// Resumes in the next fixed step, after `fixed_update`.
inline ReadyWait<WaitKind::NextFixedStep> next_fixed_step() { return {}; }

}  // namespace engine
