#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace bench {

class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    std::random_device seed;
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("stopline-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(seed()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace bench
