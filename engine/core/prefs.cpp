#include "engine/core/prefs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include "engine/core/log.h"
#include "engine/core/percent_encoding.h"

namespace engine {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCreateSql =
    "CREATE TABLE IF NOT EXISTS prefs("
    "key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, ivalue INTEGER, svalue TEXT) WITHOUT ROWID";
constexpr const char* kUpsertSql =
    "INSERT INTO prefs(key, kind, ivalue, svalue) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, ivalue = excluded.ivalue, svalue = excluded.svalue";
constexpr const char* kSelectSql = "SELECT key, kind, ivalue, svalue FROM prefs";
// Rows that could not be read, or that a set of the other kind replaced, are copied here as they were.
constexpr const char* kCreateAsideSql =
    "CREATE TABLE IF NOT EXISTS prefs_aside(key TEXT NOT NULL, kind, ivalue, svalue, reason TEXT NOT NULL, "
    "moved_at INTEGER NOT NULL)";
constexpr const char* kKeepAsideSql =
    "INSERT INTO prefs_aside(key, kind, ivalue, svalue, reason, moved_at) "
    "SELECT key, kind, ivalue, svalue, ?2, ?3 FROM prefs WHERE key = ?1";
constexpr const char* kDeleteSql = "DELETE FROM prefs WHERE key = ?1";

// Longest key or text handed to SQLite; sqlite3_bind_text takes an int length.
constexpr std::size_t kMaxBytes = 1'000'000'000;

// Another process holding the write lock gets this long before a write gives up.
constexpr int kBusyTimeoutMs = 100;

std::string sqlite_error(sqlite3* db, int rc) {
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  text += " (";
  text += std::to_string(rc);
  text += ')';
  return text;
}

// Runs `sql` to completion and keeps the first column of the first row in `first`.
int run(sqlite3* db, const char* sql, std::string* first, std::string& error) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    error = sqlite_error(db, rc);
    sqlite3_finalize(stmt);
    return rc;
  }
  bool have_first = false;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (first && !have_first) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      first->assign(text ? reinterpret_cast<const char*>(text) : "");
      have_first = true;
    }
  }
  if (rc != SQLITE_DONE) error = sqlite_error(db, rc);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Runs `sql` once with the text `key` as ?1 (and `reason` and the time as ?2 and ?3 when given).
int run_for_key(sqlite3* db, const char* sql, std::string_view key, const char* reason, std::string& error) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, key.data() ? key.data() : "", static_cast<int>(key.size()), SQLITE_STATIC);
    if (reason) {
      sqlite3_bind_text(stmt, 2, reason, -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(std::time(nullptr)));
    }
    rc = sqlite3_step(stmt);
    rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  if (rc != SQLITE_OK) error = sqlite_error(db, rc);
  sqlite3_finalize(stmt);
  return rc;
}

// Content faults mean the file itself is unusable and should be moved aside. Anything else
// (locked, read-only, permissions, disk full, I/O) may leave a healthy file that a later run
// can still read, so it is never renamed.
bool is_content_fault(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_ERROR:  // during setup: a table of another shape under our name
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
      return true;
    default:
      return false;
  }
}

std::string side_file(const std::string& base, const char* suffix) { return base + suffix; }

// ---- a file system with faults, for tests --------------------------------------
// A shim over the default VFS: every call goes through to it, except where a fault is switched on.

PrefsFaults faults;
constexpr const char* kFaultyVfs = "stopline-faults";

struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;  // right after this struct, in the same allocation
};
sqlite3_file* real_file(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

int shim_close(sqlite3_file* f) {
  sqlite3_file* r = real_file(f);
  return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int shim_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real_file(f)->pMethods->xRead(real_file(f), b, n, o); }
int shim_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return real_file(f)->pMethods->xWrite(real_file(f), b, n, o); }
int shim_truncate(sqlite3_file* f, sqlite3_int64 n) { return real_file(f)->pMethods->xTruncate(real_file(f), n); }
int shim_sync(sqlite3_file* f, int flags) { return real_file(f)->pMethods->xSync(real_file(f), flags); }
int shim_size(sqlite3_file* f, sqlite3_int64* n) { return real_file(f)->pMethods->xFileSize(real_file(f), n); }
int shim_lock(sqlite3_file* f, int l) { return real_file(f)->pMethods->xLock(real_file(f), l); }
int shim_unlock(sqlite3_file* f, int l) { return real_file(f)->pMethods->xUnlock(real_file(f), l); }
int shim_reserved(sqlite3_file* f, int* out) { return real_file(f)->pMethods->xCheckReservedLock(real_file(f), out); }
int shim_control(sqlite3_file* f, int op, void* arg) { return real_file(f)->pMethods->xFileControl(real_file(f), op, arg); }
int shim_sector(sqlite3_file* f) { return real_file(f)->pMethods->xSectorSize(real_file(f)); }
int shim_device(sqlite3_file* f) { return real_file(f)->pMethods->xDeviceCharacteristics(real_file(f)); }
int shim_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  if (faults.shared_memory_fails) return SQLITE_IOERR_SHMSIZE;
  return real_file(f)->pMethods->xShmMap(real_file(f), page, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) { return real_file(f)->pMethods->xShmLock(real_file(f), offset, n, flags); }
void shim_shm_barrier(sqlite3_file* f) { real_file(f)->pMethods->xShmBarrier(real_file(f)); }
int shim_shm_unmap(sqlite3_file* f, int remove) { return real_file(f)->pMethods->xShmUnmap(real_file(f), remove); }
int shim_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real_file(f)->pMethods->xFetch(real_file(f), o, n, p); }
int shim_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real_file(f)->pMethods->xUnfetch(real_file(f), o, p); }

const sqlite3_io_methods kShimMethods = {
    3, shim_close, shim_read, shim_write, shim_truncate, shim_sync, shim_size, shim_lock, shim_unlock, shim_reserved,
    shim_control, shim_sector, shim_device, shim_shm_map, shim_shm_lock, shim_shm_barrier, shim_shm_unmap, shim_fetch,
    shim_unfetch};

sqlite3_vfs shim_vfs;

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<ShimFile*>(f);
  shim->base.pMethods = nullptr;
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  if (faults.read_only_file && (flags & SQLITE_OPEN_MAIN_DB)) {
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  }
  auto* real_vfs = static_cast<sqlite3_vfs*>(shim_vfs.pAppData);
  int rc = real_vfs->xOpen(real_vfs, name, shim->real, flags, out_flags);
  if (rc == SQLITE_OK) shim->base.pMethods = &kShimMethods;
  return rc;
}

// The shim's name when a fault is on, else null (the default VFS, untouched).
const char* vfs_name() {
  if (!faults.read_only_file && !faults.shared_memory_fails) return nullptr;
  if (!sqlite3_vfs_find(kFaultyVfs)) {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    shim_vfs = *real;
    shim_vfs.zName = kFaultyVfs;
    shim_vfs.pAppData = real;
    shim_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + real->szOsFile;
    shim_vfs.xOpen = shim_open;
    shim_vfs.pNext = nullptr;
    sqlite3_vfs_register(&shim_vfs, 0);
  }
  return kFaultyVfs;
}

}  // namespace

void set_prefs_faults(const PrefsFaults& f) { faults = f; }

int saturating_add(int a, int b) {
  int sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT_MAX : INT_MIN;
  return sum;
}

int saturating_sub(int a, int b) {
  int difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? INT_MAX : INT_MIN;
  return difference;
}

Prefs::Prefs(fs::path file) : path_(std::move(file)) { ++revision_; }

Prefs::~Prefs() {
  detach();
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

std::unique_ptr<Prefs> Prefs::open(const fs::path& file) {
  std::unique_ptr<Prefs> prefs(new Prefs(file));
  std::string error;
  if (!prefs->prepare_place(error)) {
    log_error("prefs: cannot use " + file.string() + " (" + error + "); settings are kept in memory for this run");
    return prefs;
  }
  const Lock lock = prefs->lock(error);
  if (lock == Lock::Busy) {
    prefs->read_without_writing("another Stopline process is using the saves in " + file.parent_path().string(),
                                false, true);
    return prefs;
  }
  if (lock == Lock::Unavailable) log_warning("prefs: " + error + "; another process could write the same saves");
  Attach result = prefs->attach(error);
  if (result == Attach::Damaged) result = prefs->replace_damaged(error);
  if (result == Attach::Ok) {
    prefs->keep_bad_rows_aside();
    return prefs;
  }
  prefs->read_without_writing("cannot write " + file.string() + ": " + error, result == Attach::ReadOnly, false);
  return prefs;
}

// Moves a damaged store aside and starts an empty one in its place.
Prefs::Attach Prefs::replace_damaged(std::string& error) {
  detach();
  std::string aside;
  std::string move_error;
  if (!move_aside(aside, move_error)) {
    log_error("prefs: store " + path_.string() + " is damaged (" + error + ") and could not be moved aside: " +
              move_error);
    error = move_error;
    return Attach::Unavailable;
  }
  log_error("prefs: store " + path_.string() + " is damaged (" + error + "); moved it to " + aside +
            " and started an empty store");
  const Attach result = attach(error);
  // A brand-new file that still fails is a fault of the place, not of old content.
  return result == Attach::Damaged ? Attach::Unavailable : result;
}

// The values of a store that cannot be written this run are still the player's: they are read as they
// are (`loaded`: already read by the attempt to open it) and changes are kept in memory.
void Prefs::read_without_writing(const std::string& reason, bool loaded, bool other_writer) {
  std::error_code ec;
  std::string how = loaded ? "from the write-protected file" : "";
  std::string error = reason;
  detach();  // keeps the loaded values
  bool have_values = loaded || (fs::is_regular_file(path_, ec) && read_snapshot(how, error));
  if (!have_values && other_writer && !fs::exists(path_, ec)) {
    have_values = true;  // the other process has not saved anything yet
    how = "(there were none yet)";
  }
  if (!have_values) {
    values_.clear();
    log_error("prefs: cannot use " + path_.string() + " (" + error + "); settings are kept in memory for this run");
    return;
  }
  read_only_ = true;
  log_error("prefs: saves are read-only this run: " + reason + "; the " + std::to_string(values_.size()) +
            " saved values were read " + how + " and changes are kept in memory");
  for (const auto& [key, why] : bad_rows_)
    log_warning("prefs: key '" + key + "' in " + path_.string() + " " + why + "; it is read as absent");
}

// Makes the folder and moves aside whatever is in the store's place but is not a file (a folder, a pipe).
bool Prefs::prepare_place(std::string& error) {
  std::error_code ec;
  if (path_.has_parent_path()) {
    fs::create_directories(path_.parent_path(), ec);
    if (ec) {
      error = "cannot create folder " + path_.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  const fs::file_status status = fs::status(path_, ec);
  if (!fs::exists(status) || fs::is_regular_file(status)) return true;
  const char* what = fs::is_directory(status) ? "a folder" : "not a regular file";
  std::string aside;
  if (!move_aside(aside, error)) {
    error = path_.string() + " is " + what + " and could not be moved aside: " + error;
    return false;
  }
  log_error("prefs: " + path_.string() + " is " + what + ", not a store; moved it to " + aside +
            " and started an empty store");
  return true;
}

Prefs::Lock Prefs::lock(std::string& error) {
  const std::string name = path_.string() + ".lock";
  // Read access is enough for the lock, and a lock file may already exist in a read-only folder.
  int fd = ::open(name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = "cannot lock " + name + ": " + std::strerror(errno);
    return Lock::Unavailable;
  }
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return Lock::Busy;
    error = "cannot lock " + name + ": " + std::strerror(code);
    return Lock::Unavailable;
  }
  lock_fd_ = fd;
  return Lock::Held;
}

Prefs::Attach Prefs::attach(std::string& error) {
  values_.clear();
  bad_rows_.clear();

  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           vfs_name());
  if (rc != SQLITE_OK) {
    error = sqlite_error(db_, rc);
    return is_content_fault(rc) ? Attach::Damaged : Attach::Unavailable;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Until the checks pass, closing must not fold a log into the file or delete it: a damaged
  // store and its side files are moved aside as they were found.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

  auto fail = [](int code) { return is_content_fault(code) ? Attach::Damaged : Attach::Unavailable; };
  if ((rc = run(db_, "PRAGMA synchronous=NORMAL", nullptr, error)) != SQLITE_OK) return fail(rc);

  // Checks come before anything that writes, so a damaged file is moved aside exactly as found.
  // The check is the first statement to read the header: a file that is not a database fails here.
  std::string verdict;
  if ((rc = run(db_, "PRAGMA quick_check", &verdict, error)) != SQLITE_OK) return fail(rc);
  if (verdict != "ok") {
    error = "integrity check failed: " + verdict;
    return Attach::Damaged;
  }
  std::string pages;
  if ((rc = run(db_, "PRAGMA page_count", &pages, error)) != SQLITE_OK) return fail(rc);
  // SQLite quietly opens a write-protected file read-only; its values are still worth loading.
  const bool read_only = sqlite3_db_readonly(db_, "main") == 1;
  auto use_log = [&] {
    std::string mode;
    int code = run(db_, "PRAGMA journal_mode=WAL", &mode, error);
    if (code == SQLITE_OK && mode != "wal")
      log_warning("prefs: " + path_.string() + " runs in journal mode '" + mode + "', not WAL");
    return code;
  };
  // A store without pages yet (a new file) has nothing to keep as found: it takes the log first, so
  // that making its table is no transaction of its own, synced through a rollback journal.
  const bool empty = pages == "0";
  if (!read_only && empty && (rc = use_log()) != SQLITE_OK) return fail(rc);
  if ((rc = run(db_, kCreateSql, nullptr, error)) != SQLITE_OK) return fail(rc);
  // Preparing the upsert also proves an existing table has the shape it needs.
  rc = sqlite3_prepare_v3(db_, kUpsertSql, -1, SQLITE_PREPARE_PERSISTENT, &upsert_, nullptr);
  if (rc != SQLITE_OK) {
    error = sqlite_error(db_, rc);
    return fail(rc);
  }
  if (!read_only && !empty && (rc = use_log()) != SQLITE_OK) return fail(rc);

  if ((rc = load_values(error)) != SQLITE_OK) return fail(rc);
  if (read_only) {
    error = "the file is read-only";
    return Attach::ReadOnly;
  }
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return Attach::Ok;
}

// Reads every row into memory; an SQLite result code. A row whose value is not of its kind (text or
// a fraction where a whole number belongs, no value at all, an unknown kind) is left out and noted
// in `bad_rows_`.
int Prefs::load_values(std::string& error) {
  values_.clear();
  bad_rows_.clear();
  sqlite3_stmt* select = nullptr;
  int rc = sqlite3_prepare_v2(db_, kSelectSql, -1, &select, nullptr);
  if (rc != SQLITE_OK) {
    error = sqlite_error(db_, rc);
    sqlite3_finalize(select);
    return rc;
  }
  while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
    const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    if (!key) continue;
    std::string name(key, static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
    Value value;
    const char* bad = nullptr;
    switch (sqlite3_column_int(select, 1)) {
      case static_cast<int>(Kind::Int): {
        const int type = sqlite3_column_type(select, 2);
        if (type != SQLITE_INTEGER) {
          bad = type == SQLITE_TEXT    ? "holds text where a whole number belongs"
                : type == SQLITE_FLOAT ? "holds a fraction where a whole number belongs"
                                       : "holds no value where a whole number belongs";
          break;
        }
        sqlite3_int64 number = sqlite3_column_int64(select, 2);
        value.kind = Kind::Int;
        value.ivalue = static_cast<int>(number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : number);
        break;
      }
      case static_cast<int>(Kind::Text): {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
        if (!text) {
          bad = "holds no value where a text belongs";
          break;
        }
        value.kind = Kind::Text;
        value.svalue.assign(text, static_cast<std::size_t>(sqlite3_column_bytes(select, 3)));
        break;
      }
      default:
        bad = "has an unknown kind";
        break;
    }
    if (bad) {
      bad_rows_.emplace_back(std::move(name), bad);
      continue;
    }
    values_.insert_or_assign(std::move(name), std::move(value));
  }
  if (rc != SQLITE_DONE) error = sqlite_error(db_, rc);
  sqlite3_finalize(select);
  if (rc != SQLITE_DONE) {
    values_.clear();
    bad_rows_.clear();
    return rc;
  }
  return SQLITE_OK;
}

// Unreadable rows leave the table for `prefs_aside`, as they were, so that a later set cannot
// overwrite them unseen; each is logged with its key.
void Prefs::keep_bad_rows_aside() {
  if (bad_rows_.empty() || !db_) return;
  Transaction together(*this);
  for (const auto& [key, why] : bad_rows_) {
    std::string error;
    keep_aside(key, why.c_str());
    if (run_for_key(db_, kDeleteSql, key, nullptr, error) != SQLITE_OK) {
      log_error("prefs: key '" + key + "' in " + path_.string() + " " + why + "; it is read as absent (" + error + ")");
      continue;
    }
    log_warning("prefs: key '" + key + "' in " + path_.string() + " " + why +
                "; it is read as absent and its row is kept in the table prefs_aside");
  }
}

// Copies the row of `key` as it is to `prefs_aside`; logged when it cannot be done.
void Prefs::keep_aside(std::string_view key, const char* reason) {
  if (!db_) return;
  std::string error;
  if (run(db_, kCreateAsideSql, nullptr, error) != SQLITE_OK ||
      run_for_key(db_, kKeepAsideSql, key, reason, error) != SQLITE_OK) {
    log_error("prefs: cannot keep the old value of key '" + std::string(key) + "' aside in " + path_.string() + ": " +
              error);
  }
}

// Reads the values of a store this run cannot write, trying the ways in order; `how` tells which worked.
bool Prefs::read_snapshot(std::string& how, std::string& error) {
  struct Way {
    bool (Prefs::*read)(std::string&);
    const char* how;
  };
  static constexpr Way kWays[] = {
      {&Prefs::read_plain, "as they are"},
      {&Prefs::read_without_shared_memory, "without shared memory"},
      {&Prefs::read_copy, "from a copy of the store"},
      {&Prefs::read_immutable, "from the main file alone (its log could not be read)"},
  };
  std::string first_error;
  for (const Way& way : kWays) {
    std::string why;
    const bool ok = (this->*way.read)(why);
    detach();  // keeps the loaded values
    if (ok) {
      how = way.how;
      return true;
    }
    values_.clear();
    if (first_error.empty()) first_error = why;
  }
  error = first_error;
  return false;
}

// A read-only connection, which works while another process holds the store open.
bool Prefs::read_plain(std::string& error) {
  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, vfs_name());
  if (rc != SQLITE_OK) {
    error = sqlite_error(db_, rc);
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return load_values(error) == SQLITE_OK;
}

// With an exclusive lock taken before the first read, SQLite keeps the log's index in heap memory
// and never touches the -shm file, so a store whose -shm cannot be made (a full disk) still reads.
bool Prefs::read_without_shared_memory(std::string& error) {
  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs_name());
  if (rc == SQLITE_OK) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);  // closing writes nothing
    rc = run(db_, "PRAGMA locking_mode=EXCLUSIVE", nullptr, error);
  } else {
    error = sqlite_error(db_, rc);
  }
  if (rc == SQLITE_OK) rc = load_values(error);
  return rc == SQLITE_OK;
}

// A folder that cannot be written cannot hold the -wal and -shm files a read of the log needs: the
// store and its log are copied to a private temporary folder and read there.
bool Prefs::read_copy(std::string& error) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) {
    error = "no temporary folder: " + ec.message();
    return false;
  }
  fs::path dir;
  for (int n = 0;; ++n) {
    dir = temp / ("stopline-prefs-read-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    if (fs::create_directory(dir, ec)) break;
    if (ec || n == 100) {
      error = "cannot make a folder in " + temp.string() + ": " + (ec ? ec.message() : "all names taken");
      return false;
    }
  }
  struct RemoveAll {
    fs::path dir;
    ~RemoveAll() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } remove{dir};
  const fs::path copy = dir / "prefs.db";
  fs::copy_file(path_, copy, ec);
  const std::string log_file = path_.string() + "-wal";
  std::error_code no_log;
  if (!ec && fs::is_regular_file(log_file, no_log)) fs::copy_file(log_file, copy.string() + "-wal", ec);
  if (ec) {
    error = "cannot copy " + path_.string() + " to " + dir.string() + ": " + ec.message();
    return false;
  }
  int rc = sqlite3_open_v2(copy.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = sqlite_error(db_, rc);
    return false;
  }
  const bool ok = load_values(error) == SQLITE_OK;
  detach();  // before the folder goes
  return ok;
}

// The last way: the main file read as unchanging, without its log (changes not yet folded into the
// file are missed, but everything saved before is found).
bool Prefs::read_immutable(std::string& error) {
  const std::string uri = "file:" + percent_encode(path_.string(), "/") + "?immutable=1";
  int rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = sqlite_error(db_, rc);
    return false;
  }
  return load_values(error) == SQLITE_OK;
}

void Prefs::detach() {
  if (upsert_) sqlite3_finalize(upsert_);
  upsert_ = nullptr;
  // Closing the last connection checkpoints the log and removes the -wal file.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Prefs::move_aside(std::string& aside, std::string& error) {
  values_.clear();
  std::error_code ec;
  const std::string file = path_.string();
  const std::string base = file + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  aside = base;
  for (int n = 2; fs::exists(aside, ec) || fs::exists(side_file(aside, "-wal"), ec); ++n) {
    aside = base + "-" + std::to_string(n);
  }

  if (fs::exists(path_, ec)) {
    fs::rename(path_, aside, ec);
    if (ec) {
      error = "cannot rename " + file + " to " + aside + ": " + ec.message();
      return false;
    }
  }
  // The side files go along under the matching names, so the pair stays readable for a post-mortem.
  // A stale log left in place would be replayed into the fresh store, so it must not stay.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = side_file(file, suffix);
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, side_file(aside, suffix), ec);
    if (!ec) continue;
    fs::remove(from, ec);
    if (ec) {
      error = "cannot move or remove " + from + ": " + ec.message();
      return false;
    }
  }
  return true;
}

void Prefs::warn_kind(std::string_view key, const char* wanted) const {
  if (!kind_warned_.emplace(key).second) return;
  log_warning("prefs: key '" + std::string(key) + "' holds a value of the other kind where " + wanted +
              " is read; it is read as absent");
}

int Prefs::get_int(std::string_view key, int def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  if (it->second.kind == Kind::Int) return it->second.ivalue;
  warn_kind(key, "a whole number");
  return def;
}

std::string Prefs::get_string(std::string_view key, std::string_view def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::string(def);
  if (it->second.kind == Kind::Text) return it->second.svalue;
  warn_kind(key, "a text");
  return std::string(def);
}

const std::string* Prefs::find_string(std::string_view key) const {
  auto it = values_.find(key);
  return it != values_.end() && it->second.kind == Kind::Text ? &it->second.svalue : nullptr;
}

bool Prefs::has_key(std::string_view key) const { return values_.find(key) != values_.end(); }

int Prefs::add_int(std::string_view key, int delta, int def) {
  const int sum = saturating_add(get_int(key, def), delta);
  set_int(key, sum);
  return sum;
}

Prefs::Value& Prefs::slot(std::string_view key) {
  ++revision_;
  auto it = values_.find(key);
  if (it == values_.end()) it = values_.emplace(std::string(key), Value{}).first;
  return it->second;
}

// A set of one kind over a stored value of the other keeps the old row aside first.
void Prefs::keep_other_kind_aside(std::string_view key, Kind kind) {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.kind == kind) return;
  const char* reason = kind == Kind::Int ? "a whole number was stored over this text"
                                         : "a text was stored over this whole number";
  log_warning("prefs: key '" + std::string(key) + "': " + reason + "; the old row is kept in the table prefs_aside");
  keep_aside(key, reason);
}

void Prefs::set_int(std::string_view key, int value) {
  keep_other_kind_aside(key, Kind::Int);
  Value& slot_value = slot(key);
  slot_value.kind = Kind::Int;
  slot_value.ivalue = value;
  slot_value.svalue.clear();
  write(key, slot_value);
}

void Prefs::set_string(std::string_view key, std::string_view value) {
  keep_other_kind_aside(key, Kind::Text);
  Value& slot_value = slot(key);
  slot_value.kind = Kind::Text;
  slot_value.ivalue = 0;
  slot_value.svalue.assign(value.data(), value.size());
  write(key, slot_value);
}

void Prefs::write(std::string_view key, const Value& value) {
  if (!upsert_) return;
  if (key.size() > kMaxBytes || value.svalue.size() > kMaxBytes) {
    log_error("prefs: value for key '" + std::string(key.substr(0, 64)) + "' is too large to store");
    return;
  }
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  const char* key_data = key.data() ? key.data() : "";
  sqlite3_bind_text(upsert_, 1, key_data, static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_int(upsert_, 2, static_cast<int>(value.kind));
  if (value.kind == Kind::Int) {
    sqlite3_bind_int(upsert_, 3, value.ivalue);
    sqlite3_bind_null(upsert_, 4);
  } else {
    sqlite3_bind_null(upsert_, 3);
    sqlite3_bind_text(upsert_, 4, value.svalue.data(), static_cast<int>(value.svalue.size()), SQLITE_STATIC);
  }
  const int rc = sqlite3_step(upsert_);
  if (rc != SQLITE_DONE) {
    log_error("prefs: cannot write key '" + std::string(key) + "' to " + path_.string() + ": " +
              sqlite_error(db_, rc) + "; the value is kept for this run");
  }
  sqlite3_reset(upsert_);
}

void Prefs::save() {
  if (!db_) return;
  int log_frames = 0;
  int done_frames = 0;
  // With synchronous=NORMAL a completed checkpoint syncs the database file.
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_FULL, &log_frames, &done_frames);
  if (rc != SQLITE_OK) {
    log_error("prefs: cannot checkpoint " + path_.string() + ": " + sqlite_error(db_, rc));
  }
}

Prefs::Transaction::Transaction(Prefs& prefs) : prefs_(prefs) { prefs_.begin(); }
Prefs::Transaction::~Transaction() { prefs_.commit(); }

void Prefs::begin() {
  if (transaction_depth_++ > 0 || !db_) return;
  std::string error;
  in_transaction_ = run(db_, "BEGIN IMMEDIATE", nullptr, error) == SQLITE_OK;
  if (!in_transaction_) log_error("prefs: cannot start a transaction in " + path_.string() + ": " + error);
}

void Prefs::commit() {
  if (--transaction_depth_ > 0 || !in_transaction_) return;
  in_transaction_ = false;
  std::string error;
  if (run(db_, "COMMIT", nullptr, error) == SQLITE_OK) return;
  log_error("prefs: cannot commit to " + path_.string() + ": " + error + "; the values are kept for this run");
  run(db_, "ROLLBACK", nullptr, error);
}

bool Prefs::check_integrity() {
  if (!db_) return false;
  std::string verdict;
  std::string error;
  if (run(db_, "PRAGMA integrity_check", &verdict, error) != SQLITE_OK) {
    log_error("prefs: integrity check of " + path_.string() + " failed to run: " + error);
    return false;
  }
  return verdict == "ok";
}

}  // namespace engine
