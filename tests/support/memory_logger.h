// A named logger for the tests that keeps its records in memory and opens no
// file, so a test can read what the system logs and leaves no log behind.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/logging.h"

namespace devtest {

class MemoryLogger : public brannic::NamedLogger {
 public:
  explicit MemoryLogger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  void setLevel(int) override {}
  void log(int level, const std::string& message) override;
  void attachConsoleAndFile(const std::string&, int, int) override {}

  // The records (level, message) kept so far, which are then forgotten.
  std::vector<std::pair<int, std::string>> take();
  // The messages kept so far, which are then forgotten.
  std::vector<std::string> takeMessages();
  // How many records are kept, and the messages from record `offset` on.
  std::size_t size();
  std::vector<std::string> messagesFrom(std::size_t offset);

 private:
  std::string name_;
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> records_;
};

}  // namespace devtest
