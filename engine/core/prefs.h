#pragma once
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace engine {

/// Faults of the file system that tests make stores meet (none by default).
struct PrefsFaults {
  /// The store's file opens only for reading, as a write-protected file does.
  bool read_only_file = false;
  /// The shared-memory index (the -shm file) cannot be sized, as on a full disk.
  bool shared_memory_fails = false;
};
/// Sets the faults that stores opened from now on meet.
void set_prefs_faults(const PrefsFaults& faults);

/// `a + b`, stopping at the ends of the int range instead of wrapping.
int saturating_add(int a, int b);
/// `a - b`, stopping at the ends of the int range instead of wrapping.
int saturating_sub(int a, int b);

/// Persistent key/value settings: typed int and text values under text keys, kept in an
/// SQLite file (WAL, synchronous=NORMAL) and mirrored in memory. Reads never touch the disk;
/// every set is written through at once, so a killed process loses nothing acknowledged.
/// One process writes a store at a time: it holds an advisory lock on `<file>.lock` while open.
/// Not thread-safe: use it from one thread.
class Prefs {
 public:
  /// Opens or creates the store at `file` (parent folders included). A damaged store, or a folder
  /// or other non-file under its name, is renamed to `<file>.corrupt-<unix time>` and replaced by an
  /// empty one. A store that cannot be written this run (a read-only folder or disk, a write-protected
  /// file, another process holding the lock) is read as it is and changes are kept in memory; if no
  /// file can be used at all the store runs memory-only for this run. Never returns null; every
  /// fault is logged.
  static std::unique_ptr<Prefs> open(const std::filesystem::path& file);

  /// Makes the sets done while it lives one commit: after a crash the file holds all of them or
  /// none. Transactions nest; only the outermost commits.
  class Transaction {
   public:
    explicit Transaction(Prefs& prefs);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

   private:
    Prefs& prefs_;
  };

  /// Finalizes the cached statement and closes the database.
  ~Prefs();
  Prefs(const Prefs&) = delete;
  Prefs& operator=(const Prefs&) = delete;

  /// Int stored under `key`, or `def` when the key is absent or holds text (logged once per key).
  int get_int(std::string_view key, int def = 0) const;
  /// Text stored under `key`, or `def` when the key is absent or holds an int (logged once per key).
  std::string get_string(std::string_view key, std::string_view def = {}) const;
  /// Text stored under `key` without copying, or null when absent or an int; valid until that key
  /// is set again or the store is destroyed.
  const std::string* find_string(std::string_view key) const;
  /// Adds `delta` to the int under `key` (`def` when absent), stopping at the ends of the int range;
  /// stores and returns the sum.
  int add_int(std::string_view key, int delta, int def = 0);
  /// Changes whenever a value of any store is set and whenever a store is made, so that a reader
  /// that keeps what it read knows when to read again.
  static std::uint64_t revision() { return revision_; }
  /// True when `key` holds a value of either type.
  bool has_key(std::string_view key) const;

  /// Stores an int and writes it to disk before returning; a failed write is logged and the
  /// value stays readable for this run. A stored value of the other kind is first copied to the
  /// table `prefs_aside` (with the time and the reason), so that nothing is overwritten unseen.
  void set_int(std::string_view key, int value);
  /// Stores a text value and writes it to disk before returning (same failure rules as set_int).
  void set_string(std::string_view key, std::string_view value);

  /// Folds the write-ahead log into the database file and syncs it; logs on failure.
  void save();
  /// Runs a full `PRAGMA integrity_check`; false when the file is damaged or the store is memory-only.
  bool check_integrity();

  /// File the store was opened with (also when it fell back to memory).
  const std::filesystem::path& path() const { return path_; }
  /// True when values are written to a file; false after falling back to memory (a read-only
  /// file still provides the values it holds).
  bool persistent() const { return db_ != nullptr; }
  /// True when the file's values were read but changes are kept in memory for this run.
  bool read_only() const { return read_only_; }

 private:
  enum class Kind : unsigned char { Int = 0, Text = 1 };
  struct Value {
    Kind kind = Kind::Int;
    int ivalue = 0;
    std::string svalue;
  };
  // Transparent hash so lookups by std::string_view do not build a std::string.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  enum class Attach { Ok, ReadOnly, Damaged, Unavailable };
  enum class Lock { Held, Busy, Unavailable };

  explicit Prefs(std::filesystem::path file);
  static inline std::uint64_t revision_ = 0;
  bool prepare_place(std::string& error);
  Lock lock(std::string& error);
  Attach attach(std::string& error);
  Attach replace_damaged(std::string& error);
  void read_without_writing(const std::string& reason, bool loaded, bool other_writer);
  int load_values(std::string& error);
  void keep_bad_rows_aside();
  bool read_snapshot(std::string& how, std::string& error);
  bool read_plain(std::string& error);
  bool read_without_shared_memory(std::string& error);
  bool read_copy(std::string& error);
  bool read_immutable(std::string& error);
  void detach();
  bool move_aside(std::string& aside, std::string& error);
  Value& slot(std::string_view key);
  void keep_aside(std::string_view key, const char* reason);
  void keep_other_kind_aside(std::string_view key, Kind kind);
  void write(std::string_view key, const Value& value);
  void warn_kind(std::string_view key, const char* wanted) const;
  void begin();
  void commit();

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  int lock_fd_ = -1;
  bool read_only_ = false;
  int transaction_depth_ = 0;
  bool in_transaction_ = false;
  std::unordered_map<std::string, Value, KeyHash, std::equal_to<>> values_;
  // Rows that could not be read (logged and kept aside): the keys and why.
  std::vector<std::pair<std::string, std::string>> bad_rows_;
  // Keys already reported as read under the wrong kind.
  mutable std::unordered_set<std::string> kind_warned_;
};

}  // namespace engine
