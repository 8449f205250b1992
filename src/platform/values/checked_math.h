// Exact integer arithmetic on 64-bit values without compiler extensions
// (no 128-bit integers, no overflow builtins), so that every compiler the
// system is built with gives the same answers.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace brannic {

// a - b, or nothing when it does not fit in 64 bits.
inline std::optional<std::int64_t> checkedSub(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (b < 0 ? a > kMax + b : a < kMin + b) return std::nullopt;
  return a - b;
}

// a + b, or nothing when it does not fit in 64 bits.
inline std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (b > 0 ? a > kMax - b : a < kMin - b) return std::nullopt;
  return a + b;
}

// Whether c < a + b, exactly (the sum may lie outside the 64-bit range).
inline bool lessThanSum(std::int64_t c, std::int64_t a, std::int64_t b) {
  if (std::optional<std::int64_t> s = checkedAdd(a, b)) return c < *s;
  return b > 0;  // the sum is above every 64-bit value, or below every one
}

// The sign (-1, 0, 1) of a*b - c*d, exactly.
int compareProducts(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d);

}  // namespace brannic
