/*
 * Sends progress text to a replaceable sink, or to stdout flushed after each write when no sink is
 * installed. consoleWrite copies the sink under the mutex and calls it after releasing the lock,
 * so a sink that itself calls setConsoleSink cannot deadlock.
 */
#include "platform/os/console.h"

#include <cstdio>
#include <mutex>
#include <utility>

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

ConsoleSink setConsoleSink(ConsoleSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return std::exchange(sinkSlot(), std::move(sink));
}

}  // namespace brannic
