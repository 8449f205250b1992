#include "platform/heap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/file_bytes.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRANNIC_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRANNIC_OWN_ALLOCATOR 1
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

}  // namespace
}  // namespace brannic
