#include "platform/os/heap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/os/file_bytes.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRANNIC_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRANNIC_OWN_ALLOCATOR 1
#endif

// glibc's counters of the heap (mallinfo2) tell what a block met.
#if defined(__GLIBC__) && !defined(BRANNIC_OWN_ALLOCATOR)
#if __GLIBC_PREREQ(2, 33)
#define BRANNIC_HEAP_COUNTERS 1
#endif
#endif

namespace brannic {
namespace {

#if defined(__GLIBC__) && !defined(BRANNIC_OWN_ALLOCATOR)
// Keeps the compiler from leaving the blocks out.
void* volatile sink = nullptr;

// The process's resident memory in bytes.
std::size_t residentBytes() {
  std::istringstream statm(readFileBytes("/proc/self/statm"));
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
#endif

// Blocks of some MiB freed while a scope lives stay in the process (as the
// next detection's scratch memory); when the last scope ends, nested ones
// included, they go back to the system.
TEST(HeapKeptForReuse, FreedBlocksStayUntilTheLastScopeEnds) {
#if !defined(__GLIBC__) || defined(BRANNIC_OWN_ALLOCATOR)
  GTEST_SKIP() << "glibc's allocator only";
#else
  constexpr std::size_t kBlock = 8u << 20;
  constexpr int kCount = 8;
  std::size_t touched = 0, freed = 0;
  {
    HeapKeptForReuse outer;
    { HeapKeptForReuse inner; }  // the outer one still holds
    std::vector<void*> blocks;
    for (int i = 0; i < kCount; ++i) {
      blocks.push_back(std::malloc(kBlock));
      sink = blocks.back();
      std::memset(blocks.back(), 1, kBlock);
    }
    touched = residentBytes();
    for (void* b : blocks) std::free(b);
    freed = residentBytes();
  }
  const std::size_t after = residentBytes();
  EXPECT_GE(freed + kBlock, touched);  // kept
  EXPECT_LE(after + kCount * kBlock / 2, freed) << "given back";
#endif
}

#if defined(BRANNIC_HEAP_COUNTERS)
// What the allocator does with a 4 MiB block: "mapped" for itself, else
// "kept" when its free leaves the heap as large as it was, "trimmed" when
// the free gives the heap's top back to the system.
std::string fourMiBBlock() {
  constexpr std::size_t kBlock = 4u << 20;
  const struct mallinfo2 before = mallinfo2();
  void* block = std::malloc(kBlock);
  sink = block;
  std::memset(block, 1, kBlock);
  const struct mallinfo2 held = mallinfo2();
  std::free(block);
  const struct mallinfo2 after = mallinfo2();
  if (held.hblks > before.hblks) return "mapped";
  return after.arena < held.arena ? "trimmed" : "kept";
}

const char* const kHeapVariables[] = {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_TOP_PAD_",
                                      "MALLOC_MMAP_MAX_", "GLIBC_TUNABLES"};
#endif

// glibc reads the thresholds from the environment when the process starts
// and has no getter: a process started with them set (each row runs in a
// program started afresh with the row's environment) has them again once
// the last scope ends, whatever the scope set while it lived.
TEST(HeapKeptForReuse, TheProcessesOwnThresholdsComeBackAfterTheLastScope) {
#if !defined(BRANNIC_HEAP_COUNTERS)
  GTEST_SKIP() << "glibc's allocator (2.33 or later) only";
#else
  struct Row {
    const char* environment;  // NAME=VALUE pairs, one blank between them
    const char* seen;         // the 4 MiB block before, during and after the scope
  };
  const Row rows[] = {
      // Nothing set: glibc's defaults come back (its own raising of them
      // stays off, see platform/os/heap.cpp).
      {"", "before=mapped during=kept after=mapped"},
      {"MALLOC_MMAP_THRESHOLD_=8388608", "before=trimmed during=kept after=trimmed"},
      {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=8388608", "before=trimmed during=kept after=trimmed"},
      {"MALLOC_MMAP_THRESHOLD_=8388608 MALLOC_TRIM_THRESHOLD_=67108864", "before=kept during=kept after=kept"},
      // The tunables win over the older names, in any order; numbers as
      // glibc reads them (hexadecimal too).
      {"MALLOC_MMAP_THRESHOLD_=65536 GLIBC_TUNABLES=glibc.malloc.trim_threshold=0x4000000:"
       "glibc.malloc.mmap_threshold=8388608",
       "before=kept during=kept after=kept"},
      // A value this module cannot read is left alone, scope or not.
      {"MALLOC_MMAP_THRESHOLD_=8388608 MALLOC_TRIM_THRESHOLD_=lots", "before=trimmed during=trimmed after=trimmed"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Row& row : rows) {
    for (const char* name : kHeapVariables) unsetenv(name);
    std::istringstream pairs(row.environment);
    for (std::string pair; pairs >> pair;) {
      const std::size_t eq = pair.find('=');
      setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
    }
    EXPECT_EXIT(
        {
          const std::string before = fourMiBBlock();
          std::string during;
          {
            HeapKeptForReuse kept;
            during = fourMiBBlock();
          }
          const std::string after = fourMiBBlock();
          std::fprintf(stderr, "before=%s during=%s after=%s\n", before.c_str(), during.c_str(), after.c_str());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), std::string("^") + row.seen + "\n$")
        << row.environment;
  }
  for (const char* name : kHeapVariables) unsetenv(name);
#endif
}

}  // namespace
}  // namespace brannic
