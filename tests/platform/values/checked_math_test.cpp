/*
 * Tests the overflow-aware integer helpers. Checked addition and subtraction return no value when
 * the exact result leaves the 64-bit range. Comparisons of sums and products stay exact even where
 * those sums or products would overflow. Hand-picked cases sit at or beside the range ends. Where
 * the compiler has 128-bit integers, a random run checks both comparisons against the wide result,
 * which holds any such sum or product exactly.
 */
#include "platform/values/checked_math.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace brannic {
namespace {

// These are the range ends; most cases below sit on them or one step away.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(CheckedMath, SubtractionAndAdditionRefuseWhatDoesNotFit) {
  EXPECT_EQ(checkedSub(5, 7), std::optional<std::int64_t>(-2));
  EXPECT_EQ(checkedSub(kMin, 1), std::nullopt);
  EXPECT_EQ(checkedSub(kMax, -1), std::nullopt);
  // -1 - kMax is exactly kMin, the last value that fits, so a result is returned.
  EXPECT_EQ(checkedSub(-1, kMax), std::optional<std::int64_t>(kMin));
  // 0 - kMin would be kMax + 1, one past the range.
  EXPECT_EQ(checkedSub(0, kMin), std::nullopt);
  EXPECT_EQ(checkedAdd(kMax, 0), std::optional<std::int64_t>(kMax));
  EXPECT_EQ(checkedAdd(kMax, 1), std::nullopt);
  EXPECT_EQ(checkedAdd(kMin, -1), std::nullopt);
  EXPECT_EQ(checkedAdd(kMin, kMax), std::optional<std::int64_t>(-1));
}

TEST(CheckedMath, SumsBeyondTheRangeCompareExactly) {
  struct Case {
    std::int64_t c, a, b;
    bool less;
  } cases[] = {
      {10, 4, 7, true},        {11, 4, 7, false},      {kMax, kMax, 1, true},  {kMax, kMax, 0, false},
      {kMin, kMin, -1, false}, {kMin, kMin, 0, false}, {kMin + 1, kMin, 2, true}, {0, kMax, kMax, true},
      {0, kMin, kMin, false},  {-5, 3, -8, false},     {-6, 3, -8, true},
  };
  // lessThanSum(c, a, b) answers c < a + b exactly: {kMax, kMax, 1} is true although kMax + 1
  // overflows, and {0, kMin, kMin} is false because the sum is -2^64.
  for (const Case& k : cases) EXPECT_EQ(lessThanSum(k.c, k.a, k.b), k.less) << k.c << " < " << k.a << " + " << k.b;
}

TEST(CheckedMath, ProductsCompareExactly) {
  struct Case {
    std::int64_t a, b, c, d;
    int sign;
  } cases[] = {
      {3, 4, 2, 6, 0},
      {3, 4, 2, 7, -1},
      {-3, 4, 2, -6, 0},
      {0, kMax, 0, kMin, 0},
      {kMax, kMax, kMax, kMax - 1, 1},
      {kMin, kMin, kMax, kMax, 1},
      {kMin, 1, kMin, 1, 0},
      {kMin, -1, kMax, 1, 1},
      {kMax, 2, kMin, -1, 1},
      {-1, 1, 0, 0, -1},
      {4294967296LL, 4294967296LL, 4294967295LL, 4294967297LL, 1},
  };
  // The expected sign is -1, 0 or 1 as a*b is below, equal to or above c*d; the last case compares
  // 2^64 with 2^64 - 1, both beyond the range.
  for (const Case& k : cases)
    EXPECT_EQ(compareProducts(k.a, k.b, k.c, k.d), k.sign) << k.a << "*" << k.b << " vs " << k.c << "*" << k.d;
}

#ifdef __SIZEOF_INT128__
// Against the compiler's own wide integers where there are some.
TEST(CheckedMath, AgreesWithWideIntegersOnRandomValues) {
  std::mt19937_64 rng(7);
  auto pick = [&rng]() -> std::int64_t {
    switch (rng() % 4) {
      case 0: return static_cast<std::int64_t>(rng());
      case 1: return static_cast<std::int64_t>(rng() % 2000) - 1000;
      case 2: return kMax - static_cast<std::int64_t>(rng() % 3);
      default: return kMin + static_cast<std::int64_t>(rng() % 3);
    }
  };
  for (int i = 0; i < 20000; ++i) {
    const std::int64_t a = pick(), b = pick(), c = pick(), d = pick();
    const __int128 p = static_cast<__int128>(a) * b, q = static_cast<__int128>(c) * d;
    ASSERT_EQ(compareProducts(a, b, c, d), p < q ? -1 : (p > q ? 1 : 0)) << a << " " << b << " " << c << " " << d;
    ASSERT_EQ(lessThanSum(c, a, b), static_cast<__int128>(c) < static_cast<__int128>(a) + b);
  }
}
#endif

}  // namespace
}  // namespace brannic
