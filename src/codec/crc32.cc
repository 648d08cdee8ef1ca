#include "codec/crc32.h"

#include <bit>
#include <cstring>

#ifdef RUVO_X86_KERNELS
#include <immintrin.h>
#endif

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

namespace {

uint32_t crc32_sliced(uint32_t accumulator, const uint8_t* data, size_t n) {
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

#ifdef RUVO_X86_KERNELS

#define RUVO_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

RUVO_CLMUL_TARGET inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One lane folded forward by the distance k stands for, plus the next data.
RUVO_CLMUL_TARGET inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folding with carry-less multiplication: 128-bit lanes of the data are
// folded forward, each multiplied by the power of x of the distance it is
// moved and added into the lane there, then reduced to 32 bits (Barrett).
// The constants are powers of x modulo the bit-reflected polynomial: for a
// distance of D bits, x^(D+32) for a lane's low half and x^(D-32) for its
// high half; x^64 for the 64-bit step, and the polynomial with its Barrett
// quotient. The accumulator is the raw register, as the program keeps it.

// The last lane, folded on over the whole lanes of the n bytes left (a
// multiple of 16), then reduced to the accumulator.
RUVO_CLMUL_TARGET uint32_t reduce_lane(__m128i x1, const uint8_t* data, size_t n) {
  const __m128i fold_by_one = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i fold_to_64 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low_32_of_64 = _mm_setr_epi32(~0, 0, ~0, 0);
  while (n >= 16) {
    x1 = fold(x1, fold_by_one, load(data));
    data += 16;
    n -= 16;
  }

  // 128 bits to 64.
  __m128i t = _mm_clmulepi64_si128(x1, fold_by_one, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low_32_of_64);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold_to_64, 0x00), t);

  // Barrett reduction to 32 bits.
  t = _mm_and_si128(x1, low_32_of_64);
  t = _mm_clmulepi64_si128(t, barrett, 0x10);
  t = _mm_and_si128(t, low_32_of_64);
  t = _mm_clmulepi64_si128(t, barrett, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Four lanes folded forward over the data 64 bytes at a time, then into
// one; on long blocks eight lanes, 128 bytes at a time, first, since each
// fold waits for the multiply before it. n is a multiple of 16, at least
// 64.
RUVO_CLMUL_TARGET uint32_t crc32_folded(uint32_t accumulator, const uint8_t* data, size_t n) {
  const __m128i fold_by_eight = _mm_set_epi64x(0x014a7fe880, 0x01e88ef372);
  const __m128i fold_by_four = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i fold_by_one = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);

  __m128i x[8];
  for (int k = 0; k < 4; ++k) x[k] = load(data + 16 * k);
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(accumulator)));
  data += 64;
  n -= 64;
  if (n >= 128) {
    for (int k = 4; k < 8; ++k) x[k] = load(data + 16 * (k - 4));
    data += 64;
    n -= 64;
    while (n >= 128) {
      for (int k = 0; k < 8; ++k) x[k] = fold(x[k], fold_by_eight, load(data + 16 * k));
      data += 128;
      n -= 128;
    }
    for (int k = 0; k < 4; ++k) x[k] = fold(x[k], fold_by_four, x[k + 4]);
  }
  while (n >= 64) {
    for (int k = 0; k < 4; ++k) x[k] = fold(x[k], fold_by_four, load(data + 16 * k));
    data += 64;
    n -= 64;
  }
  __m128i lane = fold(x[0], fold_by_one, x[1]);
  lane = fold(lane, fold_by_one, x[2]);
  lane = fold(lane, fold_by_one, x[3]);
  return reduce_lane(lane, data, n);
}

#define RUVO_WIDE_CLMUL_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

RUVO_WIDE_CLMUL_TARGET inline __m512i load_wide(const uint8_t* p) { return _mm512_loadu_si512(p); }

// The pair of constants in every lane. (Built from eight words rather than
// by a broadcast, whose header form some compilers warn about.)
RUVO_WIDE_CLMUL_TARGET inline __m512i in_every_lane(int64_t high, int64_t low) {
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// Lane i of a 512-bit register.
template <int i>
RUVO_WIDE_CLMUL_TARGET inline __m128i lane_of(__m512i lanes) {
  return _mm512_maskz_extracti32x4_epi32(0xF, lanes, i);
}

// Four lanes at once, each 128-bit quarter of a register as fold() does it.
RUVO_WIDE_CLMUL_TARGET inline __m512i fold_wide(__m512i lanes, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, k, 0x00),
                                   _mm512_clmulepi64_epi128(lanes, k, 0x11), next, 0x96);
}

// The same with 512-bit registers: four registers (sixteen lanes) folded
// forward 256 bytes at a time, then into one register, 64 bytes at a time
// over what is left, then its four lanes into one. n is a multiple of 16,
// at least 256.
RUVO_WIDE_CLMUL_TARGET uint32_t crc32_wide_folded(uint32_t accumulator, const uint8_t* data,
                                                  size_t n) {
  const __m512i fold_by_sixteen = in_every_lane(0x01322d1430, 0x011542778a);
  const __m512i fold_by_four = in_every_lane(0x01c6e41596, 0x0154442bd4);
  const __m128i fold_by_one = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);

  __m512i x1 = _mm512_xor_si512(
      load_wide(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(accumulator))));
  __m512i x2 = load_wide(data + 64);
  __m512i x3 = load_wide(data + 128);
  __m512i x4 = load_wide(data + 192);
  data += 256;
  n -= 256;
  while (n >= 256) {
    x1 = fold_wide(x1, fold_by_sixteen, load_wide(data));
    x2 = fold_wide(x2, fold_by_sixteen, load_wide(data + 64));
    x3 = fold_wide(x3, fold_by_sixteen, load_wide(data + 128));
    x4 = fold_wide(x4, fold_by_sixteen, load_wide(data + 192));
    data += 256;
    n -= 256;
  }
  x1 = fold_wide(x1, fold_by_four, x2);
  x1 = fold_wide(x1, fold_by_four, x3);
  x1 = fold_wide(x1, fold_by_four, x4);
  while (n >= 64) {
    x1 = fold_wide(x1, fold_by_four, load_wide(data));
    data += 64;
    n -= 64;
  }
  __m128i lane = fold(lane_of<0>(x1), fold_by_one, lane_of<1>(x1));
  lane = fold(lane, fold_by_one, lane_of<2>(x1));
  lane = fold(lane, fold_by_one, lane_of<3>(x1));
  return reduce_lane(lane, data, n);
}

#endif

}  // namespace

uint32_t crc32_portable(uint32_t accumulator, const uint8_t* data, size_t n) {
  return crc32_sliced(accumulator, data, n);
}

#ifdef RUVO_X86_KERNELS
uint32_t crc32_clmul(uint32_t accumulator, const uint8_t* data, size_t n) {
  // The folding takes whole 16-byte lanes, four of them at least; what is
  // left, and a block too short for it, goes through the tables.
  if (n < 64) return crc32_portable(accumulator, data, n);
  size_t folded = n & ~size_t{15};
  accumulator = crc32_folded(accumulator, data, folded);
  return crc32_sliced(accumulator, data + folded, n - folded);
}

uint32_t crc32_wide_clmul(uint32_t accumulator, const uint8_t* data, size_t n) {
  // Sixteen lanes take 256 bytes at least; a shorter block goes the
  // 128-bit way.
  if (n < 256) return crc32_clmul(accumulator, data, n);
  size_t folded = n & ~size_t{15};
  accumulator = crc32_wide_folded(accumulator, data, folded);
  return crc32_sliced(accumulator, data + folded, n - folded);
}
#endif

namespace {

// Polynomials over GF(2) modulo the checksum's polynomial, bit-reflected as
// the accumulator is: bit 31 stands for x^0, bit 0 for x^31.
constexpr uint32_t multiply_mod_p(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial, for every k a 64-bit bit count needs.
struct PowerTable {
  uint32_t x_to_2k[64];
  constexpr PowerTable() : x_to_2k{} {
    x_to_2k[0] = 1u << 30;  // x^1
    for (int k = 1; k < 64; ++k) x_to_2k[k] = multiply_mod_p(x_to_2k[k - 1], x_to_2k[k - 1]);
  }
};
constexpr PowerTable POWERS;

}  // namespace

uint32_t crc32_shift(uint32_t accumulator, uint64_t n) {
  // Multiplies by x^(8n), one square of x per bit of the bit count 8n. The
  // bits of n above 2^61 would overflow 8n; no stream is that long.
  uint32_t power = 1u << 31;  // x^0
  for (int k = 3; n != 0 && k < 64; ++k, n >>= 1) {
    if ((n & 1) != 0) power = multiply_mod_p(POWERS.x_to_2k[k], power);
  }
  return multiply_mod_p(power, accumulator);
}

}  // namespace ruvo
