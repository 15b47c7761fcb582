#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace engine {

/// The application's settings: addresses, the share message, the application's identifier and
/// version. Read from assets/settings.json; a user file beside the prefs may override any of them.
/// Secrets are never in the shipped file: they come from the user file or the environment.
class Settings {
 public:
  /// Loads the shipped file and then the user file; problems are logged and leave the defaults.
  void load(const std::filesystem::path& shipped, const std::filesystem::path& user);
  /// The value of `key`, or `fallback` when it is not set.
  std::string get(std::string_view key, std::string_view fallback = {}) const;
  /// A secret: the environment variable `env` when set, else the user file's `key`; never the shipped file.
  /// `env` must be a name that `is_secret_variable` knows (STOPLINE_..._PASSWORD and the like), so that
  /// child processes never receive it. Errors about a settings file never quote its text.
  std::string secret(std::string_view key, const char* env) const;
  void set(std::string key, std::string value) { values_[std::move(key)] = std::move(value); }
  const std::string& application_identifier() const { return app_id_; }
  const std::string& version() const { return version_; }

 private:
  bool read(const std::filesystem::path& file, bool user);
  std::map<std::string, std::string, std::less<>> values_;
  std::map<std::string, std::string, std::less<>> user_secrets_;
  std::string app_id_ = "com.stopline.game";
  std::string version_ = STOPLINE_VERSION;
};

/// The process's settings.
Settings& settings();

}  // namespace engine
