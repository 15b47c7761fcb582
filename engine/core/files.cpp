#include "engine/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>


namespace engine {

namespace {

/// Closes a file descriptor when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

std::string too_large(std::uintmax_t limit) {
  return "is larger than " + std::to_string(limit) + " bytes (setting \"max_file_bytes\")";
}

}  // namespace

namespace {
std::atomic<std::uintmax_t> file_limit{kDefaultFileLimit};  // read by the loaders' worker threads too
}  // namespace

std::uintmax_t content_file_limit() { return file_limit; }
void set_content_file_limit(std::uintmax_t bytes) { file_limit = bytes ? bytes : kDefaultFileLimit; }

bool read_text_file(const std::filesystem::path& path, std::string& text, std::string& error, std::uintmax_t limit) {
  auto fail = [&](const std::string& why) {
    error = path.string() + ": " + why;
    return false;
  };
  // Without O_NONBLOCK opening a FIFO waits for a writer; with it the open returns and the kind
  // check below refuses it.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return fail(errno == ENOENT ? "no such file" : std::strerror(errno));
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(kind_of(st.st_mode));
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return fail(too_large(limit));
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t at = 0;
  // A file that grows while it is read is read to the limit and one byte more, to tell.
  for (;;) {
    if (at == text.size()) {
      if (text.size() > limit) return fail(too_large(limit));
      text.resize(std::min<std::uintmax_t>(limit + 1, text.size() + 65536));
    }
    const ssize_t n = ::read(file.fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
  }
  text.resize(at);
  return true;
}

bool write_file(const std::filesystem::path& path, std::string_view bytes, std::string& error) {
  auto fail = [&](int code) {
    error = path.string() + ": " + std::strerror(code);
    return false;
  };
  Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644)};
  if (file.fd < 0) return fail(errno);
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(file.fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    at += static_cast<std::size_t>(n);
  }
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return fail(errno);
  return true;
}

}  // namespace engine
