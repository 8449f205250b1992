// A test's work in a process of its own: forked, so that the limits, the
// user and the environment the work changes are that process's alone.
#pragma once

#include <functional>
#include <string>

namespace devtest {

// What `run` gives in a forked process: its text, or "error: <what>" when
// it raises; "no pipe" when the answer's pipe cannot be made.
std::string inAProcessOfItsOwn(const std::function<std::string()>& run);

}  // namespace devtest
