#include "platform/os/console.h"

#include <cstdio>
#include <mutex>

namespace brannic {

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
ConsoleSink& sinkSlot() {
  static ConsoleSink sink;
  return sink;
}
}  // namespace

void consoleWrite(const std::string& text) {
  ConsoleSink sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink = sinkSlot();
  }
  if (sink) {
    sink(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

void consolePrint(const std::string& line) { consoleWrite(line + "\n"); }

void setConsoleSink(ConsoleSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

}  // namespace brannic
