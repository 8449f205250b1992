// A persistent key/value store in one SQLite file; values are the JSON of
// shared values, map order kept. Writing a key replaces its value in one
// transaction, so a reader never sees half a value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/values/errors.h"
#include "platform/values/value.h"

struct sqlite3;

namespace brannic {

// A write that the file system refuses (no space left, a file-size limit, a
// folder that cannot be written) raises the OSError of its cause naming the
// file ("[Errno 27] File too large: '.../repaired.db'"), and a file the
// store created itself is then removed: a store holds either every value
// written to it or is not there at all. A store that was there before keeps
// what it held (the failed write is rolled back).
class Store {
 public:
  // Opens the store at `path`, creating the file when missing. A file that
  // exists but is not a store raises OSError naming the file; nothing in it
  // is overwritten. ValueError "embedded null byte" for a path holding a NUL.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Writes `value` under `key`; after an error the store is closed.
  void put(const std::string& key, const Value& value);
  std::optional<Value> get(const std::string& key) const;
  std::vector<std::string> keys() const;
  void close();
  const std::string& path() const { return path_; }

 private:
  // Closes the store after a failed write, removing the file when this
  // store created it, and returns the error for `rc`.
  OSError failed(int rc, const std::string& words);

  std::string path_;
  sqlite3* db_ = nullptr;
  bool created_ = false;
};

}  // namespace brannic
