#include "platform/heap.h"

#include <mutex>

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
constexpr int kMappedFrom = 32 << 20;
constexpr int kKeptFree = 512 << 20;
// glibc's defaults.
constexpr int kUsualMappedFrom = 128 << 10;
constexpr int kUsualKeptFree = 128 << 10;
#endif

}  // namespace

HeapKeptForReuse::HeapKeptForReuse() {
  std::lock_guard<std::mutex> lock(heapMutex);
  if (holders++ > 0) return;
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  mallopt(M_TRIM_THRESHOLD, kKeptFree);
#endif
}

HeapKeptForReuse::~HeapKeptForReuse() {
  std::lock_guard<std::mutex> lock(heapMutex);
  if (--holders > 0) return;
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, kUsualKeptFree);
  mallopt(M_MMAP_THRESHOLD, kUsualMappedFrom);
  malloc_trim(0);
#endif
}

}  // namespace brannic
