/*
 * Exercises a Prefs store backed by SQLite on real files, covering round trips, defaults, damaged
 * files, file system faults and a competing connection. Each test gets its own temporary folder.
 * The fixture also collects error texts from the engine log, so a test can demand that a fault is
 * reported once and names the file, or that a good open stays quiet. Tests often let one Prefs go
 * and open the same path again, to see what reached the disk.
 */
#include "engine/core/prefs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/log.h"

namespace {
namespace fs = std::filesystem;
using engine::Prefs;

// A file that cannot be opened reads as an empty string, with no error raised.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The seed fixes the bytes, so a damaged file is the same on each run.
std::string garbage(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// A real store with enough rows to span many pages, closed cleanly so everything is in the main file.
void build_store(const fs::path& file) {
  auto prefs = Prefs::open(file);
  // 2000 values of 200 bytes make about 400,000 bytes, close to a hundred pages of 4096, far above
  // the six that the page damage asks for.
  for (int i = 0; i < 2000; ++i) prefs->set_string("k" + std::to_string(i), std::string(200, 'a' + i % 26));
  prefs->save();
}

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_log_echo(false);
    std::random_device seed;
    // create_directory returns false when the name is already taken, and the loop then draws
    // another, so a test never shares a folder with leftovers.
    do {
      dir_ = fs::temp_directory_path() /
             ("stopline-prefs-" + std::to_string(getpid()) + "-" + std::to_string(seed()));
    } while (!fs::create_directory(dir_));
    // The callback keeps the address of this fixture, so it must be unsubscribed before the
    // fixture goes.
    handle_ = engine::subscribe_log([this](std::string_view text, std::string_view, engine::LogType type) {
      if (type == engine::LogType::Error) errors_.emplace_back(text);
    });
  }

  void TearDown() override {
    engine::unsubscribe_log(handle_);
    engine::set_log_echo(true);
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
      // Gives the owner full rights on subfolders again, since a folder without write permission
      // cannot be emptied.
      if (entry.is_directory(ec)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_, ec);
  }

  fs::path file() const { return dir_ / "prefs.db"; }
  fs::path side_file(const char* suffix) const { return dir_ / (std::string("prefs.db") + suffix); }

  // Moved-aside copies of file() (main files only, not their side files).
  std::vector<fs::path> moved_aside() const {
    std::vector<fs::path> found;
    const std::string prefix = file().filename().string() + ".corrupt-";
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && !name.ends_with("-wal") && !name.ends_with("-shm")) found.push_back(entry.path());
    }
    return found;
  }

  // Opens a target that cannot be stored on disk. The caller still gets a usable object: values
  // can be set and read back, persistent() and check_integrity() are false, the latest error names
  // the path, and no file appears. The target must not exist beforehand.
  void expect_memory_only(const fs::path& target) {
    auto prefs = Prefs::open(target);
    ASSERT_NE(prefs, nullptr);
    EXPECT_FALSE(prefs->persistent());
    EXPECT_EQ(prefs->path(), target);
    ASSERT_FALSE(errors_.empty());
    EXPECT_NE(errors_.back().find(target.string()), std::string::npos) << errors_.back();

    prefs->set_int("laps", 3);
    prefs->set_string("car", "blue");
    EXPECT_EQ(prefs->get_int("laps"), 3);
    EXPECT_EQ(prefs->get_string("car"), "blue");
    prefs->save();
    EXPECT_FALSE(prefs->check_integrity());
    EXPECT_FALSE(fs::exists(target));
  }

  fs::path dir_;
  std::vector<std::string> errors_;
  int handle_ = 0;
};

TEST_F(PrefsTest, ValuesSurviveReopen) {
  const fs::path nested = dir_ / "a" / "b" / "prefs.db";  // missing folders are created
  // The explicit length 7 keeps the bytes after the nul; without it the key would end at "nul".
  const std::vector<std::pair<std::string, int>> ints = {
      {"zero", 0}, {"negative", -1}, {"min", INT_MIN}, {"max", INT_MAX}, {std::string("nul\0key", 7), 9}};
  // Both the empty text and the empty key are valid and must not be taken for absent.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"empty", ""},
      {"name", "driver"},
      {"utf8", "Z\xc3\xbcrich \xe2\x9c\x93"},
      {"embedded nul", std::string("a\0b", 3)},
      {"long", std::string(100000, 'x')},
      {"", "empty key"},
  };
  {
    // The inner scope closes this store, so the checks below read from the file and not from its
    // memory.
    auto prefs = Prefs::open(nested);
    ASSERT_TRUE(prefs->persistent());
    for (const auto& [key, value] : ints) prefs->set_int(key, value);
    for (const auto& [key, value] : texts) prefs->set_string(key, value);
    prefs->set_int("score", 1);
    prefs->set_int("score", 2);  // the last write wins
    prefs->set_string("title", "old");
    prefs->set_string("title", "new");
  }
  auto prefs = Prefs::open(nested);
  ASSERT_TRUE(prefs->persistent());
  EXPECT_EQ(prefs->path(), nested);
  // The default differs from every stored number. With 0 as the default, a lost "zero" key would
  // go unnoticed.
  for (const auto& [key, value] : ints) EXPECT_EQ(prefs->get_int(key, 12345), value) << key;
  for (const auto& [key, value] : texts) EXPECT_EQ(prefs->get_string(key, "default"), value) << key;
  EXPECT_EQ(prefs->get_int("score"), 2);
  EXPECT_EQ(prefs->get_string("title"), "new");
  EXPECT_TRUE(prefs->check_integrity());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PrefsTest, AbsentKeysAndTypeMismatchGiveDefaults) {
  // Each temporary store closes at the end of its statement without a save, so the set alone has
  // to make the value last.
  Prefs::open(file())->set_int("laps", 3);
  Prefs::open(file())->set_string("car", "red");
  auto prefs = Prefs::open(file());  // kinds must survive the round trip too

  EXPECT_FALSE(prefs->has_key("missing"));
  EXPECT_EQ(prefs->get_int("missing"), 0);
  EXPECT_EQ(prefs->get_int("missing", 7), 7);
  EXPECT_EQ(prefs->get_string("missing"), "");
  EXPECT_EQ(prefs->get_string("missing", "x"), "x");
  EXPECT_EQ(prefs->find_string("missing"), nullptr);

  EXPECT_TRUE(prefs->has_key("laps"));
  EXPECT_TRUE(prefs->has_key("car"));
  // A key of the other kind counts as absent for the typed getters, though has_key is true: the
  // number 3 is not turned into text.
  EXPECT_EQ(prefs->get_string("laps", "def"), "def");
  EXPECT_EQ(prefs->find_string("laps"), nullptr);
  EXPECT_EQ(prefs->get_int("car", -5), -5);
  ASSERT_NE(prefs->find_string("car"), nullptr);
  EXPECT_EQ(*prefs->find_string("car"), "red");
}

TEST_F(PrefsTest, RevisionMovesOnEverySetAndOpenOnly) {
  auto prefs = Prefs::open(file());
  // Read after the open, which moves the revision itself.
  std::uint64_t seen = Prefs::revision();
  // Resets its base on each call, so a check covers only what happened since the one before.
  auto moved = [&seen] {
    const bool changed = Prefs::revision() != seen;
    seen = Prefs::revision();
    return changed;
  };
  prefs->get_int("cash");
  prefs->has_key("cash");
  EXPECT_FALSE(moved()) << "reads";
  prefs->set_int("cash", 5);
  EXPECT_TRUE(moved()) << "a set";
  prefs->set_int("cash", 5);
  EXPECT_TRUE(moved()) << "a set of the same value";
  prefs->set_string("name", "x");
  EXPECT_TRUE(moved()) << "a text set";
  // The revision is shared by all stores, so opening a second one shows up here without a set.
  auto other = Prefs::open(file());
  EXPECT_TRUE(moved()) << "another store opened";
}

TEST_F(PrefsTest, DamagedStoreIsMovedAsideAndReplaced) {
  struct Case {
    const char* name;
    // Leaves a damaged file at the given path. A failed ASSERT inside only returns from the
    // lambda, so the loop checks for fatal failures after the call.
    std::function<void(const fs::path&)> damage;
    bool with_side_file;  // a stray -wal beside the store must move with it
  };
  const std::vector<Case> cases = {
      {"garbage bytes", [](const fs::path& f) { write_file(f, garbage(8192, 1)); }, true},
      {"overwritten middle pages",
       [](const fs::path& f) {
         build_store(f);
         std::string bytes = read_file(f);
         // Works on the middle third and leaves the file header intact, so the damage lies deeper
         // than the first page. With 99 pages, 33 to 65 are overwritten.
         const std::size_t pages = bytes.size() / 4096;
         ASSERT_GE(pages, 6u);
         for (std::size_t p = pages / 3; p < 2 * pages / 3; ++p) bytes.replace(p * 4096, 4096, garbage(4096, unsigned(p)));
         write_file(f, bytes);
       },
       false},
      {"truncated", [](const fs::path& f) {
         build_store(f);
         // The header survives but the later pages are missing.
         fs::resize_file(f, fs::file_size(f) / 2);
       }, false},
      {"foreign table", [](const fs::path& f) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
         // A sound SQLite file whose prefs table has other columns: here the schema is wrong and
         // not the bytes.
         ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE prefs(name TEXT, data BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       }, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder and an empty error list per row, so the counts of one below belong to this
    // row alone.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    errors_.clear();
    c.damage(file());
    if (::testing::Test::HasFatalFailure()) return;
    const std::string wal_bytes = garbage(4096, 2);
    if (c.with_side_file) write_file(fs::path(file().string() + "-wal"), wal_bytes);
    // Taken before the open, to prove later that the moved file is the untouched original.
    const std::string damaged = read_file(file());

    {
      auto prefs = Prefs::open(file());
      ASSERT_TRUE(prefs->persistent());
      // build_store wrote k0, so finding it would mean that damaged content was carried over.
      EXPECT_FALSE(prefs->has_key("k0"));
      EXPECT_EQ(prefs->get_int("laps", -1), -1);
      prefs->set_int("laps", 4);
      EXPECT_TRUE(prefs->check_integrity());
    }

    const std::vector<fs::path> aside = moved_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(read_file(aside[0]) == damaged) << "the moved-aside file was altered";
    if (c.with_side_file) {
      EXPECT_TRUE(read_file(fs::path(aside[0].string() + "-wal")) == wal_bytes) << "side file not moved along";
    }
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find(file().string()), std::string::npos) << errors_[0];
    // The one message has to give both paths, so that the user can find the old file.
    EXPECT_NE(errors_[0].find(aside[0].string()), std::string::npos) << errors_[0];

    // The replacement is a healthy store: it keeps writes and reopens quietly.
    auto reopened = Prefs::open(file());
    EXPECT_EQ(reopened->get_int("laps"), 4);
    // Still the single error from the repair: reopening adds none and moves nothing aside.
    EXPECT_EQ(errors_.size(), 1u);
    EXPECT_EQ(moved_aside().size(), 1u);
  }
}

TEST_F(PrefsTest, ParentThatIsAFileFallsBackToMemory) {
  // A regular file stands where the parent folder should be, so the folder cannot be created.
  write_file(dir_ / "blocker", "not a folder");
  expect_memory_only(dir_ / "blocker" / "prefs.db");
}

// Stores opened inside a test meet these faults of the file system.
class Faults {
 public:
  // The faults are set globally and not per store; the destructor resets them even when a failed
  // ASSERT leaves the scope early.
  explicit Faults(const engine::PrefsFaults& f) { engine::set_prefs_faults(f); }
  ~Faults() { engine::set_prefs_faults({}); }
};

TEST_F(PrefsTest, UnwritableFolderFallsBackToMemory) {
  // Where no file can be made, the store cannot create one: as in a write-protected folder.
  Faults faults({true, false});
  expect_memory_only(file());
  // A store that cannot be written is not a damaged one, so nothing may be moved aside.
  EXPECT_TRUE(moved_aside().empty());
}

// Each row saves values with no faults set, reopens the store under a fault, and at the end reads
// the file once more without it.
TEST_F(PrefsTest, UnwritableFilesKeepTheirValuesForThisRun) {
  struct Case {
    const char* what;
    engine::PrefsFaults faults;
  };
  const Case cases[] = {
      {"a write-protected file", {true, false}},
      {"a full disk: the -shm file cannot be sized", {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    errors_.clear();
    {
      auto prefs = Prefs::open(file());
      prefs->set_int("laps", 3);
      prefs->set_string("car", "blue");
    }
    // SQLite removes the -shm file when the last connection closes. It has to be gone, so that the
    // open under the fault must create it anew.
    ASSERT_FALSE(fs::exists(side_file("-shm")));
    {
      // Declared before the store, so it is destroyed after it and the fault also covers the
      // close.
      Faults faults(c.faults);
      auto prefs = Prefs::open(file());
      EXPECT_FALSE(prefs->persistent());
      ASSERT_EQ(errors_.size(), 1u);
      EXPECT_NE(errors_[0].find(file().string()), std::string::npos) << errors_[0];
      EXPECT_EQ(prefs->get_int("laps"), 3) << "the saved values stay readable: " << errors_[0];
      EXPECT_EQ(prefs->get_string("car"), "blue");
      // Changes the value in memory only; the reopen after this block still finds 3 in the file.
      prefs->set_int("laps", 4);
      EXPECT_EQ(prefs->get_int("laps"), 4);
      EXPECT_EQ(errors_.size(), 1u);  // one report at open, not one per write
    }
    EXPECT_TRUE(moved_aside().empty());
    EXPECT_EQ(Prefs::open(file())->get_int("laps"), 3) << "the file is as it was";
  }
}

TEST_F(PrefsTest, FailedWriteIsLoggedAndValueStaysReadable) {
  auto prefs = Prefs::open(file());
  prefs->set_int("laps", 1);

  // Another connection holding the write lock makes the write-through fail.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
  // Takes the write lock at once, without having to write anything.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The new value is kept in memory even though the write to the file fails.
  prefs->set_int("laps", 5);
  ASSERT_EQ(errors_.size(), 1u);
  // The message must name the key as well as the reason given by SQLite.
  EXPECT_NE(errors_[0].find("'laps'"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("locked"), std::string::npos) << errors_[0];
  EXPECT_EQ(prefs->get_int("laps"), 5);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // With the lock released, the same store writes again without being reopened, and no second
  // error appears.
  prefs->set_int("laps", 6);
  EXPECT_EQ(errors_.size(), 1u);
  // Closed first, so that the 6 can only come from the file.
  prefs.reset();
  EXPECT_EQ(Prefs::open(file())->get_int("laps"), 6);
}

TEST_F(PrefsTest, SaveFoldsTheLogIntoTheDatabaseFile) {
  auto prefs = Prefs::open(file());
  prefs->set_int("laps", 5);
  prefs->set_string("car", "green");
  // The store stays open during the copy, so the values can only have reached the main file
  // through save and not through closing.
  prefs->save();

  // Only the main file is copied: what it holds must not depend on the -wal file.
  const fs::path copy = dir_ / "copy.db";
  fs::copy_file(file(), copy);
  auto copied = Prefs::open(copy);
  EXPECT_EQ(copied->get_int("laps"), 5);
  EXPECT_EQ(copied->get_string("car"), "green");
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
