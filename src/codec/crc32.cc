#include "codec/crc32.h"

#include <bit>
#include <cstring>

namespace ruvo {

namespace {

// Tables for slicing by eight: SLICES[k][i] is the checksum change of byte i
// followed by k zero bytes.
struct SliceTables {
  uint32_t t[8][256];
  constexpr SliceTables() : t{} {
    for (int i = 0; i < 256; ++i) t[0][i] = CRC_TABLE[static_cast<size_t>(i)];
    for (int k = 1; k < 8; ++k) {
      for (int i = 0; i < 256; ++i) {
        uint32_t prev = t[k - 1][i];
        t[k][i] = (prev >> 8) ^ t[0][prev & 0xFF];
      }
    }
  }
};
constexpr SliceTables SLICES;

}  // namespace

uint32_t crc32_update(uint32_t accumulator, const uint8_t* data, size_t n) {
  uint32_t c = accumulator;
  while (std::endian::native == std::endian::little && n >= 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, data, 4);
    std::memcpy(&hi, data + 4, 4);
    // On a little-endian host the words hold the bytes in file order.
    lo ^= c;
    c = SLICES.t[7][lo & 0xFF] ^ SLICES.t[6][(lo >> 8) & 0xFF] ^ SLICES.t[5][(lo >> 16) & 0xFF] ^
        SLICES.t[4][lo >> 24] ^ SLICES.t[3][hi & 0xFF] ^ SLICES.t[2][(hi >> 8) & 0xFF] ^
        SLICES.t[1][(hi >> 16) & 0xFF] ^ SLICES.t[0][hi >> 24];
    data += 8;
    n -= 8;
  }
  while (n-- > 0) c = crc32_update(c, *data++);
  return c;
}

uint32_t crc32_update_repeated(uint32_t accumulator, uint8_t b, int64_t n) {
  uint8_t block[64];
  std::memset(block, b, sizeof block);
  while (n >= 64) {
    accumulator = crc32_update(accumulator, block, sizeof block);
    n -= 64;
  }
  return crc32_update(accumulator, block, static_cast<size_t>(n));
}

}  // namespace ruvo
