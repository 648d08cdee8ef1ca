/*
 * Checks 16-bit field arithmetic in layers. The exp and log tables come first, then the products,
 * quotients and inverses, then the per-factor tables and bit matrices in Multiplier. Wherever a
 * second opinion is needed, mul_slow supplies the expected product.
 */
#include "recovery/gf16.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "recovery/gf16_kernels.h"

namespace ruvo::gf16 {
namespace {

TEST(Gf16, TablesCoverEveryNonzeroElementOnce) {
  const Tables& t = tables();
  std::vector<bool> seen(65536, false);
  for (int i = 0; i < ORDER; ++i) {
    uint16_t x = t.exp[static_cast<size_t>(i)];
    ASSERT_NE(x, 0) << i;
    ASSERT_FALSE(seen[x]) << "2^" << i << " repeats";
    seen[x] = true;
    EXPECT_EQ(t.log[x], i);
    // The second copy of the cycle lets a sum of two logarithms index exp without being reduced
    // modulo ORDER.
    EXPECT_EQ(t.exp[static_cast<size_t>(i + ORDER)], x);
  }
}

TEST(Gf16, KnownProducts) {
  EXPECT_EQ(mul(0x8000, 2), 0x002D);  // x^16 reduces to x^5 + x^3 + x^2 + 1
  EXPECT_EQ(mul(0x1234, 0x5678), 0x0539);
  EXPECT_EQ(inv(0xFFFF), 0xF969);
  // Zero is no power of 2 and so has no logarithm, which makes it a case of its own.
  EXPECT_EQ(mul(0, 0xFFFF), 0);
  EXPECT_EQ(mul(1, 0xBEEF), 0xBEEF);
}

TEST(Gf16, FieldAxiomsOnRandomElements) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(19);
  for (int trial = 0; trial < 20000; ++trial) {
    uint16_t a = static_cast<uint16_t>(rng());
    uint16_t b = static_cast<uint16_t>(rng());
    uint16_t c = static_cast<uint16_t>(rng());
    ASSERT_EQ(mul(a, b), mul_slow(a, b));
    ASSERT_EQ(mul(a, b), mul(b, a));
    ASSERT_EQ(mul(mul(a, b), c), mul(a, mul(b, c)));
    ASSERT_EQ(mul(a, add(b, c)), add(mul(a, b), mul(a, c)));
    if (b != 0) {
      ASSERT_EQ(mul(div(a, b), b), a);
    }
  }
}

TEST(Gf16, EveryNonzeroElementHasItsInverse) {
  // The counter is wider than an element, since a uint16_t would wrap to 0 and the loop would
  // never end.
  for (uint32_t a = 1; a < 65536; ++a) {
    uint16_t x = static_cast<uint16_t>(a);
    ASSERT_EQ(mul_slow(x, inv(x)), 1) << a;
  }
}

TEST(Gf16Kernels, MultiplierTablesHoldTheNibbleProducts) {
  for (uint16_t factor : {0x0000, 0x0001, 0x0002, 0x8000, 0xF969, 0xFFFF}) {
    Multiplier m = make_multiplier(factor);
    EXPECT_EQ(m.factor, factor);
    for (int k = 0; k < 4; ++k) {
      for (int n = 0; n < 16; ++n) {
        // Entry n of table k is the factor times n shifted to nibble k. Multiplication distributes
        // over XOR, so the product with 0x1234 is the XOR of entries 4, 3, 2 and 1 of tables 0 to
        // 3.
        uint16_t p = mul_slow(factor, static_cast<uint16_t>(n << (4 * k)));
        EXPECT_EQ(m.low[k][n], p & 0xFF) << factor << " " << k << " " << n;
        EXPECT_EQ(m.high[k][n], p >> 8) << factor << " " << k << " " << n;
      }
    }
  }
}

// The bit matrices, applied as the field-arithmetic instruction applies
// them (bit i of a result byte is the parity of the input byte's bits
// that byte 7 - i of the matrix names), give each byte of every product,
// so that their form is checked on any processor.
TEST(Gf16Kernels, MultiplierMatricesGiveTheProductBytes) {
  auto apply = [](uint64_t matrix, unsigned x) {
    unsigned y = 0;
    for (unsigned i = 0; i < 8; ++i) {
      const auto row = static_cast<unsigned>(matrix >> (8 * (7 - i))) & 0xFF;
      y |= static_cast<unsigned>(std::popcount(row & x) & 1) << i;
    }
    return y;
  };
  for (uint16_t factor : {0x0000, 0x0001, 0x0002, 0x8000, 0xF969, 0xFFFF, 0x1234}) {
    const Multiplier m = make_multiplier(factor);
    // Because 7 is odd and below 256, the sampled values still take in every low byte and every
    // high byte.
    for (unsigned x = 0; x < 65536; x += 7) {
      const unsigned lo = x & 0xFF;
      const unsigned hi = x >> 8;
      const uint16_t p = mul_slow(factor, static_cast<uint16_t>(x));
      // Each product byte is the XOR of two contributions, one from each input byte: matrices 0
      // and 1 build the low byte, 2 and 3 the high one.
      ASSERT_EQ(apply(m.affine[0], lo) ^ apply(m.affine[1], hi), p & 0xFFu) << factor << " " << x;
      ASSERT_EQ(apply(m.affine[2], lo) ^ apply(m.affine[3], hi), p >> 8u) << factor << " " << x;
    }
  }
}

}  // namespace
}  // namespace ruvo::gf16
