// Long operations of the core as the host calls them, and the interpreter
// lock taken back by the threads that released it.
//
// A thread that takes the lock back while the interpreter is finishing (the
// main thread has ended and a daemon thread still runs a job) is ended by
// the interpreter before CPython 3.14 with pthread_exit, whose unwinding
// through the core's frames aborts the process ("terminate called without
// an active exception"). Such a thread is parked instead, as newer CPython
// does: it waits, holding what it holds, until the process exits.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "platform/os/interrupt.h"

namespace brannic {
namespace host {

// Whether the interpreter is finishing.
bool hostFinishing();

// Never returns: the calling thread waits until the process exits.
[[noreturn]] void parkThread();

// The interpreter lock released from its making to its end, then taken
// back; a thread that finds the interpreter finishing then is parked.
class LockReleased {
 public:
  LockReleased();
  ~LockReleased();
  LockReleased(const LockReleased&) = delete;
  LockReleased& operator=(const LockReleased&) = delete;

 private:
  PyThreadState* state_;
};

// The interpreter lock taken by a thread that does not hold it (the core
// calling the host from a released operation), for its lifetime; a thread
// that finds the interpreter finishing is parked instead.
class LockTaken {
 public:
  LockTaken();
  LockTaken(const LockTaken&) = delete;
  LockTaken& operator=(const LockTaken&) = delete;

 private:
  std::optional<pybind11::gil_scoped_acquire> gil_;
};

// Runs a long operation of the core (a job, a recording, a repair, a
// replay) with the interpreter lock released, so that other threads of the
// host keep running while it waits on the device; a stop request left from
// an earlier call is forgotten first, so that it cannot end this one.
template <typename F>
auto runReleased(F&& f) {
  clearInterrupt();
  const LockReleased released;
  return f();
}

}  // namespace host
}  // namespace brannic
