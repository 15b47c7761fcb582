/*
 * Checks how engine::spawn_detached starts other programs and which environment entries
 * engine::is_secret_variable holds back from them. The tests start real processes and watch them
 * from outside, through /proc and through a file the child writes. As they have no handle to wait
 * on, they poll with a deadline of ten seconds.
 */
#include "engine/core/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The children of this process that have ended but were never waited for.
std::vector<std::string> zombie_children() {
  std::vector<std::string> found;
  const std::string parent = std::to_string(getpid());
  std::error_code ec;
  // With the error code, a /proc that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    // Skips entries of /proc that are no process, and processes that went away after being listed.
    if (!std::getline(in, line)) continue;
    // pid (name) state ppid ...: the name may hold spaces, so read after its closing parenthesis.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent && state == "Z") found.push_back(entry.path().filename().string());
  }
  return found;
}

TEST(Platform, OpenedPagesLeaveNoZombieChildren) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(engine::spawn_detached("true", "https://stopline.example.com"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> zombies;
  // A child may show up briefly as a zombie before it is reaped, so the list is read again until
  // it is empty or time runs out.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zombies = zombie_children();
  } while (!zombies.empty() && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(zombies.empty()) << zombies.size() << " children were never reaped";
  EXPECT_FALSE(engine::spawn_detached("stopline-no-such-program", "https://stopline.example.com"));
}

TEST(Platform, ChildrenGetTheEnvironmentWithoutTheGamesSecrets) {
  // These start with STOPLINE_ and have a name ending in _PASSWORD, _KEY, _TOKEN or _SECRET; an
  // entry without "=" counts too.
  for (const char* entry : {"STOPLINE_SHEET_PASSWORD=x", "STOPLINE_API_KEY=x", "STOPLINE_PUSH_TOKEN", "STOPLINE_A_SECRET=1"})
    EXPECT_TRUE(engine::is_secret_variable(entry)) << entry;
  // MY_PASSWORD lacks the prefix, and the plural endings do not match.
  for (const char* entry : {"PATH=/bin", "STOPLINE_VERSION=1", "MY_PASSWORD=x", "STOPLINE_PASSWORDS=x", "STOPLINE_KEYS"})
    EXPECT_FALSE(engine::is_secret_variable(entry)) << entry;

  // A real child writes the environment it was given.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("stopline-env-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path script = dir / "env.sh", out = dir / "env.txt";
  // The script writes to a .part file and renames it, so once env.txt exists it is complete and
  // the loop below cannot read half of it.
  std::ofstream(script) << "env > '" << out.string() << ".part' && mv '" << out.string() << ".part' '" << out.string() << "'\n";
  // The plain variable shows that an environment arrived at all; without it, a missing secret
  // would prove nothing.
  setenv("STOPLINE_SHEET_PASSWORD", "hunter2-words", 1);
  setenv("STOPLINE_TEST_PLAIN", "kept", 1);
  ASSERT_TRUE(engine::spawn_detached("sh", script.string()));
  unsetenv("STOPLINE_SHEET_PASSWORD");
  unsetenv("STOPLINE_TEST_PLAIN");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(env.find("STOPLINE_TEST_PLAIN=kept"), std::string::npos) << env;
  // Looks for the value, not the name, so the secret is found under any variable.
  EXPECT_EQ(env.find("hunter2"), std::string::npos) << "the secret reached the child";
  std::filesystem::remove_all(dir);
}

}  // namespace
