// A persistent key/value store in one SQLite file; values are the JSON of
// shared values, map order kept. Writing a key replaces its value in one
// transaction, so a reader never sees half a value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/values/value.h"

struct sqlite3;

namespace brannic {

class Store {
 public:
  // Opens the store at `path`, creating the file when missing. A file that
  // exists but is not a store raises OSError naming the file; nothing in it
  // is overwritten. ValueError "embedded null byte" for a path holding a NUL.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void put(const std::string& key, const Value& value);
  std::optional<Value> get(const std::string& key) const;
  std::vector<std::string> keys() const;
  void close();
  bool isOpen() const { return db_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace brannic
