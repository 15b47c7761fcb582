// The stopline executable's command line, run as a player would run it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr
};

/// Runs the executable headless with `args` (and `env`, "NAME=VALUE ...", in its environment).
Outcome run_stopline(const std::string& args, const std::string& env = "") {
  const char* bin = std::getenv("STOPLINE_TEST_BIN");
  Outcome run;
  if (!bin) return run;
  std::string data = (std::filesystem::temp_directory_path() / ("stopline-cli-" + std::to_string(getpid()))).string();
  // A run that hangs ends after 20 s and fails the status check.
  // A check chooses its own data folder; every other run keeps the player's saves out of it.
  const bool own_data = args.find("--check") != std::string::npos || args.find("--data-dir") != std::string::npos;
  std::string data_option = own_data ? "" : " --data-dir " + data;
  std::string command = (env.empty() ? "" : "env " + env + " ") + "timeout 20 " + std::string(bin) + " --headless" + data_option + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

TEST(CommandLine, OptionsThatCannotWorkAreRefusedWithWhatTheyNeed) {
  if (!std::getenv("STOPLINE_TEST_BIN")) GTEST_SKIP() << "STOPLINE_TEST_BIN names the executable (set by ctest)";
  const std::string fixtures = std::string(STOPLINE_SOURCE_DIR) + "/tests/fixtures";
  const std::filesystem::path files = std::filesystem::temp_directory_path() / ("stopline-cli-files-" + std::to_string(getpid()));
  std::filesystem::create_directories(files);
  const std::string fifo = (files / "fifo.input").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string script = (files / "session.input").string(), script_link = (files / "link.input").string();
  { std::ofstream(script) << "wait 0.1\n"; }
  std::filesystem::create_symlink(script, script_link);
  struct Case {
    std::string args;
    int status;
    std::string output;  // part of what it prints
  };
  const Case cases[] = {
      {"--seconds nan", 105, "--seconds: must be a finite number of seconds, 0 or more, not nan"},
      {"--seconds inf", 105, "not inf"},
      {"--seconds -1e999", 105, "not -1e999"},
      {"--input /nonexistent/session.input", 1, "/nonexistent/session.input: no such file"},
      // Files that are not files are refused at once, without waiting or reading without end.
      {"--input " + fixtures, 1, fixtures + ": is a folder, not a file"},
      {"--input /dev/zero", 1, "/dev/zero: is a device, not a regular file"},
      {"--input " + fifo, 1, fifo + ": is a FIFO, not a regular file"},
      {"--data-dir '' --seconds 1", 105, "--data-dir needs a path; an empty one is refused"},
      {"--clock-offset nan --seconds 1", 105, "--clock-offset: must be a finite number of seconds from -3e9 to 3e9, not nan"},
      {"--clock-offset -inf --seconds 1", 105, "not -inf"},
      {"--input " + script + " --record " + script_link, 1, "is the --input script; recording would overwrite it"},
      {"--seconds 0.5 --record /dev/full", 1,
       "--record failed: /dev/full: cannot be written (No space left on device); the recording is not complete"},
      {"--check --assets " + fixtures + "/missing-scene", 1,
       "FAIL template Unparsable: " + fixtures + "/missing-scene/templates/Unparsable.json: /components/0: parse error at line 2"},
      {"--check --assets " + fixtures + "/missing-scene", 1,
       "FAIL scene name Menu: " + fixtures + "/missing-scene/scenes/Start.json: /objects/0/components/0/type: no scene \"Menu\" to load"},
      {"--check --input x.input", 105, "--input does nothing with --check"},
      {"--check --scene Menu", 105, "--scene does nothing with --check"},
      {"--check --assets " + fixtures + "/broken-template", 1,
       "FAIL template Broken: " + std::string(STOPLINE_SOURCE_DIR) +
           "/tests/fixtures/broken-template/templates/Broken.json: /components/0/type: unknown component type"},
      {"--seconds 1 --assets /nonexistent", 1, "cannot load scene \"Start\": /nonexistent/scenes/Start.json: no such scene file"},
      {"--seconds 0.5", 0, "stopped after 30 frames"},
      {"--seconds 0", 0, "stopped after 0 frames"},
      {"--consent maybe --seconds 1", 105, "--consent"},
      {"--check --debug-ads", 105, "--debug-ads does nothing with --check"},
  };
  for (const Case& c : cases) {
    Outcome run = run_stopline(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << c.args << "\n" << run.output;
  }
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("stopline-cli-" + std::to_string(getpid())));
  std::string kept;
  EXPECT_TRUE(std::filesystem::exists(script) && (std::getline(std::ifstream(script), kept), kept == "wait 0.1"))
      << "the script a recording was refused over is unchanged";
  std::filesystem::remove_all(files);
}

TEST(CommandLine, AScreenshotThatCannotBeWrittenFailsTheRun) {
  if (!std::getenv("STOPLINE_TEST_BIN")) GTEST_SKIP() << "STOPLINE_TEST_BIN names the executable (set by ctest)";
  Outcome run = run_stopline("--seconds 0.3 --screenshot /dev/full", "SDL_VIDEODRIVER=offscreen");
  EXPECT_EQ(run.status, 1) << run.output;
  const bool unwritten = run.output.find("cannot write the screenshot /dev/full: No space left on device") != std::string::npos;
  const bool no_window = run.output.find("no screenshot written to /dev/full") != std::string::npos;
  EXPECT_TRUE(unwritten || no_window) << run.output;
}

TEST(CommandLine, ACheckLeavesNoTemporaryFolderAndNeedsATemporaryFolderThatExists) {
  if (!std::getenv("STOPLINE_TEST_BIN")) GTEST_SKIP() << "STOPLINE_TEST_BIN names the executable (set by ctest)";
  const std::filesystem::path temp = std::filesystem::temp_directory_path() / ("stopline-cli-tmp-" + std::to_string(getpid()));
  std::filesystem::create_directories(temp);
  const std::string fixtures = std::string(STOPLINE_SOURCE_DIR) + "/tests/fixtures";
  Outcome failed = run_stopline("--check --assets " + fixtures + "/missing-scene", "TMPDIR=" + temp.string());
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_TRUE(std::filesystem::is_empty(temp)) << "the check's data folder is removed after a failed check";
  Outcome nowhere = run_stopline("--check", "TMPDIR=" + (temp / "nowhere").string());
  EXPECT_EQ(nowhere.status, 1) << nowhere.output;
  EXPECT_NE(nowhere.output.find("--check needs a temporary folder (TMPDIR): No such file or directory"), std::string::npos)
      << nowhere.output;
  std::filesystem::remove_all(temp);
}

TEST(CommandLine, AFreshStartWaitsForTheConsentAnswerUnlessOneIsStored) {
  if (!std::getenv("STOPLINE_TEST_BIN")) GTEST_SKIP() << "STOPLINE_TEST_BIN names the executable (set by ctest)";
  const auto folder = std::filesystem::temp_directory_path() / ("stopline-cli-" + std::to_string(getpid()));
  for (const char* consent : {"", "--consent no "}) {
    std::filesystem::remove_all(folder);
    Outcome run = run_stopline(std::string(consent) + "--seconds 5");
    EXPECT_EQ(run.status, 0) << run.output;
    bool menu = run.output.find("scene \"Menu\" is active") != std::string::npos;
    EXPECT_EQ(menu, *consent != 0) << consent << "\n" << run.output;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
