// A capture of what the system writes to standard output, as lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/service_override.h"

namespace devtest {

// Collects the console lines (without their line feeds) while alive; a
// last piece without a line feed is not a line yet. Writing goes back to
// standard output when it ends.
class ConsoleLines {
 public:
  ConsoleLines();
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;
  const std::vector<std::string>& lines() const { return *lines_; }

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
  ServiceOverride services_;
};

}  // namespace devtest
