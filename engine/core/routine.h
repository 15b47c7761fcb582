#pragma once
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace engine {

/// What a suspended routine waits for.
enum class WaitKind : std::uint8_t { None, Seconds, SecondsRealtime, NextFrame, EndOfFrame, NextFixedStep, Routine };

/// What a suspended routine waits for and since when; kept in the scheduler's entry.
struct WaitState {
  WaitKind kind = WaitKind::None;
  double start = 0;          // clock reading when the wait began
  double length = 0;         // seconds, for the timed waits
  std::uint64_t frame = 0;   // frame or fixed-step count when the wait began
  std::uint64_t child = 0;   // routine id awaited
};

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
    /// Where this routine's wait is written: its scheduler entry (set by the scheduler).
    struct WaitState* state = nullptr;
    std::uint64_t id = 0;  // set by the scheduler

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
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

/// Waits `s` seconds of game time (stands still while the time scale is 0). 0 s means the next frame.
inline Wait wait_seconds(double s) { return s > 0 ? Wait{WaitKind::Seconds, s} : Wait{WaitKind::NextFrame}; }
/// Waits `s` seconds of real time.
inline Wait wait_seconds_realtime(double s) { return Wait{WaitKind::SecondsRealtime, s}; }
/// Resumes in the next frame, after `update`.
inline Wait next_frame() { return Wait{WaitKind::NextFrame}; }
/// Resumes at the end of this frame.
inline Wait end_of_frame() { return Wait{WaitKind::EndOfFrame}; }
/// Resumes in the next fixed step, after `fixed_update`.
inline Wait next_fixed_step() { return Wait{WaitKind::NextFixedStep}; }

}  // namespace engine
