// How the process's heap gives freed memory back to the system during a job.
#pragma once

namespace brannic {

// While one lives (any number at once, on any threads), freed heap memory
// stays in the process for the next allocation instead of going back to the
// system at once; when the last one ends, the settings the process had come
// back (the thresholds its environment gave glibc, read when the library
// loads, else glibc's defaults; glibc's own raising of them with use stays
// off from then on) and the free memory is given back. A threshold set in
// the environment in a form not understood here is left alone. What it
// changes is the C library's allocator (glibc); elsewhere it does nothing.
class HeapKeptForReuse {
 public:
  HeapKeptForReuse();
  ~HeapKeptForReuse();
  HeapKeptForReuse(const HeapKeptForReuse&) = delete;
  HeapKeptForReuse& operator=(const HeapKeptForReuse&) = delete;
};

}  // namespace brannic
