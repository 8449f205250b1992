// Stopping a running job from outside.
//
// The host (the extension module) installs a check that tells whether the
// user asked to stop (Ctrl-C). The core asks it at every wait (the sleeper
// looks between short slices) and before and during every HTTP request, and
// raises `Interrupted` (platform/values/errors.h) when the answer is yes.
// `Interrupted` is no std::exception, so a part of the job that catches
// every error (a guarded trial, a retry) does not catch it. The request is
// also sticky: once seen, every later check raises too until
// `clearInterrupt()`, so even a catch-all that drops it (the clean-up of a
// session) cannot make it lost; the job ends at its next wait or device
// call.
#pragma once

#include <functional>

#include "platform/values/errors.h"

namespace brannic {

// Installs the check (an empty function removes it). It is called on the
// thread that runs the job and must be cheap; it returns true to stop.
// Returns the check it replaces (empty when there was none).
std::function<bool()> setInterruptCheck(std::function<bool()> check);
// Raises Interrupted when a stop was requested or the check asks for one.
void checkInterrupt();
// Records a stop request without asking the check: for a call into the
// host that met the host's own stop (its Ctrl-C handler ran there). The
// caller raises Interrupted itself.
void requestInterrupt();
// Whether a stop was requested (without calling the check).
bool interruptRequested();
// Forgets a request; called when a job starts.
void clearInterrupt();

}  // namespace brannic
