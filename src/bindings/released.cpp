#include "bindings/released.h"

#include <signal.h>
#include <unistd.h>

#include <cxxabi.h>

namespace brannic {
namespace host {

bool hostFinishing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#elif PY_VERSION_HEX >= 0x03070000
  return _Py_IsFinalizing() != 0;
#else
  return _Py_Finalizing != nullptr;
#endif
}

void parkThread() {
  // Every signal is left to the other threads.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) pause();
}

namespace {

// Takes the lock with `take`. The interpreter may begin to finish while the
// thread waits for the lock; it then ends the thread with pthread_exit,
// whose unwinding is caught here, before it reaches a frame of the core,
// and never ended: the thread parks inside the handler.
template <typename F>
void takeOrPark(F&& take) {
  if (hostFinishing()) parkThread();
  try {
    take();
  } catch (abi::__forced_unwind&) {
    parkThread();
  }
}

}  // namespace

LockReleased::LockReleased() : state_(PyEval_SaveThread()) {}

LockReleased::~LockReleased() {
  PyThreadState* state = state_;
  takeOrPark([state] { PyEval_RestoreThread(state); });
}

LockTaken::LockTaken() {
  takeOrPark([this] { gil_.emplace(); });
}

}  // namespace host
}  // namespace brannic
