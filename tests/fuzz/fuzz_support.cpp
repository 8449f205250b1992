#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace brannic::fuzz {

void invariantBroken(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace brannic::fuzz
