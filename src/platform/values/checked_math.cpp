/*
 * Finds the sign of a*b - c*d exactly, with no 128-bit type or overflow builtin. compareProducts
 * first settles the answer from the signs of the two products alone. Only when both share a
 * nonzero sign does it multiply the magnitudes into 128-bit (high, low) pairs and compare them.
 */
#include "platform/values/checked_math.h"

namespace brannic {

namespace {

// |v| as an unsigned value (the minimum's magnitude fits).
std::uint64_t magnitude(std::int64_t v) {
  // Negating in unsigned arithmetic keeps the minimum in range: for -2^63 it gives 2^63.
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// The 128-bit product of two unsigned 64-bit values, as (high, low).
struct Wide {
  std::uint64_t hi, lo;
};

Wide multiply(std::uint64_t x, std::uint64_t y) {
  // Schoolbook product on 32-bit halves. Each partial product fits in 64 bits, and `middle` adds
  // at most three 32-bit values, so no step overflows; its carry goes into the high word.
  const std::uint64_t x0 = x & 0xffffffffu, x1 = x >> 32, y0 = y & 0xffffffffu, y1 = y >> 32;
  const std::uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return Wide{p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xffffffffu)};
}

int compareMagnitudes(const Wide& a, const Wide& b) {
  if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
  if (a.lo != b.lo) return a.lo < b.lo ? -1 : 1;
  return 0;
}

}  // namespace

int compareProducts(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  const int signAB = (a == 0 || b == 0) ? 0 : ((a < 0) != (b < 0) ? -1 : 1);
  const int signCD = (c == 0 || d == 0) ? 0 : ((c < 0) != (d < 0) ? -1 : 1);
  // For example, a*b < 0 and c*d == 0 gives -1 < 0, so the result is -1.
  if (signAB != signCD) return signAB < signCD ? -1 : 1;
  if (signAB == 0) return 0;
  const int byMagnitude = compareMagnitudes(multiply(magnitude(a), magnitude(b)), multiply(magnitude(c), magnitude(d)));
  // When both products are negative, the larger magnitude is the smaller product, so the
  // comparison is reversed.
  return signAB > 0 ? byMagnitude : -byMagnitude;
}

}  // namespace brannic
