// Long operations of the core as the host calls them.
#pragma once

#include <pybind11/pybind11.h>

#include "platform/os/interrupt.h"

namespace brannic {
namespace host {

// Runs a long operation of the core (a job, a recording, a repair, a
// replay) with the interpreter lock released, so that other threads of the
// host keep running while it waits on the device; a stop request left from
// an earlier call is forgotten first, so that it cannot end this one.
template <typename F>
auto runReleased(F&& f) {
  clearInterrupt();
  pybind11::gil_scoped_release release;
  return f();
}

}  // namespace host
}  // namespace brannic
