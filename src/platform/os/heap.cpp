#include "platform/os/heap.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brannic {

namespace {

std::mutex heapMutex;
int holders = 0;

#if defined(__GLIBC__)
// Every keypoint detection of a screenshot allocates and frees a few hundred
// MiB of scratch images of some MiB each. With glibc's usual settings many
// of them are mapped for themselves or trimmed off the heap's top once
// freed, so the next detection faults every page in again: page faults were
// about a fifth of a job's CPU time. Serving blocks up to 32 MiB (the
// allocator's largest mapping threshold) from the heap and keeping up to
// 512 MiB free at its top lets every later detection reuse the pages of the
// first. Measured on one detection thread: a detection's kernel time fell
// from 0.07 s to under 0.01 s (0.30 s to 0.25 s in all), the demo's jobs
// spent a quarter less time in the kernel, and the peak memory stayed the
// detection's own.
constexpr std::size_t kMappedFrom = 32 << 20;
constexpr std::size_t kKeptFree = 512 << 20;
// glibc's defaults.
constexpr std::size_t kUsualMappedFrom = 128 << 10;
constexpr std::size_t kUsualKeptFree = 128 << 10;

// What the process had for one of the two settings the scope changes.
// glibc offers no getter, so it is read where glibc reads it: the
// environment (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_) and
// GLIBC_TUNABLES ("glibc.malloc.mmap_threshold=N:..."), which wins over the
// former as in glibc.
struct HostSetting {
  enum class Kind { Unset, Value, Unreadable };
  Kind kind = Kind::Unset;
  std::size_t value = 0;
};

// An unsigned number as glibc's tunables read it: decimal, hexadecimal
// after "0x" or octal after "0". Anything else (a sign, a trailing word) is
// not read.
std::optional<std::size_t> readSize(const std::string& text) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  std::size_t at = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    at = 1;
  }
  std::size_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= base) return std::nullopt;
    if (value > (static_cast<std::size_t>(-1) - static_cast<std::size_t>(digit)) / static_cast<std::size_t>(base))
      return std::nullopt;
    value = value * static_cast<std::size_t>(base) + static_cast<std::size_t>(digit);
  }
  return value;
}

HostSetting settingOf(const std::string& text) {
  HostSetting s;
  const std::optional<std::size_t> v = readSize(text);
  s.kind = v ? HostSetting::Kind::Value : HostSetting::Kind::Unreadable;
  s.value = v.value_or(0);
  return s;
}

struct HostSettings {
  HostSetting mappedFrom;
  HostSetting keptFree;
};

HostSettings readHostSettings() {
  HostSettings host;
  if (const char* v = std::getenv("MALLOC_MMAP_THRESHOLD_")) host.mappedFrom = settingOf(v);
  if (const char* v = std::getenv("MALLOC_TRIM_THRESHOLD_")) host.keptFree = settingOf(v);
  if (const char* t = std::getenv("GLIBC_TUNABLES")) {
    const std::string tunables = t;
    std::size_t start = 0;
    while (start <= tunables.size()) {
      std::size_t end = tunables.find(':', start);
      if (end == std::string::npos) end = tunables.size();
      const std::string item = tunables.substr(start, end - start);
      const std::size_t eq = item.find('=');
      if (eq != std::string::npos) {
        const std::string name = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        if (name == "glibc.malloc.mmap_threshold") host.mappedFrom = settingOf(value);
        if (name == "glibc.malloc.trim_threshold") host.keptFree = settingOf(value);
      }
      start = end + 1;
    }
  }
  return host;
}

// Read when the library loads, as close as the module gets to the start of
// the process, where glibc read them.
const HostSettings hostSettings = readHostSettings();

// During a scope: the scope's value, unless the host set something this
// file cannot read, which is then left alone.
void keepForReuse(int option, const HostSetting& host, std::size_t ours) {
  if (host.kind == HostSetting::Kind::Unreadable) return;
  mallopt(option, static_cast<int>(ours));
}

// After the last scope: the host's value, or glibc's default where the host
// set none (or one glibc refuses, as it did at start).
void putBack(int option, const HostSetting& host, std::size_t usual) {
  switch (host.kind) {
    case HostSetting::Kind::Unreadable: return;
    case HostSetting::Kind::Value:
      if (host.value <= static_cast<std::size_t>(INT_MAX) && mallopt(option, static_cast<int>(host.value)) == 1)
        return;
      break;
    case HostSetting::Kind::Unset: break;
  }
  mallopt(option, static_cast<int>(usual));
}
#endif

}  // namespace

HeapKeptForReuse::HeapKeptForReuse() {
  std::lock_guard<std::mutex> lock(heapMutex);
  if (holders++ > 0) return;
#if defined(__GLIBC__)
  keepForReuse(M_MMAP_THRESHOLD, hostSettings.mappedFrom, kMappedFrom);
  keepForReuse(M_TRIM_THRESHOLD, hostSettings.keptFree, kKeptFree);
#endif
}

HeapKeptForReuse::~HeapKeptForReuse() {
  std::lock_guard<std::mutex> lock(heapMutex);
  if (--holders > 0) return;
#if defined(__GLIBC__)
  // What stays changed: a process whose environment set neither threshold
  // had glibc's own raising of them (a freed mapped block of up to 32 MiB
  // raises the mapping threshold to its size and the trim threshold to twice
  // that). The first mallopt of the scope turned that off for the rest of
  // the process, and glibc has no call that turns it on again: the defaults
  // put back here then stay as they are (blocks over 128 KiB are mapped for
  // themselves, more than 128 KiB free at the heap's top is given back).
  // A host that set either threshold in its environment had the raising off
  // from the start, and gets its values back. Values a host set through
  // mallopt itself are not known here and become the defaults.
  putBack(M_TRIM_THRESHOLD, hostSettings.keptFree, kUsualKeptFree);
  putBack(M_MMAP_THRESHOLD, hostSettings.mappedFrom, kUsualMappedFrom);
  malloc_trim(0);
#endif
}

}  // namespace brannic
