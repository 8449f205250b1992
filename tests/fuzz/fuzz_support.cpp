#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace brannic::fuzz {

void invariantBroken(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

bool isQuitStatement(const pysource::Statement& st) {
  std::string joined;
  for (const pysource::Token& t : st.tokens) joined += t.text;
  return !st.header && joined == "driver.quit()";
}

bool holdsQuitStatement(const std::string& text) {
  for (const pysource::Statement& st : pysource::readText(text).statements)
    if (isQuitStatement(st)) return true;
  return false;
}

}  // namespace brannic::fuzz
