/*
 * Loads settings from a shipped file plus a user file that is broken or absent, and checks both
 * the log and the values that remain. Each test fills a scratch folder named after the process id,
 * subscribes to the log around a single load, then judges the collected lines. Every case gets a
 * new Settings object, so no loaded value carries over to the next.
 */
#include "engine/core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/log.h"

namespace {
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is written out before a
// load opens the file.
void write_file(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(Settings, EveryBadUserFileIsLoggedAndLeavesTheShippedValues) {
  engine::set_log_echo(false);
  fs::path dir = fs::temp_directory_path() / ("stopline-settings-" + std::to_string(getpid()));
  // A failed ASSERT returns before the removal at the end of the test, so a leftover folder is
  // cleared here too.
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_file(dir / "shipped.json", R"({"welcome_link": "https://shipped.example.com", "version": "2.0"})");
  write_file(dir / "plain-file", "x");
  struct Case {
    const char* what;
    std::string text;  // empty: `user` is made a folder
    fs::path user;
    const char* error;  // part of the logged line
  };
  // A text of "-" writes nothing, and a null error means the load must log no error.
  const Case cases[] = {
      {"a folder", "", dir / "folder", "is a folder"},
      {"a path under a file", "-", dir / "plain-file" / "settings.json", nullptr},
      {"not JSON", "{\"welcome_link\": ", dir / "cut.json", "cut.json: /welcome_link: "},
      {"a number out of range", R"({"welcome_link": "https://user", "n": 1e999})", dir / "big.json", "big.json: /n: "},
      {"a duplicate key", R"({"welcome_link": "https://a", "welcome_link": "https://b"})", dir / "twice.json",
       "twice.json: /welcome_link: duplicate key"},
  };
  for (const Case& c : cases) {
    if (c.text.empty()) fs::create_directories(c.user);
    else if (c.text != "-") write_file(c.user, c.text);
    std::vector<std::string> errors;
    int handle = engine::subscribe_log([&](std::string_view text, std::string_view, engine::LogType type) {
      if (type == engine::LogType::Error) errors.emplace_back(text);
    });
    engine::Settings s;
    s.load(dir / "shipped.json", c.user);
    // The callback holds a reference to this iteration's vector, so it must be gone before the
    // vector is, and before an ASSERT can return.
    engine::unsubscribe_log(handle);
    // big.json and twice.json hold a readable welcome_link ahead of the fault, so this fails if
    // values are taken before the whole file is accepted.
    EXPECT_EQ(s.get("welcome_link"), "https://shipped.example.com") << c.what;
    EXPECT_EQ(s.version(), "2.0") << c.what;
    if (!c.error) {
      EXPECT_TRUE(errors.empty()) << c.what << ": a missing user file is normal";
      continue;
    }
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
  }
  fs::remove_all(dir);
}

TEST(Settings, ErrorsAboutAUserFileNeverQuoteASecret) {
  engine::set_log_echo(false);
  fs::path dir = fs::temp_directory_path() / ("stopline-settings-secret-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_file(dir / "shipped.json", "{}");
  // Each breaks inside or right after the secret, where the parser's message would quote what it read.
  const std::string cases[] = {
      "{\"remote_sheet_password_secret\": \"hunter2-words",
      "{\"remote_sheet_password_secret\": \"hunter2-words\n\"}",
      "{\"remote_sheet_password_secret\": \"hunter2-words\\q\"}",
      "{\"remote_sheet_password_secret\": hunter2-words}",
      "{\"remote_sheet_password_secret\": \"hunter2-words\" \"x\": 1}",
  };
  for (const std::string& text : cases) {
    write_file(dir / "settings.json", text);
    std::vector<std::string> lines;
    // Lines of every log type are collected here, so the secret would also be noticed in a warning
    // or a plain message.
    int handle = engine::subscribe_log(
        [&](std::string_view line, std::string_view, engine::LogType) { lines.emplace_back(line); });
    engine::Settings s;
    s.load(dir / "shipped.json", dir / "settings.json");
    engine::unsubscribe_log(handle);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_NE(lines[0].find("settings.json: "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("hunter2"), std::string::npos) << lines[0];
  }
  fs::remove_all(dir);
}

}  // namespace
