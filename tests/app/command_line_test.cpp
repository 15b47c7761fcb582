// The stopline executable's command line, run as a player would run it.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

// What one run of the executable left behind. The status stays -1 when the run could not be
// started or did not exit normally.
struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Runs the executable headless through the shell and collects what it prints. Without the
// environment variable it returns the default outcome, which is why the tests check the variable
// first and skip.
Outcome run_stopline(const std::string& args) {
  const char* bin = std::getenv("STOPLINE_TEST_BIN");
  Outcome run;
  if (!bin) return run;
  // The process id keeps test programs that run at the same time apart. Runs within one process
  // share the folder, so what one run saves is there for the next until a test removes it.
  std::string data = (std::filesystem::temp_directory_path() / ("stopline-cli-" + std::to_string(getpid()))).string();
  // A run that hangs ends after 20 s and fails the status check.
  // A check chooses its own data folder; every other run keeps the player's saves out of it.
  std::string data_option = args.find("--check") == std::string::npos ? " --data-dir " + data : "";
  // Standard error is joined to standard output because popen hands back only the latter, and the
  // refusals must be found whichever stream they use.
  std::string command = "timeout 20 " + std::string(bin) + " --headless" + data_option + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  // The pipe is read to its end before pclose, otherwise a run with much output could block on a
  // full pipe while this side waits for it to exit.
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  // pclose returns a wait status, not an exit code, so the code has to be unpacked from it.
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

TEST(CommandLine, OptionsThatCannotWorkAreRefusedWithWhatTheyNeed) {
  if (!std::getenv("STOPLINE_TEST_BIN")) GTEST_SKIP() << "STOPLINE_TEST_BIN names the executable (set by ctest)";
  const std::string fixtures = std::string(STOPLINE_SOURCE_DIR) + "/tests/fixtures";
  struct Case {
    std::string args;
    int status;
    std::string output;  // part of what it prints
  };
  // Each row gives the arguments, the exit code and a fragment of the output. Refused options end
  // with 105, while files or scenes that cannot be used end with 1. The rows that succeed fix the
  // frame count: half a second at 60 frames a second is 30 frames, and 0 seconds is accepted and
  // runs none.
  const Case cases[] = {
      {"--seconds nan", 105, "--seconds: must be a finite number of seconds, 0 or more, not nan"},
      {"--seconds inf", 105, "not inf"},
      {"--seconds -1e999", 105, "not -1e999"},
      {"--input /nonexistent/session.input", 1, "/nonexistent/session.input: cannot be read"},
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
}

TEST(CommandLine, AFreshStartWaitsForTheConsentAnswerUnlessOneIsStored) {
  if (!std::getenv("STOPLINE_TEST_BIN")) GTEST_SKIP() << "STOPLINE_TEST_BIN names the executable (set by ctest)";
  const auto folder = std::filesystem::temp_directory_path() / ("stopline-cli-" + std::to_string(getpid()));
  for (const char* consent : {"", "--consent no "}) {
    // Starting without a data folder makes each pass a first start, so the first pass cannot leave
    // anything for the second.
    std::filesystem::remove_all(folder);
    Outcome run = run_stopline(std::string(consent) + "--seconds 5");
    EXPECT_EQ(run.status, 0) << run.output;
    bool menu = run.output.find("scene \"Menu\" is active") != std::string::npos;
    // The first character is nonzero only for a non-empty option, so the menu must be active in
    // the second pass and must not be in the first.
    EXPECT_EQ(menu, *consent != 0) << consent << "\n" << run.output;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
