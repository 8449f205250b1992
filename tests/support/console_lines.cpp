/*
 * Routes console writes into lines_, holding an unfinished piece in pending until its line feed
 * arrives.
 */
#include "support/console_lines.h"

namespace devtest {

ConsoleLines::ConsoleLines() : lines_(std::make_shared<std::vector<std::string>>()) {
  auto lines = lines_;
  auto pending = std::make_shared<std::string>();
  services_.console([lines, pending](const std::string& text) {
    *pending += text;
    std::size_t nl;
    // Text like "a\nb" yields the line "a" and leaves "b" pending.
    while ((nl = pending->find('\n')) != std::string::npos) {
      lines->push_back(pending->substr(0, nl));
      pending->erase(0, nl + 1);
    }
  });
}

}  // namespace devtest
