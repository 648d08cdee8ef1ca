#include "recovery/gf16.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(t.exp[static_cast<size_t>(i + ORDER)], x);
  }
}

TEST(Gf16, KnownProducts) {
  EXPECT_EQ(mul(0x8000, 2), 0x002D);  // x^16 reduces to x^5 + x^3 + x^2 + 1
  EXPECT_EQ(mul(0x1234, 0x5678), 0x0539);
  EXPECT_EQ(inv(0xFFFF), 0xF969);
  EXPECT_EQ(mul(0, 0xFFFF), 0);
  EXPECT_EQ(mul(1, 0xBEEF), 0xBEEF);
}

TEST(Gf16, FieldAxiomsOnRandomElements) {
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
        uint16_t p = mul_slow(factor, static_cast<uint16_t>(n << (4 * k)));
        EXPECT_EQ(m.low[k][n], p & 0xFF) << factor << " " << k << " " << n;
        EXPECT_EQ(m.high[k][n], p >> 8) << factor << " " << k << " " << n;
      }
    }
  }
}

// The automatic choice is the last supported kernel of the table, which
// lists them slowest first, and a test can force every supported one.
TEST(Gf16Kernels, ChoiceAndForcing) {
  reset_kernel();
  Kernel best = Kernel::portable;
  for (int k = 0; k < KERNEL_COUNT; ++k) {
    if (kernel_supported(static_cast<Kernel>(k))) best = static_cast<Kernel>(k);
  }
  EXPECT_EQ(active_kernel(), best) << kernel_name(active_kernel());
  EXPECT_TRUE(kernel_supported(Kernel::portable));
  for (int k = 0; k < KERNEL_COUNT; ++k) {
    Kernel kernel = static_cast<Kernel>(k);
    EXPECT_EQ(force_kernel(kernel), kernel_supported(kernel)) << kernel_name(kernel);
    if (kernel_supported(kernel)) {
      EXPECT_EQ(active_kernel(), kernel);
    }
  }
  reset_kernel();
  EXPECT_EQ(active_kernel(), best);
}

// Every kernel this processor runs gives the portable loop's bytes, at
// lengths around every vector width, from unaligned addresses, and writes
// nothing outside the region. The portable loop itself is checked symbol by
// symbol against multiplication without tables.
TEST(Gf16Kernels, EveryKernelMatchesThePortableLoop) {
  std::mt19937 rng(7);
  const size_t guard = 64;
  for (size_t bytes : {0, 2, 30, 32, 34, 64, 66, 96, 126, 1000, 65536}) {
    for (uint16_t factor : {0x0000, 0x0001, 0x0002, 0x8000, 0xFFFF, 0x1234}) {
      std::vector<uint8_t> src(bytes + 2 * guard + 1);
      std::vector<uint8_t> dst(bytes + 2 * guard + 1);
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      for (auto& b : dst) b = static_cast<uint8_t>(rng());
      // Some zero symbols, which have no logarithm.
      for (size_t i = 0; i + 1 < bytes; i += 14) src[guard + 1 + i] = src[guard + 2 + i] = 0;
      const Multiplier m = make_multiplier(factor);

      std::vector<uint8_t> expected = dst;
      ASSERT_TRUE(force_kernel(Kernel::portable));
      mul_add(expected.data() + guard, src.data() + guard + 1, bytes, m);
      for (size_t i = 0; i < bytes; i += 2) {
        uint16_t x = static_cast<uint16_t>(src[guard + 1 + i] | src[guard + 2 + i] << 8);
        uint16_t d = static_cast<uint16_t>(dst[guard + i] | dst[guard + i + 1] << 8);
        uint16_t want = d ^ mul_slow(factor, x);
        ASSERT_EQ(expected[guard + i], want & 0xFF) << bytes << " " << factor << " " << i;
        ASSERT_EQ(expected[guard + i + 1], want >> 8) << bytes << " " << factor << " " << i;
      }

      for (int k = 0; k < KERNEL_COUNT; ++k) {
        Kernel kernel = static_cast<Kernel>(k);
        if (!force_kernel(kernel)) continue;
        std::vector<uint8_t> got = dst;
        uint64_t runs_before = kernel_runs(kernel);
        mul_add(got.data() + guard, src.data() + guard + 1, bytes, m);
        EXPECT_EQ(kernel_runs(kernel), runs_before + 1) << kernel_name(kernel);
        EXPECT_EQ(got, expected) << kernel_name(kernel) << " " << bytes << " bytes, factor "
                                 << factor;
      }
    }
  }
  reset_kernel();
}

}  // namespace
}  // namespace ruvo::gf16
