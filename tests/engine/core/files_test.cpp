// Whole-file reads and writes: only regular files within the limit are read, at once and without
// blocking; every failure is an error naming the file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/files.h"
#include "engine/core/settings.h"

using namespace engine;

namespace {

// Gives each test a folder of its own process in the temporary directory and removes it
// afterwards.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("stopline-files-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The error code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // The limit is global, so a test that lowered it would affect later reads; 0 brings back the
    // default.
    set_content_file_limit(0);
  }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the path is returned.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  std::filesystem::path dir;
};

TEST_F(Files, OnlyRegularFilesWithinTheLimitAreRead) {
  const std::filesystem::path fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link points to itself, so following it never reaches a file and the system gives up with
  // an error.
  std::filesystem::create_symlink("loop.json", dir / "loop.json");
  std::filesystem::create_directories(dir / "folder.json");
  struct Case {
    std::filesystem::path path;
    std::uintmax_t limit;
    std::string error;  // empty: it reads
  };
  // The first two rows mark the limit as inclusive: ten bytes pass with a limit of 10, eleven do
  // not. The 300-letter name exceeds the 255 bytes that common file systems allow for one name.
  const Case cases[] = {
      {write("ten.json", "0123456789"), 10, ""},
      {write("eleven.json", "0123456789A"), 10, "is larger than 10 bytes (setting \"max_file_bytes\")"},
      {dir / "missing.json", 10, "no such file"},
      {dir / "folder.json", 10, "is a folder, not a file"},
      {fifo, 10, "is a FIFO, not a regular file"},  // at once: nothing waits for a writer
      {"/dev/zero", 10, "is a device, not a regular file"},
      {dir / "loop.json", 10, "Too many levels of symbolic links"},
      {dir / (std::string(300, 'a') + ".json"), 10, "File name too long"},
  };
  for (const Case& c : cases) {
    std::string text, error;
    const bool ok = read_text_file(c.path, text, error, c.limit);
    EXPECT_EQ(ok, c.error.empty()) << c.path;
    if (ok) EXPECT_EQ(text, "0123456789");
    else EXPECT_EQ(error, c.path.string() + ": " + c.error);
  }
}

TEST_F(Files, TheContentLimitIsASetting) {
  EXPECT_EQ(content_file_limit(), kDefaultFileLimit);
  Settings loaded;
  // Loading the settings is enough to change the global limit. The value is written as a string,
  // and the second path names a file that was not created.
  loaded.load(write("settings.json", R"({"max_file_bytes": "4"})"), dir / "none.json");
  EXPECT_EQ(content_file_limit(), 4u);
  std::string text, error;
  // No limit is passed here, so the configured 4 bytes apply and the five-byte file is refused.
  EXPECT_FALSE(read_text_file(write("five.json", "12345"), text, error));
  EXPECT_EQ(error, (dir / "five.json").string() + ": is larger than 4 bytes (setting \"max_file_bytes\")");
  // Drops the limit of 4 first, so that the check below compares the default with what the
  // rejected "-1" leaves in place.
  set_content_file_limit(0);
  Settings wrong;
  wrong.load(write("settings.json", R"({"max_file_bytes": "-1"})"), dir / "none.json");
  EXPECT_EQ(content_file_limit(), kDefaultFileLimit) << "a setting that is not a positive number is not used";
}

TEST_F(Files, AWriteThatFailsSaysSo) {
  std::string error;
  EXPECT_TRUE(write_file(dir / "out.png", "picture", error)) << error;
  std::string text;
  ASSERT_TRUE(read_text_file(dir / "out.png", text, error));
  EXPECT_EQ(text, "picture");
  // This Linux device accepts being opened but fails writes as a full disk would, so the error has
  // to come from the write itself.
  EXPECT_FALSE(write_file("/dev/full", "picture", error));
  EXPECT_EQ(error, "/dev/full: No space left on device");
  // Missing parent folders are not created; the write fails instead.
  EXPECT_FALSE(write_file(dir / "no" / "such" / "folder.png", "picture", error));
}

}  // namespace
