/*
 * Keeps every logged (level, message) record in arrival order behind one mutex. take and
 * takeMessages hand the records over and empty the store, while size and then messagesFrom(offset)
 * read what was logged after a mark without clearing anything.
 */
#include "support/memory_logger.h"

namespace devtest {

void MemoryLogger::log(int level, const std::string& message) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.emplace_back(level, message);
}

std::vector<std::pair<int, std::string>> MemoryLogger::take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<int, std::string>> out;
  // Swapping empties records_ in the same locked step that collects them, so no record is returned
  // twice.
  out.swap(records_);
  return out;
}

std::vector<std::string> MemoryLogger::takeMessages() {
  std::vector<std::string> out;
  for (auto& record : take()) out.push_back(std::move(record.second));
  return out;
}

std::size_t MemoryLogger::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.size();
}

std::vector<std::string> MemoryLogger::messagesFrom(std::size_t offset) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (std::size_t i = offset; i < records_.size(); ++i) out.push_back(records_[i].second);
  return out;
}

}  // namespace devtest
