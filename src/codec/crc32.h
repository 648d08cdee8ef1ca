// The program's one running checksum: the reflected CRC-32 of polynomial
// EDB88320h, started at 0 and never inverted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/kernels.h"

namespace ruvo {

namespace detail {
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
}  // namespace detail

inline constexpr std::array<uint32_t, 256> CRC_TABLE = detail::make_crc_table();

constexpr uint32_t crc32_update(uint32_t accumulator, uint8_t b) {
  return CRC_TABLE[(accumulator ^ b) & 0xFF] ^ (accumulator >> 8);
}

// The same fold over a block, many bytes at a time, by the kernel of the
// table (codec/kernels.h).
inline uint32_t crc32_update(uint32_t accumulator, const uint8_t* data, size_t n) {
  return kernels().crc32(accumulator, data, n);
}

// The forms of the block fold that the table chooses from: eight bytes at
// a time through tables, and by carry-less multiplication of 128-bit and
// of 512-bit registers.
uint32_t crc32_portable(uint32_t accumulator, const uint8_t* data, size_t n);
#ifdef RUVO_X86_KERNELS
uint32_t crc32_clmul(uint32_t accumulator, const uint8_t* data, size_t n);
uint32_t crc32_wide_clmul(uint32_t accumulator, const uint8_t* data, size_t n);
#endif

// The accumulator after n zero bytes. The checksum is linear, so the
// checksum of a stream cut into pieces folded apart, each from 0, is
// crc32_shift(checksum of the first piece, length of the second) ^
// checksum of the second, and so on along the pieces.
uint32_t crc32_shift(uint32_t accumulator, uint64_t n);

}  // namespace ruvo
