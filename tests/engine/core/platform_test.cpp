/*
 * Starts short-lived programs through spawn_detached and checks that none stays behind as a
 * zombie. It reads process states from /proc, so it depends on the Linux layout of that folder.
 */
#include "engine/core/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
  // With the error code, a /proc that cannot be opened gives an empty walk instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    // Skips entries without a readable stat file, such as non-process ones or a process that has
    // just gone.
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
  // Reaping may lag behind the exit, so the check repeats until the list is empty or ten seconds
  // are over.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zombies = zombie_children();
  } while (!zombies.empty() && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(zombies.empty()) << zombies.size() << " children were never reaped";
  // A program that cannot be started must be reported to the caller.
  EXPECT_FALSE(engine::spawn_detached("stopline-no-such-program", "https://stopline.example.com"));
}

}  // namespace
