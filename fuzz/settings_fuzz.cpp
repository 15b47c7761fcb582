// Fuzz target: the settings files. Any bytes as the user's settings.json give values or logged
// refusals, never a crash, a hang or unbounded memory, and no logged line quotes a secret it holds.
// (That errors about a file that does not parse quote nothing of its text is a unit test's matter.)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/log.h"
#include "engine/core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::set_log_echo(false);
  // The input is the user's file for the length of one run and is removed after it, so that a run
  // of the fuzzer leaves nothing behind (but the one input of a crash).
  static const std::filesystem::path user =
      std::filesystem::temp_directory_path() / ("stopline-settings-fuzz-" + std::to_string(getpid()) + ".json");
  static const std::filesystem::path shipped = std::filesystem::path(STOPLINE_SOURCE_DIR) / "assets" / "settings.json";
  std::FILE* f = std::fopen(user.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::vector<std::string> lines;
  const int handle = engine::subscribe_log(
      [&](std::string_view text, std::string_view, engine::LogType) { lines.emplace_back(text); });
  engine::Settings settings;
  settings.load(shipped, user);
  engine::unsubscribe_log(handle);
  std::error_code ec;
  std::filesystem::remove(user, ec);

  // A secret the file holds is never logged. Errors name the file, keys and fixed texts, so a
  // secret that one of those holds, or that could span two of them (with ':', '/' or a space), is not
  // taken as a leak.
  const std::string secret = settings.secret("remote_sheet_password_secret", "STOPLINE_FUZZ_NEVER_SET_PASSWORD");
  if (secret.size() < 8 || secret.find_first_of(":/ ") != std::string::npos) return 0;
  if (user.string().find(secret) != std::string::npos) return 0;
  for (const char* fixed : {"cannot read settings file", "its values are not used", "settings must be a JSON object of texts",
                            "must be a text", "secrets belong in the user settings file, ignored"})
    if (std::string_view(fixed).find(secret) != std::string_view::npos) return 0;
  nlohmann::json doc = nlohmann::json::parse(data, data + size, nullptr, false);
  if (doc.is_object())
    for (const auto& [key, value] : doc.items())
      if (key.find(secret) != std::string::npos) return 0;
  for (const std::string& line : lines)
    if (line.find(secret) != std::string::npos) std::abort();
  return 0;
}
