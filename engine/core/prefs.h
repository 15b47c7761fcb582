#pragma once
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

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

/// Persistent key/value settings: typed int and text values under text keys, kept in an
/// SQLite file (WAL, synchronous=NORMAL) and mirrored in memory. Reads never touch the disk;
/// every set is written through at once, so a killed process loses nothing acknowledged.
/// Not thread-safe: use it from one thread.
class Prefs {
 public:
  /// Opens or creates the store at `file` (parent folders included). A damaged store is renamed
  /// to `<file>.corrupt-<unix time>` and replaced by an empty one; if no file can be used at all
  /// the store runs memory-only for this run. Never returns null; every fault is logged.
  static std::unique_ptr<Prefs> open(const std::filesystem::path& file);

  /// Finalizes the cached statement and closes the database.
  ~Prefs();
  Prefs(const Prefs&) = delete;
  Prefs& operator=(const Prefs&) = delete;

  /// Int stored under `key`, or `def` when the key is absent or holds text.
  int get_int(std::string_view key, int def = 0) const;
  /// Text stored under `key`, or `def` when the key is absent or holds an int.
  std::string get_string(std::string_view key, std::string_view def = {}) const;
  /// Text stored under `key` without copying, or null when absent or an int; valid until that key
  /// is set again or the store is destroyed.
  const std::string* find_string(std::string_view key) const;
  /// Changes whenever a value of any store is set and whenever a store is made, so that a reader
  /// that keeps what it read knows when to read again.
  static std::uint64_t revision() { return revision_; }
  /// True when `key` holds a value of either type.
  bool has_key(std::string_view key) const;

  /// Stores an int and writes it to disk before returning; a failed write is logged and the
  /// value stays readable for this run.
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

  explicit Prefs(std::filesystem::path file);
  static inline std::uint64_t revision_ = 0;
  Attach attach(std::string& error);
  int load_values(std::string& error);
  bool read_without_shared_memory(std::string& error);
  void detach();
  bool move_aside(std::string& aside, std::string& error);
  Value& slot(std::string_view key);
  void write(std::string_view key, const Value& value);

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  std::unordered_map<std::string, Value, KeyHash, std::equal_to<>> values_;
};

}  // namespace engine
