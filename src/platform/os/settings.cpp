#include "platform/os/settings.h"

#include <cmath>
#include <cstdlib>

#include "platform/values/value.h"

namespace brannic {

double secondsSetting(const char* name, double fallback, bool zeroAllowed) {
  const char* env = std::getenv(name);
  if (env == nullptr || *env == '\0') return fallback;
  char* end = nullptr;
  const double v = std::strtod(env, &end);
  if (end == env || *end != '\0' || !std::isfinite(v) || v < 0 || (v == 0 && !zeroAllowed)) return fallback;
  return v;
}

std::string secondsText(double seconds) {
  std::string t = reprFloat(seconds);
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  return t + " s";
}

}  // namespace brannic
