#pragma once
// The data folder of a fuzz target's world: made in the temporary folder (or /tmp when TMPDIR names
// none), named after the target and the process, and removed with everything in it when the run ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_support {

inline std::filesystem::path& folder_to_remove() {
  static std::filesystem::path folder;
  return folder;
}

inline std::filesystem::path data_folder(const std::string& target) {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  folder_to_remove() = (ec ? std::filesystem::path("/tmp") : temp) / ("stopline-fuzz-" + target + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder_to_remove(), ec);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder_to_remove(), ignored);
  });
  return folder_to_remove();
}

}  // namespace fuzz_support
