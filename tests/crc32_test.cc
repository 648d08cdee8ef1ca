#include "codec/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ruvo {
namespace {

TEST(Crc32, TableAndKnownValues) {
  EXPECT_EQ(CRC_TABLE[1], 0x77073096u);
  EXPECT_EQ(CRC_TABLE[255], 0x2D02EF8Du);
  // Never inverted: the checksum of "abc" from 0 is CA6598D0h.
  std::string abc = "abc";
  EXPECT_EQ(crc32_update(0, reinterpret_cast<const uint8_t*>(abc.data()), abc.size()), 0xCA6598D0u);
  // Zero bytes leave a zero accumulator at zero.
  std::vector<uint8_t> zeros(100, 0);
  EXPECT_EQ(crc32_update(0, zeros.data(), zeros.size()), 0u);
}

TEST(Crc32, BlockFoldMatchesTheByteFold) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data(1000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 255, 256, 999, 1000}) {
    uint32_t bytewise = 0x12345678;
    for (size_t i = 0; i < n; ++i) bytewise = crc32_update(bytewise, data[i]);
    EXPECT_EQ(crc32_update(0x12345678, data.data(), n), bytewise) << n;
  }
}

// Pieces folded apart from 0 join into the checksum of the whole.
TEST(Crc32, ShiftJoinsPiecesFoldedApart) {
  std::mt19937 rng(8);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  uint32_t whole = crc32_update(0x2468ACE0, data.data(), data.size());
  for (size_t cut : {0, 1, 8, 999, 4096, 4999, 5000}) {
    uint32_t first = crc32_update(0x2468ACE0, data.data(), cut);
    uint32_t second = crc32_update(0, data.data() + cut, data.size() - cut);
    EXPECT_EQ(crc32_shift(first, data.size() - cut) ^ second, whole) << cut;
  }
  // A shift is the fold of that many zero bytes, far beyond 32 bits of bits.
  std::vector<uint8_t> zeros(77, 0);
  EXPECT_EQ(crc32_shift(0x9ABC, 77), crc32_update(0x9ABC, zeros.data(), zeros.size()));
  uint32_t big = crc32_shift(crc32_shift(0x9ABC, uint64_t{1} << 33), uint64_t{1} << 33);
  EXPECT_EQ(crc32_shift(0x9ABC, uint64_t{1} << 34), big);
}

}  // namespace
}  // namespace ruvo
