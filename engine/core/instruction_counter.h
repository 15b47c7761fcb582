#pragma once
// Retired instructions of the calling thread in user space, from the kernel's performance counters
// (perf_event_open): a measure of work that does not drift with the machine's speed or load, beside
// the wall-clock times that do. It depends on nothing of the engine: the window loop counts its
// frames with it and the benchmarks their runs.
//
// Counters are often not there (a virtual machine without a PMU, perf_event_paranoid, a container
// without the syscall): then `available()` is false and `why()` says what the kernel answered; the
// figures built on the counter are then skipped with that reason, never taken as zero.
//
// STOPLINE_PERF_EVENT=task-clock counts the thread's CPU time in nanoseconds instead (a software
// event every kernel has): it only checks the plumbing where the hardware counter is missing.
#if __has_include(<linux/perf_event.h>)
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#define STOPLINE_PERF_EVENTS 1
#else
#define STOPLINE_PERF_EVENTS 0  // the browser build: no kernel counters
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace engine {

class InstructionCounter {
 public:
  /// Opens and starts the counter for the calling thread (only that thread's instructions count).
  InstructionCounter() {
#if !STOPLINE_PERF_EVENTS
    why_ = "this platform has no performance counters";
#else
    perf_event_attr attr{};
    attr.size = sizeof attr;
    const char* event = std::getenv("STOPLINE_PERF_EVENT");
    if (event && std::strcmp(event, "task-clock") == 0) {
      attr.type = PERF_TYPE_SOFTWARE;
      attr.config = PERF_COUNT_SW_TASK_CLOCK;
      unit_ = "task-clock ns";
    } else {
      attr.type = PERF_TYPE_HARDWARE;
      attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    }
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (fd_ < 0) {
      why_ = std::string("perf_event_open: ") + std::strerror(errno);
      return;
    }
    std::uint64_t probe = 0;
    if (::read(fd_, &probe, sizeof probe) != sizeof probe) {
      why_ = "the counter cannot be read";
      ::close(fd_);
      fd_ = -1;
    }
#endif
  }
  ~InstructionCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  bool available() const { return fd_ >= 0; }
  /// Why the counter is not available (empty when it is).
  const std::string& why() const { return why_; }
  /// What is counted: "instructions", or "task-clock ns" under STOPLINE_PERF_EVENT=task-clock.
  const char* unit() const { return unit_; }

  /// The count since the counter was opened (0 when it is not available).
  std::uint64_t read() const {
    std::uint64_t value = 0;
    if (fd_ < 0 || ::read(fd_, &value, sizeof value) != sizeof value) return 0;
    return value;
  }

 private:
  int fd_ = -1;
  std::string why_;
  const char* unit_ = "instructions";
};

}  // namespace engine
