/*
 * Keeps one process-wide stop state: an installed check behind a mutex and a sticky requested
 * flag. checkInterrupt raises Interrupted from the flag first, else asks the check and sets the
 * flag when it answers yes.
 */
#include "platform/os/interrupt.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace brannic {

namespace {

struct InterruptState {
  std::mutex m;
  std::shared_ptr<std::function<bool()>> check;
  std::atomic<bool> requested{false};
};

InterruptState& state() {
  static InterruptState* s = new InterruptState();  // used until the process ends
  return *s;
}

}  // namespace

std::function<bool()> setInterruptCheck(std::function<bool()> check) {
  InterruptState& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  const std::shared_ptr<std::function<bool()>> replaced =
      std::exchange(s.check, check ? std::make_shared<std::function<bool()>>(std::move(check)) : nullptr);
  return replaced ? *replaced : std::function<bool()>();
}

void checkInterrupt() {
  InterruptState& s = state();
  if (s.requested.load()) throw Interrupted();
  std::shared_ptr<std::function<bool()>> check;
  {
    std::lock_guard<std::mutex> lock(s.m);
    // The check is copied out under the lock and called after it is released, so a slow check
    // never blocks setInterruptCheck, and the shared_ptr keeps a replaced check alive while it
    // runs.
    check = s.check;
  }
  if (check && (*check)()) {
    s.requested.store(true);
    throw Interrupted();
  }
}

void requestInterrupt() { state().requested.store(true); }

bool interruptRequested() { return state().requested.load(); }

void clearInterrupt() { state().requested.store(false); }

}  // namespace brannic
