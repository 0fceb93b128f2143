// The registry in one SQLite database shared by every process of the user.
//
// Keys form a tree of rows (the two predefined keys are rows 1 and 2); values hang off their key.
// Row ids are never reused, so a handle to a deleted key can tell that it was deleted instead of
// quietly reaching a newer key. Every name is stored twice: as given, and folded to lower case
// for lookups and uniqueness. Only bound parameters reach SQL.
//
// Writers in different processes first take an exclusive lock on a file beside the database and
// only then begin their transaction, so a writer waits blocked in the kernel for the one before
// it instead of retrying; SQLite's busy time-out remains as a backstop for tools that do not take
// that lock. Readers never wait for writers (WAL).
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/registry/registry.h"

namespace platform::registry {

namespace {

constexpr int64_t kLocalMachineId = 1;
constexpr int64_t kClassesRootId = 2;
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 10000;

struct SqlError {
  int code;
};

uint32_t to_error(int code) {
  switch (code & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kErrorAccessDenied;
    case SQLITE_NOMEM:
      return kErrorNotEnoughMemory;
    case SQLITE_FULL:
      return kErrorDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kErrorBadDb;
    default:
      return kErrorRegistryIoFailed;
  }
}

uint32_t errno_error(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case ENOSPC:
      return kErrorDiskFull;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorRegistryIoFailed;
  }
}

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

uint32_t check_value_name(std::string_view name) {
  return name.size() > kMaxValueName || holds_nul(name) ? kErrorInvalidParameter : kErrorSuccess;
}

// A key path below some key: elements separated by '\', one trailing separator allowed.
uint32_t split_path(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  if (path.empty()) return kErrorSuccess;
  if (path.back() == '\\') path.remove_suffix(1);
  if (path.empty() || path.front() == '\\') return kErrorBadPathname;
  while (true) {
    const std::size_t sep = path.find('\\');
    const std::string_view part = path.substr(0, sep);
    if (part.empty()) return kErrorBadPathname;
    if (part.size() > kMaxKeyName || holds_nul(part)) return kErrorInvalidParameter;
    parts.push_back(part);
    if (sep == std::string_view::npos) return kErrorSuccess;
    path.remove_prefix(sep + 1);
  }
}

// Creates the missing folders of `dir`, each for the owner only.
uint32_t make_folders(const std::filesystem::path& dir) {
  if (dir.empty()) return kErrorSuccess;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorBadPathname;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (const uint32_t e = make_folders(dir.parent_path())) return e;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_error(errno);
  return kErrorSuccess;
}

// Holds the cross-process writer lock for one transaction.
class WriterLock {
 public:
  explicit WriterLock(int fd) : fd_(fd) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) throw SqlError{SQLITE_IOERR};
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  int fd_;
};

}  // namespace

// One connection to one database file, used by one thread at a time.
class Database {
 public:
  static std::shared_ptr<Database> open(const std::string& path, uint32_t& error);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }

  // A prepared statement, reset and cleared when the scope ends so no binding outlives its data.
  class Query {
   public:
    Query(Database& db, const char* sql);
    ~Query() {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int i, int64_t v) {
      check(sqlite3_bind_int64(stmt_, i, v));
      return *this;
    }
    // Bytes, always as a blob so that comparisons are byte-wise; empty stays a blob, not NULL.
    Query& bind(int i, std::string_view bytes) {
      if (bytes.empty())
        check(sqlite3_bind_zeroblob(stmt_, i, 0));
      else
        check(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_STATIC));
      return *this;
    }
    // True while there is a row.
    bool step() {
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      throw SqlError{rc};
    }
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string bytes(int col) const {
      const void* p = sqlite3_column_blob(stmt_, col);
      const int n = sqlite3_column_bytes(stmt_, col);
      if (!p || n <= 0) return {};
      return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
    }

   private:
    void check(int rc) {
      if (rc != SQLITE_OK) throw SqlError{rc};
    }
    sqlite3_stmt* stmt_;
  };

  // Runs `body` in a transaction (a write one under the writer lock): committed when it gives 0,
  // rolled back otherwise. SQLite failures come back as the system's error numbers.
  template <class Body>
  uint32_t transact(bool write, Body&& body) {
    std::lock_guard guard(mutex_);
    try {
      WriterLock lock(write ? lock_fd_ : -1);
      exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
      const uint32_t result = body();
      exec(result == kErrorSuccess ? "COMMIT" : "ROLLBACK");
      return result;
    } catch (const SqlError& e) {
      rollback();
      return to_error(e.code);
    } catch (const std::bad_alloc&) {
      rollback();
      return kErrorNotEnoughMemory;
    }
  }

  uint32_t checkpoint() {
    std::lock_guard guard(mutex_);
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return rc == SQLITE_OK || rc == SQLITE_BUSY ? kErrorSuccess : to_error(rc);
  }

  // Helpers for use inside a transaction.
  bool key_exists(int64_t id) {
    Query q(*this, "SELECT 1 FROM keys WHERE id = ?1");
    return q.bind(1, id).step();
  }
  // The child key of that name, or 0.
  int64_t find_child(int64_t parent, std::string_view name) {
    const std::string f = fold(name);
    Query q(*this, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    return q.bind(1, parent).bind(2, f).step() ? q.integer(0) : 0;
  }
  // Follows `parts` down from `id`: the key reached, or 0.
  int64_t find_path(int64_t id, const std::vector<std::string_view>& parts) {
    for (const auto part : parts) {
      id = find_child(id, part);
      if (id == 0) return 0;
    }
    return id;
  }
  int64_t changes() { return sqlite3_changes64(db_); }
  bool has_subkeys(int64_t id) {
    Query q(*this, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    return q.bind(1, id).step();
  }
  void delete_key_row(int64_t id) {
    Query(*this, "DELETE FROM vals WHERE key = ?1").bind(1, id).step();
    Query(*this, "DELETE FROM keys WHERE id = ?1").bind(1, id).step();
  }
  std::vector<int64_t> descendants(int64_t id) {
    Query q(*this,
            "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent = ?1 "
            "UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id) SELECT id FROM t");
    q.bind(1, id);
    std::vector<int64_t> ids;
    while (q.step()) ids.push_back(q.integer(0));
    return ids;
  }

 private:
  Database() = default;
  void exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqlError{rc};
  }
  void rollback() {
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void prepare_schema();

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  int lock_fd_ = -1;
  std::string path_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;  // keyed by the SQL literal
};

Database::Query::Query(Database& db, const char* sql) {
  auto it = db.statements_.find(sql);
  if (it == db.statements_.end()) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) throw SqlError{rc};
    it = db.statements_.emplace(sql, s).first;
  }
  stmt_ = it->second;
}

std::shared_ptr<Database> Database::open(const std::string& path, uint32_t& error) {
  error = kErrorSuccess;
  if (path.empty()) {
    error = kErrorBadPathname;
    return nullptr;
  }
  if ((error = make_folders(std::filesystem::path(path).parent_path()))) return nullptr;

  // SQLite would create the file readable by everyone; make it first, for the owner only. Only a
  // file that does not exist yet is touched: closing a descriptor of a file that a connection in
  // this process has open would drop that connection's locks.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
      ::close(fd);
    else if (errno != EEXIST) {
      error = errno_error(errno);
      return nullptr;
    }
  }

  std::shared_ptr<Database> db(new Database());
  db->path_ = path;
  const std::string lock_path = path + "-lock";
  db->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (db->lock_fd_ < 0) {
    error = errno_error(errno);
    return nullptr;
  }
  const int rc = sqlite3_open_v2(path.c_str(), &db->db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = to_error(rc);
    return nullptr;
  }
  sqlite3_extended_result_codes(db->db_, 1);
  sqlite3_busy_timeout(db->db_, kBusyTimeoutMs);
  try {
    WriterLock lock(db->lock_fd_);
    db->prepare_schema();
  } catch (const SqlError& e) {
    db->rollback();
    error = to_error(e.code);
    return nullptr;
  }
  return db;
}

void Database::prepare_schema() {
  // Switching to WAL needs the database to itself for a moment, which the writer lock gives us
  // against the other processes of this package.
  exec("PRAGMA journal_mode = WAL");
  exec("PRAGMA synchronous = NORMAL");
  int version = 0;
  {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr);
    if (rc != SQLITE_OK) throw SqlError{rc};
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW) throw SqlError{rc};
  }
  if (version == kSchemaVersion) return;
  if (version != 0) throw SqlError{SQLITE_NOTADB};  // a layout this code does not know
  exec("BEGIN IMMEDIATE");
  exec(
      "CREATE TABLE keys ("
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
      "  parent INTEGER,"
      "  name BLOB NOT NULL,"
      "  fold BLOB NOT NULL,"
      "  class BLOB NOT NULL);"
      "CREATE UNIQUE INDEX keys_by_name ON keys (parent, fold);"
      "CREATE INDEX keys_by_parent ON keys (parent);"
      "CREATE TABLE vals ("
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
      "  key INTEGER NOT NULL,"
      "  name BLOB NOT NULL,"
      "  fold BLOB NOT NULL,"
      "  type INTEGER NOT NULL,"
      "  data BLOB NOT NULL);"
      "CREATE UNIQUE INDEX vals_by_name ON vals (key, fold);"
      "CREATE INDEX vals_by_key ON vals (key);"
      "INSERT INTO keys (id, parent, name, fold, class) VALUES"
      "  (1, NULL, CAST('HKEY_LOCAL_MACHINE' AS BLOB), CAST('hkey_local_machine' AS BLOB), x''),"
      "  (2, NULL, CAST('HKEY_CLASSES_ROOT' AS BLOB), CAST('hkey_classes_root' AS BLOB), x'');"
      "PRAGMA user_version = 1;"
      "COMMIT");
}

Database::~Database() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  if (db_) {
    // The last connection to close folds the WAL back into the database under an exclusive
    // lock; holding the writer lock meanwhile keeps our writers from running into it.
    try {
      WriterLock lock(lock_fd_);
      sqlite3_close(db_);
    } catch (const SqlError&) {
      sqlite3_close(db_);
    }
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

namespace {

// The database the environment names now, opened once per path and process. The cache is never
// destroyed: a service thread may still read the registry while the process runs its exit
// handlers.
std::shared_ptr<Database> current_database(uint32_t& error) {
  static std::mutex& mutex = *new std::mutex;
  static std::shared_ptr<Database>& cached = *new std::shared_ptr<Database>;
  static pid_t owner = 0;
  const std::string path = registry_path();
  std::lock_guard guard(mutex);
  error = kErrorSuccess;
  if (cached && owner == ::getpid() && cached->path() == path) return cached;
  auto db = Database::open(path, error);
  if (db) {
    cached = db;
    owner = ::getpid();
  }
  return db;
}

}  // namespace

struct KeyAccess {
  static Key make(std::shared_ptr<Database> db, int64_t id, uint32_t access) {
    Key k;
    k.db_ = std::move(db);
    k.id_ = id;
    k.access_ = access;
    return k;
  }
  static std::shared_ptr<Database> db(const Key& k, uint32_t& error) {
    error = kErrorSuccess;
    if (!k) {
      error = kErrorInvalidHandle;
      return nullptr;
    }
    if (k.predefined_) return current_database(error);
    return k.db_;
  }
};

Key local_machine() {
  Key k;
  k.id_ = kLocalMachineId;
  k.access_ = kKeyAllAccess;
  k.predefined_ = true;
  return k;
}

Key classes_root() {
  Key k;
  k.id_ = kClassesRootId;
  k.access_ = kKeyAllAccess;
  k.predefined_ = true;
  return k;
}

std::string registry_path() {
  if (const char* p = std::getenv("OPOS_REGISTRY"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') {
    base = x;
  } else {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
      home = h;
    } else {
      passwd pw{};
      passwd* found = nullptr;
      std::vector<char> buf(16384);
      if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        home = found->pw_dir;
    }
    if (home.empty()) return {};
    base = home + "/.local/share";
  }
  return base + "/opos/registry.db";
}

Opened Key::open(std::string_view subkey, uint32_t access) const {
  Opened r;
  auto db = KeyAccess::db(*this, r.error);
  if (!db) return r;
  std::vector<std::string_view> parts;
  if ((r.error = split_path(subkey, parts))) return r;
  int64_t found = 0;
  r.error = db->transact(false, [&]() -> uint32_t {
    if (!db->key_exists(id_)) return kErrorKeyDeleted;
    found = db->find_path(id_, parts);
    return found ? kErrorSuccess : kErrorFileNotFound;
  });
  if (r.error == kErrorSuccess) r.key = KeyAccess::make(std::move(db), found, access);
  return r;
}

Opened Key::create(std::string_view subkey, uint32_t access, std::string_view class_name) const {
  Opened r;
  auto db = KeyAccess::db(*this, r.error);
  if (!db) return r;
  std::vector<std::string_view> parts;
  if ((r.error = split_path(subkey, parts))) return r;
  int64_t id = id_;
  r.error = db->transact(true, [&]() -> uint32_t {
    if (!db->key_exists(id_)) return kErrorKeyDeleted;
    id = id_;
    r.created = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const int64_t child = db->find_child(id, parts[i]);
      if (child) {
        id = child;
        continue;
      }
      if (!(access_ & kKeyCreateSubKey)) return kErrorAccessDenied;
      const std::string f = fold(parts[i]);
      const std::string_view cls = i + 1 == parts.size() ? class_name : std::string_view{};
      Database::Query q(*db, "INSERT INTO keys (parent, name, fold, class) VALUES (?1, ?2, ?3, ?4)");
      q.bind(1, id).bind(2, parts[i]).bind(3, f).bind(4, cls).step();
      Database::Query last(*db, "SELECT last_insert_rowid()");
      last.step();
      id = last.integer(0);
      r.created = i + 1 == parts.size();
    }
    return kErrorSuccess;
  });
  if (r.error == kErrorSuccess)
    r.key = KeyAccess::make(std::move(db), id, access);
  else
    r.created = false;
  return r;
}

namespace {

Value read_value(const Key& key, int64_t id, std::string_view name, bool want_data, uint32_t capacity) {
  Value v;
  auto db = KeyAccess::db(key, v.error);
  if (!db) return v;
  if (!(key.access() & kKeyQueryValue)) {
    v.error = kErrorAccessDenied;
    return v;
  }
  if ((v.error = check_value_name(name))) return v;
  v.error = db->transact(false, [&]() -> uint32_t {
    if (!db->key_exists(id)) return kErrorKeyDeleted;
    const std::string f = fold(name);
    Database::Query q(*db, "SELECT type, length(data), data FROM vals WHERE key = ?1 AND fold = ?2");
    if (!q.bind(1, id).bind(2, f).step()) return kErrorFileNotFound;
    v.type = static_cast<uint32_t>(q.integer(0));
    v.size = static_cast<uint32_t>(q.integer(1));
    if (!want_data) return kErrorSuccess;
    if (v.size > capacity) return kErrorMoreData;
    v.data = q.bytes(2);
    return kErrorSuccess;
  });
  if (v.error != kErrorSuccess && v.error != kErrorMoreData) v.type = v.size = 0;
  return v;
}

}  // namespace

Value Key::query_info(std::string_view name) const { return read_value(*this, id_, name, false, 0); }

Value Key::query_value(std::string_view name, uint32_t capacity) const {
  return read_value(*this, id_, name, true, capacity);
}

uint32_t Key::set_value(std::string_view name, uint32_t type, std::string_view data) const {
  uint32_t error;
  auto db = KeyAccess::db(*this, error);
  if (!db) return error;
  if (!(access_ & kKeySetValue)) return kErrorAccessDenied;
  if ((error = check_value_name(name))) return error;
  if (data.size() > 0xFFFFFFFFu) return kErrorInvalidParameter;
  return db->transact(true, [&]() -> uint32_t {
    if (!db->key_exists(id_)) return kErrorKeyDeleted;
    // Replacing a value keeps its place in the enumeration and the case of its name.
    const std::string f = fold(name);
    Database::Query q(*db,
                      "INSERT INTO vals (key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
                      "ON CONFLICT (key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    q.bind(1, id_).bind(2, name).bind(3, f).bind(4, static_cast<int64_t>(type)).bind(5, data).step();
    return kErrorSuccess;
  });
}

uint32_t Key::set_string(std::string_view name, std::string_view text, uint32_t type) const {
  std::string data(text);
  data.push_back('\0');
  return set_value(name, type, data);
}

uint32_t Key::set_dword(std::string_view name, uint32_t value) const {
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
  return set_value(name, kRegDword, std::string_view(bytes, 4));
}

uint32_t Key::delete_value(std::string_view name) const {
  uint32_t error;
  auto db = KeyAccess::db(*this, error);
  if (!db) return error;
  if (!(access_ & kKeySetValue)) return kErrorAccessDenied;
  if ((error = check_value_name(name))) return error;
  return db->transact(true, [&]() -> uint32_t {
    if (!db->key_exists(id_)) return kErrorKeyDeleted;
    const std::string f = fold(name);
    Database::Query(*db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2").bind(1, id_).bind(2, f).step();
    return db->changes() > 0 ? kErrorSuccess : kErrorFileNotFound;
  });
}

SubkeyName Key::enum_key(uint32_t index, uint32_t name_capacity) const {
  SubkeyName r;
  auto db = KeyAccess::db(*this, r.error);
  if (!db) return r;
  if (!(access_ & kKeyEnumerateSubKeys)) {
    r.error = kErrorAccessDenied;
    return r;
  }
  r.error = db->transact(false, [&]() -> uint32_t {
    if (!db->key_exists(id_)) return kErrorKeyDeleted;
    Database::Query q(*db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    if (!q.bind(1, id_).bind(2, static_cast<int64_t>(index)).step()) return kErrorNoMoreItems;
    r.name = q.bytes(0);
    return kErrorSuccess;
  });
  if (r.error == kErrorSuccess && r.name.size() + 1 > static_cast<uint64_t>(name_capacity)) r.error = kErrorMoreData;
  if (r.error != kErrorSuccess) r.name.clear();
  return r;
}

Value Key::enum_value(uint32_t index, uint32_t name_capacity, uint32_t data_capacity) const {
  Value v;
  auto db = KeyAccess::db(*this, v.error);
  if (!db) return v;
  if (!(access_ & kKeyQueryValue)) {
    v.error = kErrorAccessDenied;
    return v;
  }
  v.error = db->transact(false, [&]() -> uint32_t {
    if (!db->key_exists(id_)) return kErrorKeyDeleted;
    Database::Query q(*db,
                      "SELECT name, type, length(data), data FROM vals WHERE key = ?1 "
                      "ORDER BY id LIMIT 1 OFFSET ?2");
    if (!q.bind(1, id_).bind(2, static_cast<int64_t>(index)).step()) return kErrorNoMoreItems;
    v.name = q.bytes(0);
    if (v.name.size() + 1 > static_cast<uint64_t>(name_capacity)) {
      v.name.clear();
      return kErrorMoreData;
    }
    v.type = static_cast<uint32_t>(q.integer(1));
    v.size = static_cast<uint32_t>(q.integer(2));
    if (v.size > data_capacity) return kErrorMoreData;
    v.data = q.bytes(3);
    return kErrorSuccess;
  });
  return v;
}

KeyInfo Key::query_key() const {
  KeyInfo r;
  auto db = KeyAccess::db(*this, r.error);
  if (!db) return r;
  if (!(access_ & kKeyQueryValue)) {
    r.error = kErrorAccessDenied;
    return r;
  }
  r.error = db->transact(false, [&]() -> uint32_t {
    Database::Query k(*db, "SELECT class FROM keys WHERE id = ?1");
    if (!k.bind(1, id_).step()) return kErrorKeyDeleted;
    r.class_name = k.bytes(0);
    Database::Query s(*db, "SELECT count(*) FROM keys WHERE parent = ?1");
    s.bind(1, id_).step();
    r.subkeys = static_cast<uint32_t>(s.integer(0));
    Database::Query v(*db, "SELECT count(*) FROM vals WHERE key = ?1");
    v.bind(1, id_).step();
    r.values = static_cast<uint32_t>(v.integer(0));
    return kErrorSuccess;
  });
  return r;
}

uint32_t Key::delete_key(std::string_view subkey) const {
  uint32_t error;
  auto db = KeyAccess::db(*this, error);
  if (!db) return error;
  std::vector<std::string_view> parts;
  if ((error = split_path(subkey, parts))) return error;
  return db->transact(true, [&]() -> uint32_t {
    if (!db->key_exists(id_)) return kErrorKeyDeleted;
    const int64_t target = db->find_path(id_, parts);
    if (target == 0) return kErrorFileNotFound;
    // The predefined keys cannot go, and a key with subkeys is refused as the system refuses it.
    if (target == kLocalMachineId || target == kClassesRootId || db->has_subkeys(target)) return kErrorAccessDenied;
    db->delete_key_row(target);
    return kErrorSuccess;
  });
}

uint32_t Key::delete_tree(std::string_view subkey) const {
  uint32_t error;
  auto db = KeyAccess::db(*this, error);
  if (!db) return error;
  std::vector<std::string_view> parts;
  if ((error = split_path(subkey, parts))) return error;
  const bool contents_only = parts.empty();
  if (contents_only && !(access_ & kKeySetValue)) return kErrorAccessDenied;
  return db->transact(true, [&]() -> uint32_t {
    if (!db->key_exists(id_)) return kErrorKeyDeleted;
    const int64_t target = db->find_path(id_, parts);
    if (target == 0) return kErrorFileNotFound;
    if (target == kLocalMachineId || target == kClassesRootId) return kErrorAccessDenied;
    for (const int64_t id : db->descendants(target)) db->delete_key_row(id);
    if (contents_only)
      Database::Query(*db, "DELETE FROM vals WHERE key = ?1").bind(1, target).step();
    else
      db->delete_key_row(target);
    return kErrorSuccess;
  });
}

uint32_t Key::flush() const {
  uint32_t error;
  auto db = KeyAccess::db(*this, error);
  if (!db) return error;
  return db->checkpoint();
}

uint32_t Key::close() {
  if (!*this) return kErrorInvalidHandle;
  if (predefined_) return kErrorSuccess;
  db_.reset();
  id_ = 0;
  access_ = 0;
  return kErrorSuccess;
}

}  // namespace platform::registry
