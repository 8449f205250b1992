/*
 * Keeps values under text keys in one SQLite table, each stored as the compact JSON text of toJson
 * and read back through fromJson. The constructor opens or creates the file and the table; put,
 * get and keys each run one prepared statement and refuse once the connection is closed. A failure
 * caused by the file system goes through failed, which closes the connection and, when this object
 * created the file, deletes it and its journal.
 */
#include "platform/services/store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/values/errors.h"
#include "platform/os/fs.h"
#include "platform/values/value_json.h"

namespace brannic {

namespace {

constexpr const char* kTable = "brannic_store";

// Owns one prepared statement; bind has SQLite copy the text (SQLITE_TRANSIENT), so the string
// need not outlive the call.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw OSError(std::string("store: ") + sqlite3_errmsg(db));
  }
  ~Statement() { finalize(); }
  void finalize() {
    sqlite3_finalize(st_);
    st_ = nullptr;
  }
  sqlite3_stmt* get() { return st_; }
  void bind(int i, const std::string& s) { sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// The number of the system's error behind a result code of the file
// system's kind (0 for any other kind): what the failing call gave, else
// the number the code stands for.
int systemErrorOf(sqlite3* db, int rc) {
  // Extended result codes keep the primary code in their low byte: SQLITE_IOERR_WRITE, 778, masks
  // to SQLITE_IOERR, 10.
  switch (rc & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
      break;
    default:
      return 0;
  }
  int err = db != nullptr ? sqlite3_system_errno(db) : 0;
  // A write refused in a statement is kept by the store's file alone.
  if (err == 0 && db != nullptr) sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &err);
  if (err != 0) return err;
  // With no errno from the system, the nearest number for the code: a full disk is ENOSPC, a
  // refused write EACCES.
  switch (rc & 0xff) {
    case SQLITE_FULL: return ENOSPC;
    case SQLITE_READONLY:
    case SQLITE_PERM: return EACCES;
    case SQLITE_CANTOPEN: return ENOENT;
    default: return EIO;
  }
}

}  // namespace

Store::Store(const std::string& path) : path_(path) {
  refuseEmbeddedNul(path);
  struct stat st;
  // Whether the file was missing before the open; only then may failed delete it.
  created_ = ::stat(path.c_str(), &st) != 0;
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can fail and still give a handle, which must be closed.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open";
    if (systemErrorOf(db_, rc) != 0) throw failed(rc, msg);
    sqlite3_close(db_);
    db_ = nullptr;
    throw OSError("cannot open store '" + path + "': " + msg);
  }
  // Waits up to five seconds for a lock held by another connection before a statement fails as
  // busy.
  sqlite3_busy_timeout(db_, 5000);
  std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
                       " (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)";
  char* err = nullptr;
  rc = sqlite3_exec(db_, create.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    if (systemErrorOf(db_, rc) != 0) throw failed(rc, msg);
    sqlite3_close(db_);
    db_ = nullptr;
    throw OSError("'" + path + "' is not a brannic store: " + msg);
  }
}

OSError Store::failed(int rc, const std::string& words) {
  const int err = systemErrorOf(db_, rc);
  sqlite3_close(db_);
  db_ = nullptr;
  if (created_) {
    ::unlink(path_.c_str());
    ::unlink((path_ + "-journal").c_str());
  }
  if (err != 0) return osError(err, path_);
  return OSError("store '" + path_ + "': " + words);
}

Store::~Store() { close(); }

void Store::close() {
  if (db_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

void Store::put(const std::string& key, const Value& value) {
  if (!db_) throw OSError("store '" + path_ + "' is closed");
  // A text that is not UTF-8 (a path in a folder whose name is not) has no
  // JSON form: its stray bytes are stored as U+FFFD. The system only writes
  // its stores, so this loses nothing it reads.
  std::string text = toJson(value).dump(-1, ' ', false, Json::error_handler_t::replace);
  Statement st(db_, "INSERT INTO brannic_store (key, value) VALUES (?1, ?2) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind(1, key);
  st.bind(2, text);
  const int rc = sqlite3_step(st.get());
  if (rc != SQLITE_DONE) {
    const std::string words = sqlite3_errmsg(db_);
    // Finalised before failed closes the connection, because sqlite3_close answers busy and leaves
    // open a connection that still has a live statement.
    st.finalize();
    throw failed(rc, words);
  }
}

std::optional<Value> Store::get(const std::string& key) const {
  if (!db_) throw OSError("store '" + path_ + "' is closed");
  Statement st(db_, "SELECT value FROM brannic_store WHERE key = ?1");
  st.bind(1, key);
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_ROW) {
    const unsigned char* txt = sqlite3_column_text(st.get(), 0);
    int n = sqlite3_column_bytes(st.get(), 0);
    return fromJson(Json::parse(std::string(reinterpret_cast<const char*>(txt), static_cast<std::size_t>(n))));
  }
  if (rc != SQLITE_DONE) throw OSError("store '" + path_ + "': " + sqlite3_errmsg(db_));
  return std::nullopt;
}

std::vector<std::string> Store::keys() const {
  if (!db_) throw OSError("store '" + path_ + "' is closed");
  // The upsert in put updates a row in place and keeps its rowid, so keys come in the order of
  // their first put.
  Statement st(db_, "SELECT key FROM brannic_store ORDER BY rowid");
  std::vector<std::string> out;
  while (sqlite3_step(st.get()) == SQLITE_ROW)
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
  return out;
}

}  // namespace brannic
