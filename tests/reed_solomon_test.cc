#include "recovery/reed_solomon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "recovery/gf16.h"
#include "recovery/gf16_kernels.h"

namespace ruvo {
// Names the level in the messages of parameterised tests.
void PrintTo(KernelLevel level, std::ostream* out) { *out << level_name(level); }
}  // namespace ruvo

namespace ruvo::recovery {
namespace {

using Shards = std::vector<std::vector<uint8_t>>;

// Sanitized builds run without optimisation and check every access: the
// random patterns are fewer there, so that the suite stays quick.
#ifdef RUVO_SANITIZE
constexpr bool LIGHT = true;
#else
constexpr bool LIGHT = false;
#endif

Shards random_shards(int count, size_t bytes, std::mt19937& rng) {
  Shards shards(static_cast<size_t>(count), std::vector<uint8_t>(bytes));
  for (auto& shard : shards) {
    for (auto& b : shard) b = static_cast<uint8_t>(rng());
  }
  return shards;
}

std::vector<const uint8_t*> pointers(const Shards& shards) {
  std::vector<const uint8_t*> p;
  for (const auto& s : shards) p.push_back(s.data());
  return p;
}
std::vector<uint8_t*> pointers(Shards& shards) {
  std::vector<uint8_t*> p;
  for (auto& s : shards) p.push_back(s.data());
  return p;
}

// Data shards followed by their recovery shards, the numbering of Repair.
Shards encode_all(const ReedSolomon& code, const Shards& data) {
  Shards recovery(static_cast<size_t>(code.recovery_shards()),
                  std::vector<uint8_t>(data[0].size(), 0xEE));
  code.encode(pointers(data), pointers(recovery), data[0].size());
  Shards all = data;
  all.insert(all.end(), recovery.begin(), recovery.end());
  return all;
}

// Rebuilds the data shards from those listed in present and checks them
// against the originals. Returns false after the first failure.
bool rebuilds(const ReedSolomon& code, const Shards& all, const std::vector<int>& present) {
  std::optional<Repair> repair = Repair::plan(code, present);
  if (!repair) {
    ADD_FAILURE() << "no plan";
    return false;
  }
  std::vector<const uint8_t*> inputs;
  for (int shard : repair->inputs()) inputs.push_back(all[static_cast<size_t>(shard)].data());
  Shards outputs(repair->missing().size(), std::vector<uint8_t>(all[0].size(), 0xEE));
  repair->rebuild(inputs, pointers(outputs), all[0].size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i] != all[static_cast<size_t>(repair->missing()[i])]) {
      ADD_FAILURE() << "data shard " << repair->missing()[i] << " differs";
      return false;
    }
  }
  return true;
}

std::string describe(const std::vector<int>& present) {
  std::string s;
  for (int shard : present) s += std::to_string(shard) + " ";
  return s;
}

TEST(ReedSolomon, ShardCountLimits) {
  EXPECT_FALSE(ReedSolomon::make(0, 1));
  EXPECT_FALSE(ReedSolomon::make(1, -1));
  EXPECT_FALSE(ReedSolomon::make(MAX_SHARDS, 1));
  EXPECT_TRUE(ReedSolomon::make(1, 0));
  EXPECT_TRUE(ReedSolomon::make(999, 999));
  EXPECT_TRUE(ReedSolomon::make(MAX_SHARDS - 1, 1));
}

// Fixed bytes pin the field, the coefficients and the byte order: worked out
// apart from this code, with symbols read low byte first.
TEST(ReedSolomon, KnownRecoveryBytes) {
  EXPECT_EQ(ReedSolomon::coefficient(0, 0), 0xF969);  // 1 / FFFFh
  EXPECT_EQ(ReedSolomon::coefficient(3, 5), gf16::inv(0xFFFC ^ 5));
  std::optional<ReedSolomon> code = ReedSolomon::make(3, 2);
  ASSERT_TRUE(code);
  Shards data = {{0x01, 0x00, 0x34, 0x12}, {0xFF, 0xFF, 0x02, 0x00}, {0x00, 0x80, 0x78, 0x56}};
  Shards all = encode_all(*code, data);
  EXPECT_EQ(all[3], (std::vector<uint8_t>{0x64, 0x6B, 0x19, 0x82}));
  EXPECT_EQ(all[4], (std::vector<uint8_t>{0x1C, 0xA3, 0x85, 0x24}));
}

TEST(Repair, PlanRefusesBadOrTooFewShards) {
  std::optional<ReedSolomon> code = ReedSolomon::make(4, 2);
  ASSERT_TRUE(code);
  EXPECT_FALSE(Repair::plan(*code, std::vector<int>{0, 1, 2}));      // one short
  EXPECT_FALSE(Repair::plan(*code, std::vector<int>{0, 1, 4, 4}));   // repeated
  EXPECT_FALSE(Repair::plan(*code, std::vector<int>{0, 1, 2, 6}));   // out of range
  EXPECT_FALSE(Repair::plan(*code, std::vector<int>{0, 1, 2, -1}));  // out of range
  EXPECT_FALSE(Repair::plan(*code, std::vector<int>{4, 5, 0}));      // two data lost, one left
  std::optional<Repair> none_missing = Repair::plan(*code, std::vector<int>{3, 2, 1, 0});
  ASSERT_TRUE(none_missing);
  EXPECT_TRUE(none_missing->missing().empty());
  EXPECT_TRUE(none_missing->inputs().empty());
}

// With more than N shards, the present data shards and the lowest recovery
// shards are read, in that order.
TEST(Repair, PlanReadsPresentDataThenLowestRecovery) {
  std::optional<ReedSolomon> code = ReedSolomon::make(5, 4);
  ASSERT_TRUE(code);
  std::optional<Repair> repair = Repair::plan(*code, std::vector<int>{8, 4, 6, 0, 7, 2});
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->missing(), (std::vector<int>{1, 3}));
  EXPECT_EQ(repair->inputs(), (std::vector<int>{0, 2, 4, 6, 7}));
}

// A code works with the kernels it was made with, and so does every repair
// planned for it: with a multiply-add that adds nothing, the recovery
// shards and the rebuilt shards stay as the code zeroed them.
void add_nothing(uint8_t*, const uint8_t*, size_t, const gf16::Multiplier&) {}

TEST(ReedSolomon, CodeAndRepairWorkWithTheKernelsGiven) {
  const gf16::Kernels nothing{KernelLevel::portable, add_nothing, nullptr};
  std::mt19937 rng(3);
  const Shards data = random_shards(4, 256, rng);
  std::optional<ReedSolomon> code = ReedSolomon::make(4, 2, nothing);
  ASSERT_TRUE(code);
  EXPECT_EQ(&code->kernels(), &nothing);
  Shards all = encode_all(*code, data);
  EXPECT_EQ(all[4], std::vector<uint8_t>(256, 0));
  EXPECT_EQ(all[5], std::vector<uint8_t>(256, 0));

  std::optional<Repair> repair = Repair::plan(*code, std::vector<int>{0, 1, 4, 5});
  ASSERT_TRUE(repair);
  std::vector<const uint8_t*> inputs;
  for (int shard : repair->inputs()) inputs.push_back(all[static_cast<size_t>(shard)].data());
  Shards outputs(2, std::vector<uint8_t>(256, 0xEE));
  repair->rebuild(inputs, pointers(outputs), 256);
  EXPECT_EQ(outputs[0], std::vector<uint8_t>(256, 0));
  EXPECT_EQ(outputs[1], std::vector<uint8_t>(256, 0));
  // Without a table the best this processor runs is taken.
  EXPECT_EQ(&ReedSolomon::make(4, 2)->kernels(), &gf16::kernels());
}

// Runs a test once with the field's kernels of each level this processor
// has; the others are skipped.
class Kernels : public testing::TestWithParam<KernelLevel> {
 protected:
  void SetUp() override {
    if (GetParam() > best_kernel_level()) GTEST_SKIP() << "not on this processor";
  }
  // A code that works with this level's kernels.
  std::optional<ReedSolomon> make(int data_shards, int recovery_shards) const {
    return ReedSolomon::make(data_shards, recovery_shards, gf16::kernels_at(GetParam()));
  }
};

INSTANTIATE_TEST_SUITE_P(All, Kernels,
                         testing::Values(KernelLevel::portable, KernelLevel::ssse3,
                                         KernelLevel::avx2, KernelLevel::avx512),
                         [](const testing::TestParamInfo<KernelLevel>& info) {
                           return std::string(level_name(info.param));
                         });

// The encoder against a sum of products taken symbol by symbol.
TEST_P(Kernels, EncodeIsTheCauchySum) {
  std::mt19937 rng(3);
  for (auto [n, r, bytes] : {std::tuple{1, 1, 2}, {7, 3, 98}, {40, 13, 1234}, {200, 20, 5000}}) {
    std::optional<ReedSolomon> code = make(n, r);
    ASSERT_TRUE(code);
    Shards data = random_shards(n, static_cast<size_t>(bytes), rng);
    Shards all = encode_all(*code, data);
    for (int row = 0; row < r; ++row) {
      for (int s = 0; s < bytes; s += 2) {
        uint16_t sum = 0;
        for (int j = 0; j < n; ++j) {
          const auto& d = data[static_cast<size_t>(j)];
          uint16_t x =
              static_cast<uint16_t>(d[static_cast<size_t>(s)] | d[static_cast<size_t>(s) + 1] << 8);
          sum ^= gf16::mul(ReedSolomon::coefficient(row, j), x);
        }
        const auto& got = all[static_cast<size_t>(n + row)];
        ASSERT_EQ(got[static_cast<size_t>(s)] | got[static_cast<size_t>(s) + 1] << 8, sum)
            << n << "+" << r << " row " << row << " symbol " << s / 2;
      }
    }
  }
}

// Every choice of N shards out of N + R, for every code with N + R <= 12.
TEST_P(Kernels, EverySmallLossPatternRebuilds) {
  std::mt19937 rng(12);
  for (int total = 2; total <= 12; ++total) {
    for (int n = 1; n < total; ++n) {
      std::optional<ReedSolomon> code = make(n, total - n);
      ASSERT_TRUE(code);
      Shards all = encode_all(*code, random_shards(n, 130, rng));
      for (uint32_t mask = 0; mask < (1u << total); ++mask) {
        if (std::popcount(mask) != n) continue;
        std::vector<int> present;
        for (int s = 0; s < total; ++s) {
          if (mask >> s & 1) present.push_back(s);
        }
        ASSERT_TRUE(rebuilds(*code, all, present))
            << n << "+" << total - n << " from " << describe(present);
      }
    }
  }
}

// Random losses for large codes, with shards of several tiles and a partial
// one. 999 + 27 keeps too many factors to prepare them all, so that
// factors are prepared tile by tile.
TEST_P(Kernels, RandomLossPatternsForLargeCodes) {
  struct Case {
    int n;
    int r;
    size_t bytes;
    int patterns;
  };
  const std::vector<Case> cases = {
      {200, 20, 2066, LIGHT ? 3 : 20},
      {999, 5, 10002, LIGHT ? 1 : 5},
      {999, 27, LIGHT ? size_t{34} : size_t{16418}, 1},
      {64, 64, 4002, LIGHT ? 1 : 3},
  };
  std::mt19937 rng(99);
  for (const Case& c : cases) {
    std::optional<ReedSolomon> code = make(c.n, c.r);
    ASSERT_TRUE(code);
    Shards all = encode_all(*code, random_shards(c.n, c.bytes, rng));
    std::vector<int> shards(static_cast<size_t>(c.n + c.r));
    std::iota(shards.begin(), shards.end(), 0);
    for (int p = 0; p < c.patterns; ++p) {
      std::shuffle(shards.begin(), shards.end(), rng);
      std::vector<int> present(shards.begin(), shards.begin() + c.n);
      // The first pattern loses as many data shards as there are recovery
      // shards: the most a repair ever solves.
      if (p == 0) {
        present.clear();
        for (int s = c.r; s < c.n + c.r; ++s) present.push_back(s);
      }
      ASSERT_TRUE(rebuilds(*code, all, present)) << c.n << "+" << c.r << " pattern " << p;
    }
  }
}

// Each symbol position is coded on its own: a shard coded and repaired in
// stripes of any even lengths, with one plan for all of them, gives what
// the whole shard gives.
TEST_P(Kernels, StripesCodeLikeTheWholeShard) {
  std::mt19937 rng(5);
  const int n = 30;
  const int r = 6;
  const size_t bytes = 9000;
  std::optional<ReedSolomon> code = make(n, r);
  ASSERT_TRUE(code);
  Shards data = random_shards(n, bytes, rng);
  Shards whole = encode_all(*code, data);

  Shards recovery(r, std::vector<uint8_t>(bytes));
  // Three data shards and three recovery shards lost.
  std::vector<int> present;
  for (int s = 0; s < n + r; ++s) {
    if (s != 1 && s != 4 && s != 27 && s != 31 && s != 32 && s != 34) present.push_back(s);
  }
  std::optional<Repair> repair = Repair::plan(*code, present);
  ASSERT_TRUE(repair);
  ASSERT_EQ(repair->missing(), (std::vector<int>{1, 4, 27}));
  Shards rebuilt(3, std::vector<uint8_t>(bytes));
  size_t at = 0;
  for (size_t length :
       {size_t{2}, size_t{64}, size_t{1000}, size_t{0}, size_t{4000}, size_t{3934}}) {
    std::vector<const uint8_t*> in;
    std::vector<uint8_t*> out;
    for (const auto& d : data) in.push_back(d.data() + at);
    for (auto& v : recovery) out.push_back(v.data() + at);
    code->encode(in, out, length);

    std::vector<const uint8_t*> repair_in;
    std::vector<uint8_t*> repair_out;
    for (int shard : repair->inputs()) {
      repair_in.push_back(whole[static_cast<size_t>(shard)].data() + at);
    }
    for (auto& v : rebuilt) repair_out.push_back(v.data() + at);
    repair->rebuild(repair_in, repair_out, length);
    at += length;
  }
  ASSERT_EQ(at, bytes);
  for (int i = 0; i < r; ++i) {
    EXPECT_EQ(recovery[static_cast<size_t>(i)], whole[static_cast<size_t>(n + i)]) << i;
  }
  EXPECT_EQ(rebuilt[0], data[1]);
  EXPECT_EQ(rebuilt[1], data[4]);
  EXPECT_EQ(rebuilt[2], data[27]);
}

}  // namespace
}  // namespace ruvo::recovery
