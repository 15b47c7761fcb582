#include "engine/core/settings.h"

#include <cstdlib>
#include <system_error>

#include "engine/core/json_read.h"
#include "engine/core/log.h"

namespace engine {

Settings& settings() {
  static Settings s;
  return s;
}

void Settings::load(const std::filesystem::path& shipped, const std::filesystem::path& user) {
  read(shipped, false);
  // With an error code, exists does not throw; a path that cannot be checked counts as absent.
  std::error_code ec;
  if (std::filesystem::exists(user, ec)) read(user, true);
  // Copied only here, so a later set on either key changes get but not these two accessors.
  if (auto it = values_.find("application_identifier"); it != values_.end()) app_id_ = it->second;
  if (auto it = values_.find("version"); it != values_.end()) version_ = it->second;
}

namespace {
// A settings file holds secrets: an error about its text names the place (line, column, pointer) but
// never quotes what was read there, which may be part of a secret.
std::string without_quoted_text(std::string error) {
  // The parser quotes the token it stopped at ("...; last read: '\"abc'") and a number too large
  // to hold ("number overflow parsing '1e999'").
  for (const char* quoting : {"; last read:", " parsing '"}) {
    const std::size_t at = error.find(quoting);
    if (at != std::string::npos) error.erase(at);
  }
  return error;
}
}  // namespace

bool Settings::read(const std::filesystem::path& file, bool user) {
  std::string text, error;
  nlohmann::json j;
  if (!read_text_file(file, text, error) || !read_json(text, file.string(), j, error)) {
    log_error("cannot read settings file " + without_quoted_text(error) + "; its values are not used");
    return false;
  }
  if (!j.is_object()) {
    log_error(file.string() + ": settings must be a JSON object of texts");
    return false;
  }
  for (auto& [key, value] : j.items()) {
    if (!value.is_string()) {
      log_error(file.string() + ": /" + key + ": must be a text");
      continue;
    }
    if (key.ends_with("_secret")) {
      if (user) user_secrets_[key] = value.get<std::string>();
      else log_warning(file.string() + ": /" + key + ": secrets belong in the user settings file, ignored");
      continue;
    }
    values_[key] = value.get<std::string>();
  }
  return true;
}

std::string Settings::get(std::string_view key, std::string_view fallback) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string(fallback) : it->second;
}

std::string Settings::secret(std::string_view key, const char* env) const {
  // A variable set to an empty text counts as unset, and the user file's value is used.
  if (const char* v = std::getenv(env); v && *v) return v;
  auto it = user_secrets_.find(key);
  return it == user_secrets_.end() ? std::string() : it->second;
}

}  // namespace engine
