/*
 * Tests the settings store Prefs against real SQLite files: round trips, damaged or foreign files,
 * places that cannot be written, a second opener, sums and transactions. Each test runs in its own
 * temporary folder and collects the Error lines logged meanwhile, so it can require that a fault
 * is reported once or that nothing is. To see what is on disk rather than what Prefs holds in
 * memory, helpers read the file over a separate SQLite connection. Forked children stage killed
 * writers and read-only folders, so that their exits and mounts do not touch the test process.
 */
#include "engine/core/prefs.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Gives the exact bytes, or an empty string when the file cannot be opened.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run and a failure can be repeated.
std::string garbage(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// A real store with enough rows to span many pages, closed cleanly so everything is in the main file.
void build_store(const fs::path& file) {
  auto prefs = Prefs::open(file);
  // 2000 values of 200 bytes make 400,000 bytes, which is nearly a hundred pages of 4096 and far
  // above the six that the page-overwriting case asks for.
  for (int i = 0; i < 2000; ++i) prefs->set_string("k" + std::to_string(i), std::string(200, 'a' + i % 26));
  prefs->save();
}

// Gives a test an empty folder, a quiet log and a record of the errors logged. The log subscriber
// points at the fixture, so TearDown must unsubscribe it before the fixture goes away.
class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_log_echo(false);
    std::random_device seed;
    // create_directory returns false when the name is already taken, so a clash draws a new number
    // instead of sharing a folder.
    do {
      dir_ = fs::temp_directory_path() /
             ("stopline-prefs-" + std::to_string(getpid()) + "-" + std::to_string(seed()));
    } while (!fs::create_directory(dir_));
    handle_ = engine::subscribe_log([this](std::string_view text, std::string_view, engine::LogType type) {
      if (type == engine::LogType::Error) errors_.emplace_back(text);
    });
  }

  void TearDown() override {
    engine::unsubscribe_log(handle_);
    engine::set_log_echo(true);
    std::error_code ec;
    // Deleting an entry needs rights on the folder that holds it, so folders a test has locked get
    // their owner rights back before remove_all. Errors go to ec and do not fail the test.
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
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

  // Expects a store at `target` that cannot reach the disk but still works for this run: it
  // reports the path, keeps what is set and creates no file. `target` must not exist beforehand,
  // since the last check requires it to be absent.
  void expect_memory_only(const fs::path& target) {
    auto prefs = Prefs::open(target);
    ASSERT_NE(prefs, nullptr);
    EXPECT_FALSE(prefs->persistent());
    EXPECT_EQ(prefs->path(), target);
    // Must stop here when nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(errors_.empty());
    EXPECT_NE(errors_.back().find(target.string()), std::string::npos) << errors_.back();

    prefs->set_int("laps", 3);
    prefs->set_string("car", "blue");
    EXPECT_EQ(prefs->get_int("laps"), 3);
    EXPECT_EQ(prefs->get_string("car"), "blue");
    prefs->save();
    // With no file behind the store there is nothing to verify, and the answer is false even
    // though the values read back.
    EXPECT_FALSE(prefs->check_integrity());
    EXPECT_FALSE(fs::exists(target));
  }

  fs::path dir_;
  // Error lines since SetUp or the last clear(). Tests that loop over cases clear it between them,
  // so that counts apply to one case.
  std::vector<std::string> errors_;
  int handle_ = 0;
};

TEST_F(PrefsTest, ValuesSurviveReopen) {
  const fs::path nested = dir_ / "a" / "b" / "prefs.db";  // missing folders are created
  // The key with a NUL is built with its length of 7, as a plain literal would end after "nul". It
  // checks that keys are stored by length and not cut at the first NUL.
  const std::vector<std::pair<std::string, int>> ints = {
      {"zero", 0}, {"negative", -1}, {"min", INT_MIN}, {"max", INT_MAX}, {std::string("nul\0key", 7), 9}};
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"empty", ""},
      {"name", "driver"},
      {"utf8", "Z\xc3\xbcrich \xe2\x9c\x93"},
      {"embedded nul", std::string("a\0b", 3)},
      {"long", std::string(100000, 'x')},
      {"", "empty key"},
  };
  {
    // The block closes this store before the file is opened again; a second open beside a live one
    // would be read-only.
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
  // The defaults differ from the stored values, so a stored 0 or "" cannot be mistaken for an
  // absent key.
  for (const auto& [key, value] : ints) EXPECT_EQ(prefs->get_int(key, 12345), value) << key;
  for (const auto& [key, value] : texts) EXPECT_EQ(prefs->get_string(key, "default"), value) << key;
  EXPECT_EQ(prefs->get_int("score"), 2);
  EXPECT_EQ(prefs->get_string("title"), "new");
  EXPECT_TRUE(prefs->check_integrity());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PrefsTest, AbsentKeysAndTypeMismatchGiveDefaults) {
  // Each temporary store closes at the end of its statement, so the next open reads what this one
  // left on disk.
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
  // The key exists, but a read of the other kind still gives the caller's default, and find_string
  // gives null.
  EXPECT_EQ(prefs->get_string("laps", "def"), "def");
  EXPECT_EQ(prefs->find_string("laps"), nullptr);
  EXPECT_EQ(prefs->get_int("car", -5), -5);
  ASSERT_NE(prefs->find_string("car"), nullptr);
  EXPECT_EQ(*prefs->find_string("car"), "red");
}

TEST_F(PrefsTest, RevisionMovesOnEverySetAndOpenOnly) {
  auto prefs = Prefs::open(file());
  // The counter is static and shared by the stores of the process, so the test looks for a change
  // and not for particular values.
  std::uint64_t seen = Prefs::revision();
  // Answers whether the revision changed since the last call, then takes the current one as the
  // new mark, so each check below covers just the steps before it.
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
  auto other = Prefs::open(file());
  EXPECT_TRUE(moved()) << "another store opened";
}

TEST_F(PrefsTest, DamagedStoreIsMovedAsideAndReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    bool with_side_file;  // a stray -wal beside the store must move with it
  };
  const std::vector<Case> cases = {
      {"garbage bytes", [](const fs::path& f) { write_file(f, garbage(8192, 1)); }, true},
      {"overwritten middle pages",
       [](const fs::path& f) {
         // The store has to be built and closed first, since the damage is done to the bytes of
         // the main file.
         build_store(f);
         std::string bytes = read_file(f);
         const std::size_t pages = bytes.size() / 4096;
         ASSERT_GE(pages, 6u);
         // Replaces the middle third: of 99 pages, numbers 33 to 65. The first page with SQLite's
         // header stays whole, so the file still looks like a database and the damage lies deeper.
         for (std::size_t p = pages / 3; p < 2 * pages / 3; ++p) bytes.replace(p * 4096, 4096, garbage(4096, unsigned(p)));
         write_file(f, bytes);
       },
       false},
      {"truncated", [](const fs::path& f) {
         build_store(f);
         // The header stays in place, but half of the pages it accounts for are gone.
         fs::resize_file(f, fs::file_size(f) / 2);
       }, false},
      {"foreign table", [](const fs::path& f) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
         // A sound database whose prefs table has other columns. It must be treated like a damaged
         // one, since the store cannot use that table.
         ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE prefs(name TEXT, data BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       }, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty folder; otherwise the copy moved aside by the case before
    // would be counted again.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    errors_.clear();
    c.damage(file());
    // An ASSERT inside a damage function returns from that function alone, so the loop has to look
    // for its failure here.
    if (::testing::Test::HasFatalFailure()) return;
    const std::string wal_bytes = garbage(4096, 2);
    if (c.with_side_file) write_file(fs::path(file().string() + "-wal"), wal_bytes);
    // Taken before the open, as the reference for the moved-aside copy, which must match it byte
    // for byte.
    const std::string damaged = read_file(file());

    {
      auto prefs = Prefs::open(file());
      ASSERT_TRUE(prefs->persistent());
      // k0 is a key of the built stores; its absence shows that the replacement starts empty and
      // salvages no rows.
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
    // One report for the whole recovery, naming both the store's path and the place the old file
    // went to, so the user can find it.
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find(file().string()), std::string::npos) << errors_[0];
    EXPECT_NE(errors_[0].find(aside[0].string()), std::string::npos) << errors_[0];

    // The replacement is a healthy store: it keeps writes and reopens quietly.
    auto reopened = Prefs::open(file());
    EXPECT_EQ(reopened->get_int("laps"), 4);
    EXPECT_EQ(errors_.size(), 1u);
    EXPECT_EQ(moved_aside().size(), 1u);
  }
}

TEST_F(PrefsTest, ParentThatIsAFileFallsBackToMemory) {
  write_file(dir_ / "blocker", "not a folder");
  // A plain file stands where the parent folder should be, so the folder cannot be created.
  expect_memory_only(dir_ / "blocker" / "prefs.db");
}

// Stores opened inside a test meet these faults of the file system.
class Faults {
 public:
  explicit Faults(const engine::PrefsFaults& f) { engine::set_prefs_faults(f); }
  // Clears the faults on every way out of the scope, an early return from an ASSERT included, so
  // later opens are not affected.
  ~Faults() { engine::set_prefs_faults({}); }
};

TEST_F(PrefsTest, UnwritableFolderFallsBackToMemory) {
  // Where no file can be made, the store cannot create one: as in a write-protected folder.
  Faults faults({true, false});
  expect_memory_only(file());
  EXPECT_TRUE(moved_aside().empty());
}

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
      // A sound store is written and closed before any fault is set, so there are saved values to
      // read under the fault.
      auto prefs = Prefs::open(file());
      prefs->set_int("laps", 3);
      prefs->set_string("car", "blue");
    }
    // No -shm file is left after a clean close, so the next open has to make one, which is the
    // step the second case breaks.
    ASSERT_FALSE(fs::exists(side_file("-shm")));
    {
      // Declared before the store and so destroyed after it: the store opens, writes and closes
      // under the fault.
      Faults faults(c.faults);
      auto prefs = Prefs::open(file());
      EXPECT_FALSE(prefs->persistent());
      ASSERT_EQ(errors_.size(), 1u);
      EXPECT_NE(errors_[0].find(file().string()), std::string::npos) << errors_[0];
      EXPECT_EQ(prefs->get_int("laps"), 3) << "the saved values stay readable: " << errors_[0];
      EXPECT_EQ(prefs->get_string("car"), "blue");
      prefs->set_int("laps", 4);
      EXPECT_EQ(prefs->get_int("laps"), 4);
      EXPECT_EQ(errors_.size(), 1u);  // one report at open, not one per write
    }
    EXPECT_TRUE(moved_aside().empty());
    // Opened with the faults gone. It reads 3 because the 4 set above lived in memory alone.
    EXPECT_EQ(Prefs::open(file())->get_int("laps"), 3) << "the file is as it was";
  }
}

TEST_F(PrefsTest, FailedWriteIsLoggedAndValueStaysReadable) {
  auto prefs = Prefs::open(file());
  prefs->set_int("laps", 1);

  // Another connection holding the write lock makes the write-through fail.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  prefs->set_int("laps", 5);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("'laps'"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("locked"), std::string::npos) << errors_[0];
  // The failed write loses the disk copy, not the value in memory.
  EXPECT_EQ(prefs->get_int("laps"), 5);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // With the lock released, writes go through again and add no error. The reopen below reads this
  // 6 from disk.
  prefs->set_int("laps", 6);
  EXPECT_EQ(errors_.size(), 1u);
  prefs.reset();
  EXPECT_EQ(Prefs::open(file())->get_int("laps"), 6);
}

TEST_F(PrefsTest, SaveFoldsTheLogIntoTheDatabaseFile) {
  auto prefs = Prefs::open(file());
  prefs->set_int("laps", 5);
  prefs->set_string("car", "green");
  prefs->save();

  // Only the main file is copied: what it holds must not depend on the -wal file.
  const fs::path copy = dir_ / "copy.db";
  // Copied while the store is still open, so the values can be in the main file through save()
  // alone and not through the close.
  fs::copy_file(file(), copy);
  auto copied = Prefs::open(copy);
  EXPECT_EQ(copied->get_int("laps"), 5);
  EXPECT_EQ(copied->get_string("car"), "green");
  EXPECT_TRUE(errors_.empty());
}

// Runs raw SQL on a store file, as another program (or an older build) might have written it.
void exec_sql(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // EXPECT and not ASSERT, so that the message is freed and the connection closed after a failure
  // too. The message stays null on success, which sqlite3_free accepts.
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// The first column of the first row of `sql`, as text ("" when there is none).
std::string query(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  // Opened read-only, so a query neither creates a missing file nor changes the store under test.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // The text is checked for null because SQL NULL gives a null pointer, which a std::string
    // cannot be assigned from.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_text(stmt, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
  }
  // A failed open can still leave a handle that needs closing. The statement is finalized first,
  // since an unfinished one would keep the connection from closing.
  sqlite3_close(db);
  return out;
}

bool any_contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(PrefsTest, ValuesOfTheWrongKindAreReadAsAbsentAndKeptAside) {
  {
    auto prefs = Prefs::open(file());
    prefs->set_int("good", 7);
  }
  // Rows as a damaged or foreign writer leaves them; an int row holding '5000' as text is still a number
  // (the column's integer affinity stores it as one).
  exec_sql(file(),
           "INSERT INTO prefs VALUES('isConsentYes', 0, '1abc', NULL), ('laps', 0, 'abc', NULL), "
           "('speed', 0, 1.5, NULL), ('empty', 0, NULL, NULL), ('car', 1, NULL, NULL), ('odd', 7, 1, 'x'), "
           "('number', 0, '5000', NULL), ('cash', 1, NULL, '5000')");
  // The fixture records Error lines alone. These rows must be reported as warnings, so they are
  // collected separately, and errors_ has to stay empty.
  std::vector<std::string> warnings;
  int handle = engine::subscribe_log([&](std::string_view text, std::string_view, engine::LogType type) {
    if (type == engine::LogType::Warning) warnings.emplace_back(text);
  });
  {
    auto prefs = Prefs::open(file());
    // Text in a number row twice, a fraction, NULL in a number and in a text row, and the unknown
    // kind 7. Each must read as absent and be named in a warning.
    for (const char* key : {"isConsentYes", "laps", "speed", "empty", "car", "odd"}) {
      SCOPED_TRACE(key);
      EXPECT_FALSE(prefs->has_key(key));
      EXPECT_EQ(prefs->get_int(key, -1), -1);
      EXPECT_TRUE(any_contains(warnings, std::string("'") + key + "'"));
    }
    EXPECT_EQ(prefs->get_int("good"), 7);
    EXPECT_EQ(prefs->get_int("number"), 5000);

    // Text where the game reads a number: the default is used, the text is not lost.
    EXPECT_EQ(prefs->get_int("cash", 2500), 2500);
    EXPECT_TRUE(any_contains(warnings, "'cash' holds a value of the other kind"));
    // Replaces the text with a number. The old '5000' must then be found in prefs_aside.
    prefs->set_int("cash", 2600);
  }
  engine::unsubscribe_log(handle);
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  // The six unreadable rows and the text of 'cash' make seven.
  EXPECT_EQ(query(file(), "SELECT count(*) FROM prefs_aside"), "7");
  // The original content is kept as it was, here text in the integer column, so nothing is lost to
  // a conversion.
  EXPECT_EQ(query(file(), "SELECT ivalue FROM prefs_aside WHERE key = 'isConsentYes'"), "1abc");
  EXPECT_EQ(query(file(), "SELECT svalue FROM prefs_aside WHERE key = 'cash'"), "5000");
  EXPECT_EQ(query(file(), "SELECT count(*) FROM prefs WHERE key IN ('laps', 'speed', 'empty', 'car', 'odd')"), "0");
  EXPECT_EQ(Prefs::open(file())->get_int("cash"), 2600);
  EXPECT_EQ(query(file(), "SELECT count(*) FROM prefs_aside"), "7") << "nothing is kept aside twice";
}

TEST_F(PrefsTest, SumsStopAtTheEndsOfTheRange) {
  struct Case {
    int stored, delta, sum;
  };
  // 2147483600 + 1234 would be 2147484834, above INT_MAX (2147483647), so the sum stops there.
  // INT_MIN + 5 - 10 falls 5 below the range and stops at INT_MIN. The last two sums fit and are
  // exact.
  const Case cases[] = {
      {2147483600, 1234, INT_MAX}, {INT_MAX, 1, INT_MAX}, {INT_MIN + 5, -10, INT_MIN}, {100, -250, -150}, {-5, 5, 0},
  };
  auto prefs = Prefs::open(file());
  for (const Case& c : cases) {
    prefs->set_int("cash", c.stored);
    EXPECT_EQ(prefs->add_int("cash", c.delta), c.sum) << c.stored << " + " << c.delta;
    EXPECT_EQ(prefs->get_int("cash"), c.sum);
  }
  // An absent key counts from the given default: 2500 + 10 = 2510.
  EXPECT_EQ(prefs->add_int("absent", 10, 2500), 2510);
  // 0 - INT_MIN is 2147483648, one more than an int can hold; -INT_MIN itself would overflow, so
  // the subtraction cannot be done by adding the negated value.
  EXPECT_EQ(engine::saturating_sub(0, INT_MIN), INT_MAX);
  EXPECT_EQ(engine::saturating_sub(INT_MIN, 1), INT_MIN);
  // A value stored beyond the int range (by another writer) reads clamped.
  prefs.reset();
  // SQLite keeps integers in 64 bits, so 9000000000 is stored whole and has to be brought into the
  // int range when read.
  exec_sql(file(), "INSERT INTO prefs VALUES('big', 0, 9000000000, NULL), ('small', 0, -9000000000, NULL)");
  prefs = Prefs::open(file());
  EXPECT_EQ(prefs->get_int("big"), INT_MAX);
  EXPECT_EQ(prefs->get_int("small"), INT_MIN);
}

TEST_F(PrefsTest, ATransactionCommitsItsSetsTogether) {
  auto prefs = Prefs::open(file());
  prefs->set_int("cash", 5000);
  {
    // Sets made while this object lives are held back from other connections until the block ends.
    Prefs::Transaction purchase(*prefs);
    prefs->set_int("cash", 2000);
    {
      Prefs::Transaction inner(*prefs);  // nested: commits with the outer one
      prefs->set_int("isPurchased10", 3);
    }
    EXPECT_EQ(prefs->get_int("cash"), 2000) << "seen at once in this run";
    // query() uses a connection of its own and so sees committed data alone: no purchase yet, and
    // the old 5000. Spending the cash without the purchase, or the reverse, must never be visible
    // on disk.
    EXPECT_EQ(query(file(), "SELECT ivalue FROM prefs WHERE key = 'isPurchased10'"), "") << "nothing on disk yet";
    EXPECT_EQ(query(file(), "SELECT ivalue FROM prefs WHERE key = 'cash'"), "5000");
  }
  EXPECT_EQ(query(file(), "SELECT ivalue FROM prefs WHERE key = 'cash'"), "2000");
  EXPECT_EQ(query(file(), "SELECT ivalue FROM prefs WHERE key = 'isPurchased10'"), "3");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PrefsTest, AFolderInTheStoresPlaceIsMovedAside) {
  fs::create_directory(file());
  write_file(file() / "note", "kept");
  auto prefs = Prefs::open(file());
  EXPECT_TRUE(prefs->persistent());
  prefs->set_int("laps", 2);
  prefs.reset();
  // The folder is renamed as a whole, with the note still inside, and a new store file takes its
  // place.
  ASSERT_EQ(moved_aside().size(), 1u);
  EXPECT_EQ(read_file(moved_aside()[0] / "note"), "kept");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("is a folder"), std::string::npos) << errors_[0];
  EXPECT_EQ(Prefs::open(file())->get_int("laps"), 2);
}

TEST_F(PrefsTest, ASecondWriterOfTheFolderPlaysReadOnly) {
  auto first = Prefs::open(file());
  first->set_int("cash", 3000);
  // The first store is still open here, and its hold on the file counts even within one process.
  auto second = Prefs::open(file());
  EXPECT_FALSE(second->persistent());
  EXPECT_TRUE(second->read_only());
  EXPECT_EQ(second->get_int("cash"), 3000) << "the second one sees the saves";
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("saves are read-only this run: another Stopline process"), std::string::npos)
      << errors_[0];
  second->set_int("cash", 1);  // kept in memory only
  first->set_int("cash", 3500);
  // Closing the read-only store must write nothing: its 1 may not replace the 3500 that the first
  // store has saved since.
  second.reset();
  first.reset();
  auto after = Prefs::open(file());
  EXPECT_TRUE(after->persistent()) << "the lock goes with the first";
  EXPECT_EQ(after->get_int("cash"), 3500) << "the first one's earnings are not lost";
}

// Opens `file` in a child whose view of `dir` is a read-only mount (or, for a user the mode bits bind,
// a folder of mode 555) and reports what it read: "cash=N read_only=B" and the lines the open logged.
// Empty when the machine allows neither.
std::string open_in_read_only_folder(const fs::path& dir, const fs::path& file, std::string& how) {
  // Mode bits do not stop root from writing, so root needs a read-only mount; other users are held
  // by mode 555.
  const bool root = geteuid() == 0;
  how = root ? "a read-only bind mount" : "a folder of mode 555";
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (root) {
      // The child gets its own mount namespace and makes it private, so its mounts do not spread
      // to the machine. A bind mount becomes read-only through a second, remounting call, hence
      // the two steps. Exit code 77 tells the parent that the setup was refused.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        _exit(77);
    } else if (chmod(dir.c_str(), 0555) != 0) {
      _exit(77);
    }
    std::string report;
    int handle = engine::subscribe_log([&](std::string_view text, std::string_view, engine::LogType) {
      report += "\n" + std::string(text);
    });
    auto prefs = Prefs::open(file);
    engine::unsubscribe_log(handle);
    // The values go in front of the collected log lines, each of which starts with a newline, so
    // the first line of the report is exactly the values.
    report = "cash=" + std::to_string(prefs->get_int("cash", 2500)) + " read_only=" +
             (prefs->read_only() ? "1" : "0") + report;
    // _exit runs no destructors, so the store is closed by hand.
    prefs.reset();
    (void)!write(fds[1], report.data(), report.size());
    _exit(0);
  }
  // The parent must close its own writing end, or the read loop below would never see the end of
  // the pipe.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads to the end before waiting for the child, which could otherwise block on a full pipe
  // while the parent waits for it.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The child's chmod changed the real folder, so the write right is restored here; a mount goes
  // away with the child's namespace.
  chmod(dir.c_str(), 0755);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {};
  return out;
}

TEST_F(PrefsTest, SavesInAFolderThatCannotBeWrittenAreRead) {
  struct Case {
    const char* what;
    bool killed;  // the writer died, so its last values are still in the -wal file
  };
  for (const Case c : {Case{"a store closed cleanly", false}, Case{"a store whose writer was killed", true}}) {
    SCOPED_TRACE(c.what);
    const fs::path dir = dir_ / (c.killed ? "killed" : "closed");
    const fs::path store = dir / "prefs.db";
    // Written in a child, so that the process can end with the store still open, and so that no
    // lock of the writer remains in this one.
    const pid_t writer = fork();
    if (writer == 0) {
      auto prefs = Prefs::open(store);
      prefs->set_int("cash", 3864);
      if (c.killed) _exit(0);  // no close: nothing is folded into the main file
      prefs.reset();
      _exit(0);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    // Confirms the staging: a -wal file is there exactly when the writer ended without closing.
    ASSERT_EQ(fs::exists(store.string() + "-wal"), c.killed);
    std::string how;
    const std::string report = open_in_read_only_folder(dir, store, how);
    if (report.empty()) GTEST_SKIP() << "this machine allows no read-only folder for the test (tried " << how << ")";
    SCOPED_TRACE(how);
    // In the killed case 3864 sits in the -wal file, so this also proves that the log is read
    // where nothing can be written.
    EXPECT_EQ(report.substr(0, report.find('\n')), "cash=3864 read_only=1") << report;
    EXPECT_NE(report.find("saves are read-only this run"), std::string::npos) << report;
    EXPECT_EQ(Prefs::open(store)->get_int("cash"), 3864) << "the file is as it was";
  }
}

}  // namespace
