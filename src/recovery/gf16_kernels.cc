#include "recovery/gf16_kernels.h"

#include <bit>
#include <cstring>

#include "recovery/gf16.h"

#ifdef RUVO_X86_KERNELS
#include <immintrin.h>
#endif
#ifdef RUVO_NEON_KERNELS
#include <arm_neon.h>
#endif

namespace ruvo::gf16 {

namespace {

// The factor's products with every value of a symbol's low byte and of
// its high byte, from its nibble tables: a symbol's product is the sum of
// one entry of each.
struct ByteTables {
  std::array<uint16_t, 256> low;
  std::array<uint16_t, 256> high;
};

void make_byte_tables(const Multiplier& m, ByteTables& t) {
  for (unsigned a = 0; a < 16; ++a) {
    const unsigned low_a = m.low[0][a] | m.high[0][a] << 8;
    const unsigned high_a = m.low[2][a] | m.high[2][a] << 8;
    for (unsigned b = 0; b < 16; ++b) {
      t.low[b << 4 | a] = static_cast<uint16_t>(low_a ^ (m.low[1][b] | m.high[1][b] << 8));
      t.high[b << 4 | a] = static_cast<uint16_t>(high_a ^ (m.low[3][b] | m.high[3][b] << 8));
    }
  }
}

inline uint64_t product(const ByteTables& t, unsigned symbol) {
  return t.low[symbol & 0xFF] ^ t.high[symbol >> 8];
}

// Plain C++: two table lookups a symbol, four symbols of 64 bits at a time
// where the host keeps them low byte first, one at a time elsewhere and for
// the bytes left over.
void mul_add_portable(uint8_t* dst, const uint8_t* src, size_t bytes, const Multiplier& m) {
  if (m.factor == 0) return;
  ByteTables t;
  make_byte_tables(m, t);
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= bytes; i += 8) {
      uint64_t x;
      uint64_t d;
      std::memcpy(&x, src + i, 8);
      std::memcpy(&d, dst + i, 8);
      d ^= product(t, x & 0xFFFF) | product(t, (x >> 16) & 0xFFFF) << 16 |
           product(t, (x >> 32) & 0xFFFF) << 32 | product(t, x >> 48) << 48;
      std::memcpy(dst + i, &d, 8);
    }
  }
  for (; i + 1 < bytes; i += 2) {
    const auto p = static_cast<unsigned>(product(t, src[i] | src[i + 1] << 8));
    dst[i] ^= static_cast<uint8_t>(p);
    dst[i + 1] ^= static_cast<uint8_t>(p >> 8);
  }
}

// Four factors' products with every value of a symbol's low byte and of
// its high byte, the product of factor k in bits 16k to 16k + 15.
struct WideTables {
  std::array<uint64_t, 256> low;
  std::array<uint64_t, 256> high;
};

void make_wide_tables(const Multiplier* const* m, WideTables& t) {
  std::array<std::array<uint64_t, 16>, 4> places{};
  for (unsigned k = 0; k < 4; ++k) {
    for (size_t place = 0; place < 4; ++place) {
      for (size_t n = 0; n < 16; ++n) {
        places[place][n] |= static_cast<uint64_t>(m[k]->low[place][n] | m[k]->high[place][n] << 8)
                            << (16 * k);
      }
    }
  }
  for (unsigned a = 0; a < 16; ++a) {
    for (unsigned b = 0; b < 16; ++b) {
      t.low[b << 4 | a] = places[0][a] ^ places[1][b];
      t.high[b << 4 | a] = places[2][a] ^ places[3][b];
    }
  }
}

inline void xor_into(uint8_t* dst, uint64_t value) {
  uint64_t d;
  std::memcpy(&d, dst, 8);
  d ^= value;
  std::memcpy(dst, &d, 8);
}

// Four outputs from one input: each lookup gives the products of all four
// factors, and four symbols' products are turned from one word a symbol
// into one word an output (a transpose of 16-bit fields) before they are
// added in.
void mul_add4_portable(uint8_t* const* dst, const uint8_t* src, size_t bytes,
                       const Multiplier* const* m) {
  WideTables t;
  make_wide_tables(m, t);
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t ODD = 0x0000FFFF0000FFFFull;
    constexpr uint64_t LOW = 0x00000000FFFFFFFFull;
    for (; i + 8 <= bytes; i += 8) {
      uint64_t x;
      std::memcpy(&x, src + i, 8);
      uint64_t p[4];
      for (int s = 0; s < 4; ++s) {
        p[s] = t.low[(x >> (16 * s)) & 0xFF] ^ t.high[(x >> (16 * s + 8)) & 0xFF];
      }
      const uint64_t q0 = (p[0] & ODD) | (p[1] & ODD) << 16;
      const uint64_t q1 = (p[0] >> 16 & ODD) | (p[1] & ~ODD);
      const uint64_t q2 = (p[2] & ODD) | (p[3] & ODD) << 16;
      const uint64_t q3 = (p[2] >> 16 & ODD) | (p[3] & ~ODD);
      xor_into(dst[0] + i, (q0 & LOW) | q2 << 32);
      xor_into(dst[1] + i, (q1 & LOW) | q3 << 32);
      xor_into(dst[2] + i, q0 >> 32 | (q2 & ~LOW));
      xor_into(dst[3] + i, q1 >> 32 | (q3 & ~LOW));
    }
  }
  for (; i + 1 < bytes; i += 2) {
    const uint64_t p = t.low[src[i]] ^ t.high[src[i + 1]];
    for (int k = 0; k < 4; ++k) {
      dst[k][i] ^= static_cast<uint8_t>(p >> (16 * k));
      dst[k][i + 1] ^= static_cast<uint8_t>(p >> (16 * k + 8));
    }
  }
}

// The nibble tables one symbol at a time, for the few bytes the vector
// loops leave.
inline void mul_add_tail(uint8_t* dst, const uint8_t* src, size_t bytes, const Multiplier& m) {
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    unsigned lo = src[i];
    unsigned hi = src[i + 1];
    dst[i] ^= m.low[0][lo & 15] ^ m.low[1][lo >> 4] ^ m.low[2][hi & 15] ^ m.low[3][hi >> 4];
    dst[i + 1] ^= m.high[0][lo & 15] ^ m.high[1][lo >> 4] ^ m.high[2][hi & 15] ^ m.high[3][hi >> 4];
  }
}

#ifdef RUVO_X86_KERNELS

// Sixteen symbols (32 bytes) with 128-bit shuffles. The symbols' low and
// high bytes are gathered into one register each (a shuffle puts each
// register's low bytes before its high bytes, and the two halves are then
// joined), so that each nibble place is one shuffle per product byte; the
// product bytes are interleaved again on the way out.
struct Tables128 {
  __m128i low[4];
  __m128i high[4];
};

__attribute__((target("ssse3"))) inline Tables128 load_tables128(const Multiplier& m) {
  Tables128 t;
  for (int k = 0; k < 4; ++k) {
    t.low[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.low[k].data()));
    t.high[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.high[k].data()));
  }
  return t;
}

__attribute__((target("ssse3"), always_inline)) inline void mul_add32(uint8_t* dst,
                                                                      const uint8_t* src,
                                                                      const Tables128& t) {
  const __m128i nibble_mask = _mm_set1_epi8(0x0F);
  const __m128i gather = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), gather);
  __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), gather);
  __m128i lo = _mm_unpacklo_epi64(a, b);
  __m128i hi = _mm_unpackhi_epi64(a, b);
  __m128i n0 = _mm_and_si128(lo, nibble_mask);
  __m128i n1 = _mm_and_si128(_mm_srli_epi16(lo, 4), nibble_mask);
  __m128i n2 = _mm_and_si128(hi, nibble_mask);
  __m128i n3 = _mm_and_si128(_mm_srli_epi16(hi, 4), nibble_mask);
  __m128i p_lo =
      _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.low[0], n0), _mm_shuffle_epi8(t.low[1], n1)),
                    _mm_xor_si128(_mm_shuffle_epi8(t.low[2], n2), _mm_shuffle_epi8(t.low[3], n3)));
  __m128i p_hi = _mm_xor_si128(
      _mm_xor_si128(_mm_shuffle_epi8(t.high[0], n0), _mm_shuffle_epi8(t.high[1], n1)),
      _mm_xor_si128(_mm_shuffle_epi8(t.high[2], n2), _mm_shuffle_epi8(t.high[3], n3)));
  __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_xor_si128(d0, _mm_unpacklo_epi8(p_lo, p_hi)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                   _mm_xor_si128(d1, _mm_unpackhi_epi8(p_lo, p_hi)));
}

__attribute__((target("ssse3"))) void mul_add_ssse3(uint8_t* dst, const uint8_t* src, size_t bytes,
                                                    const Multiplier& m) {
  const Tables128 t = load_tables128(m);
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) mul_add32(dst + i, src + i, t);
  mul_add_tail(dst + i, src + i, bytes - i, m);
}

#define RUVO_AVX2 __attribute__((target("avx2")))

// The factor's nibble tables in both halves of 256-bit registers.
struct Tables256 {
  __m256i low[4];
  __m256i high[4];
};

RUVO_AVX2 inline Tables256 load_tables256(const Multiplier& m) {
  Tables256 t;
  for (int k = 0; k < 4; ++k) {
    t.low[k] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(m.low[k].data())));
    t.high[k] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(m.high[k].data())));
  }
  return t;
}

// The four nibbles of the 32 symbols of 64 bytes. Shuffles and unpacks work
// within each 128-bit half, so the gathered bytes come in another order
// than the symbols; interleave() undoes exactly what the gathering did, so
// that every symbol's product lands where the symbol was.
struct Nibbles {
  __m256i n[4];
};

RUVO_AVX2 inline Nibbles nibbles_of(const uint8_t* src) {
  const __m256i nibble_mask = _mm256_set1_epi8(0x0F);
  const __m256i gather = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                          2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  __m256i a =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), gather);
  __m256i b =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32)), gather);
  __m256i lo = _mm256_unpacklo_epi64(a, b);
  __m256i hi = _mm256_unpackhi_epi64(a, b);
  return Nibbles{
      {_mm256_and_si256(lo, nibble_mask), _mm256_and_si256(_mm256_srli_epi16(lo, 4), nibble_mask),
       _mm256_and_si256(hi, nibble_mask), _mm256_and_si256(_mm256_srli_epi16(hi, 4), nibble_mask)}};
}

// The products' low bytes (p_lo) and high bytes (p_hi) in the gathered
// order.
RUVO_AVX2 inline void products(const Tables256& t, const Nibbles& x, __m256i& p_lo, __m256i& p_hi) {
  p_lo = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.low[0], x.n[0]),
                                           _mm256_shuffle_epi8(t.low[1], x.n[1])),
                          _mm256_xor_si256(_mm256_shuffle_epi8(t.low[2], x.n[2]),
                                           _mm256_shuffle_epi8(t.low[3], x.n[3])));
  p_hi = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.high[0], x.n[0]),
                                           _mm256_shuffle_epi8(t.high[1], x.n[1])),
                          _mm256_xor_si256(_mm256_shuffle_epi8(t.high[2], x.n[2]),
                                           _mm256_shuffle_epi8(t.high[3], x.n[3])));
}

// The same with 256-bit registers, 32 symbols (64 bytes) a step.
RUVO_AVX2 void mul_add_avx2(uint8_t* dst, const uint8_t* src, size_t bytes, const Multiplier& m) {
  const Tables256 t = load_tables256(m);
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    __m256i p_lo;
    __m256i p_hi;
    products(t, nibbles_of(src + i), p_lo, p_hi);
    auto* out = reinterpret_cast<__m256i*>(dst + i);
    _mm256_storeu_si256(
        out, _mm256_xor_si256(_mm256_loadu_si256(out), _mm256_unpacklo_epi8(p_lo, p_hi)));
    _mm256_storeu_si256(
        out + 1, _mm256_xor_si256(_mm256_loadu_si256(out + 1), _mm256_unpackhi_epi8(p_lo, p_hi)));
  }
  if (i + 32 <= bytes) {
    mul_add32(dst + i, src + i, load_tables128(m));
    i += 32;
  }
  mul_add_tail(dst + i, src + i, bytes - i, m);
}

// The plane kernels: the same gather and nibble tables as mul_add_avx2,
// with the gather done once per input block and the interleave once per
// output block. A block in planes holds the products' low bytes, then
// their high bytes, in the gathered order.
RUVO_AVX2 void split_avx2(const uint8_t* src, size_t blocks, uint8_t* nibbles) {
  for (size_t b = 0; b < blocks; ++b, src += 64, nibbles += 128) {
    const Nibbles x = nibbles_of(src);
    auto* out = reinterpret_cast<__m256i*>(nibbles);
    for (int k = 0; k < 4; ++k) _mm256_storeu_si256(out + k, x.n[k]);
  }
}

RUVO_AVX2 void mul_add_planes_avx2(uint8_t* planes, const uint8_t* nibbles, size_t blocks,
                                   const Multiplier& m) {
  const Tables256 t = load_tables256(m);
  for (size_t b = 0; b < blocks; ++b, planes += 64, nibbles += 128) {
    const auto* in = reinterpret_cast<const __m256i*>(nibbles);
    Nibbles x;
    for (int k = 0; k < 4; ++k) x.n[k] = _mm256_loadu_si256(in + k);
    __m256i p_lo;
    __m256i p_hi;
    products(t, x, p_lo, p_hi);
    auto* out = reinterpret_cast<__m256i*>(planes);
    _mm256_storeu_si256(out, _mm256_xor_si256(_mm256_loadu_si256(out), p_lo));
    _mm256_storeu_si256(out + 1, _mm256_xor_si256(_mm256_loadu_si256(out + 1), p_hi));
  }
}

RUVO_AVX2 void to_symbols_avx2(uint8_t* planes, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b, planes += 64) {
    auto* p = reinterpret_cast<__m256i*>(planes);
    __m256i lo = _mm256_loadu_si256(p);
    __m256i hi = _mm256_loadu_si256(p + 1);
    _mm256_storeu_si256(p, _mm256_unpacklo_epi8(lo, hi));
    _mm256_storeu_si256(p + 1, _mm256_unpackhi_epi8(lo, hi));
  }
}

constexpr PlaneKernels AVX2_PLANES = {64, 128, split_avx2, mul_add_planes_avx2, to_symbols_avx2};

#define RUVO_GFNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni,avx2")))

// 64 symbols (128 bytes) a step in 512-bit registers, by the bit matrices:
// a byte permute across two registers gathers the symbols' low bytes and
// their high bytes, each product byte is two matrix multiplies (one for
// each byte of the symbol) added, and a permute interleaves the product
// bytes again.
struct Matrices {
  __m512i low_to_low;
  __m512i high_to_low;
  __m512i low_to_high;
  __m512i high_to_high;
};

RUVO_GFNI inline Matrices matrices_of(const Multiplier& m) {
  return Matrices{_mm512_set1_epi64(static_cast<int64_t>(m.affine[0])),
                  _mm512_set1_epi64(static_cast<int64_t>(m.affine[1])),
                  _mm512_set1_epi64(static_cast<int64_t>(m.affine[2])),
                  _mm512_set1_epi64(static_cast<int64_t>(m.affine[3]))};
}

// Byte i of the low bytes is byte 2i of two registers of symbols, of the
// high bytes byte 2i + 1 (GATHER); the interleave takes them back, the
// first 32 of each for the first register (INTERLEAVE) and the next 32
// for the second. Indexes from 64 on pick from the second register.
struct ByteIndexes {
  alignas(64) std::array<uint8_t, 64> low;
  alignas(64) std::array<uint8_t, 64> high;
};

constexpr ByteIndexes make_gather() {
  ByteIndexes x{};
  for (int i = 0; i < 64; ++i) {
    x.low[static_cast<size_t>(i)] = static_cast<uint8_t>(2 * i);
    x.high[static_cast<size_t>(i)] = static_cast<uint8_t>(2 * i + 1);
  }
  return x;
}

constexpr ByteIndexes make_interleave() {
  ByteIndexes x{};
  for (int i = 0; i < 64; ++i) {
    const int from = (i % 2) * 64 + i / 2;
    x.low[static_cast<size_t>(i)] = static_cast<uint8_t>(from);
    x.high[static_cast<size_t>(i)] = static_cast<uint8_t>(from + 32);
  }
  return x;
}

constexpr ByteIndexes GATHER = make_gather();
constexpr ByteIndexes INTERLEAVE = make_interleave();

struct Gathers {
  __m512i low;
  __m512i high;
};

RUVO_GFNI inline Gathers load_indexes(const ByteIndexes& x) {
  return Gathers{_mm512_load_si512(x.low.data()), _mm512_load_si512(x.high.data())};
}

// The products' low bytes and high bytes of 64 symbols given as planes.
RUVO_GFNI inline void products_gfni(const Matrices& t, __m512i low, __m512i high, __m512i& p_lo,
                                    __m512i& p_hi) {
  p_lo = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(low, t.low_to_low, 0),
                          _mm512_gf2p8affine_epi64_epi8(high, t.high_to_low, 0));
  p_hi = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(low, t.low_to_high, 0),
                          _mm512_gf2p8affine_epi64_epi8(high, t.high_to_high, 0));
}

RUVO_GFNI void mul_add_gfni(uint8_t* dst, const uint8_t* src, size_t bytes, const Multiplier& m) {
  const Matrices t = matrices_of(m);
  const Gathers gather = load_indexes(GATHER);
  const Gathers interleave = load_indexes(INTERLEAVE);
  size_t i = 0;
  for (; i + 128 <= bytes; i += 128) {
    const __m512i a = _mm512_loadu_si512(src + i);
    const __m512i b = _mm512_loadu_si512(src + i + 64);
    __m512i p_lo;
    __m512i p_hi;
    products_gfni(t, _mm512_permutex2var_epi8(a, gather.low, b),
                  _mm512_permutex2var_epi8(a, gather.high, b), p_lo, p_hi);
    _mm512_storeu_si512(dst + i,
                        _mm512_xor_si512(_mm512_loadu_si512(dst + i),
                                         _mm512_permutex2var_epi8(p_lo, interleave.low, p_hi)));
    _mm512_storeu_si512(dst + i + 64,
                        _mm512_xor_si512(_mm512_loadu_si512(dst + i + 64),
                                         _mm512_permutex2var_epi8(p_lo, interleave.high, p_hi)));
  }
  mul_add_avx2(dst + i, src + i, bytes - i, m);
}

// The plane kernels: a block's split form and its planes are the same,
// 64 low bytes then 64 high bytes.
RUVO_GFNI void split_gfni(const uint8_t* src, size_t blocks, uint8_t* split) {
  const Gathers gather = load_indexes(GATHER);
  for (size_t b = 0; b < blocks; ++b, src += 128, split += 128) {
    const __m512i x = _mm512_loadu_si512(src);
    const __m512i y = _mm512_loadu_si512(src + 64);
    _mm512_storeu_si512(split, _mm512_permutex2var_epi8(x, gather.low, y));
    _mm512_storeu_si512(split + 64, _mm512_permutex2var_epi8(x, gather.high, y));
  }
}

RUVO_GFNI void mul_add_planes_gfni(uint8_t* planes, const uint8_t* split, size_t blocks,
                                   const Multiplier& m) {
  const Matrices t = matrices_of(m);
  for (size_t b = 0; b < blocks; ++b, planes += 128, split += 128) {
    __m512i p_lo;
    __m512i p_hi;
    products_gfni(t, _mm512_loadu_si512(split), _mm512_loadu_si512(split + 64), p_lo, p_hi);
    _mm512_storeu_si512(planes, _mm512_xor_si512(_mm512_loadu_si512(planes), p_lo));
    _mm512_storeu_si512(planes + 64, _mm512_xor_si512(_mm512_loadu_si512(planes + 64), p_hi));
  }
}

RUVO_GFNI void to_symbols_gfni(uint8_t* planes, size_t blocks) {
  const Gathers interleave = load_indexes(INTERLEAVE);
  for (size_t b = 0; b < blocks; ++b, planes += 128) {
    const __m512i lo = _mm512_loadu_si512(planes);
    const __m512i hi = _mm512_loadu_si512(planes + 64);
    _mm512_storeu_si512(planes, _mm512_permutex2var_epi8(lo, interleave.low, hi));
    _mm512_storeu_si512(planes + 64, _mm512_permutex2var_epi8(lo, interleave.high, hi));
  }
}

// Four inputs into one output: the output's planes stay in registers
// while the four products are added, so that the output is read and
// written once for four inputs.
RUVO_GFNI void mul_add4_planes_gfni(uint8_t* planes, const uint8_t* const* split, size_t blocks,
                                    const Multiplier* const* m) {
  const Matrices t[4] = {matrices_of(*m[0]), matrices_of(*m[1]), matrices_of(*m[2]),
                         matrices_of(*m[3])};
  for (size_t b = 0; b < blocks; ++b, planes += 128) {
    __m512i lo = _mm512_loadu_si512(planes);
    __m512i hi = _mm512_loadu_si512(planes + 64);
    for (int k = 0; k < 4; ++k) {
      const uint8_t* in = split[k] + 128 * b;
      const __m512i x = _mm512_loadu_si512(in);
      const __m512i y = _mm512_loadu_si512(in + 64);
      lo = _mm512_ternarylogic_epi64(lo, _mm512_gf2p8affine_epi64_epi8(x, t[k].low_to_low, 0),
                                     _mm512_gf2p8affine_epi64_epi8(y, t[k].high_to_low, 0), 0x96);
      hi = _mm512_ternarylogic_epi64(hi, _mm512_gf2p8affine_epi64_epi8(x, t[k].low_to_high, 0),
                                     _mm512_gf2p8affine_epi64_epi8(y, t[k].high_to_high, 0), 0x96);
    }
    _mm512_storeu_si512(planes, lo);
    _mm512_storeu_si512(planes + 64, hi);
  }
}

constexpr PlaneKernels GFNI_PLANES = {
    128, 128, split_gfni, mul_add_planes_gfni, to_symbols_gfni, mul_add4_planes_gfni};

#endif

#ifdef RUVO_NEON_KERNELS

// Sixteen symbols (32 bytes) a step with 128-bit table lookups. A
// de-interleaving load puts the symbols' low bytes in one register and
// their high bytes in another, and the interleaving store puts the
// products' bytes back in place, so each nibble place is one lookup per
// product byte.
void mul_add_neon(uint8_t* dst, const uint8_t* src, size_t bytes, const Multiplier& m) {
  uint8x16_t low[4];
  uint8x16_t high[4];
  for (size_t k = 0; k < 4; ++k) {
    low[k] = vld1q_u8(m.low[k].data());
    high[k] = vld1q_u8(m.high[k].data());
  }
  const uint8x16_t nibble_mask = vdupq_n_u8(0x0F);
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const uint8x16x2_t x = vld2q_u8(src + i);
    const uint8x16_t n0 = vandq_u8(x.val[0], nibble_mask);
    const uint8x16_t n1 = vshrq_n_u8(x.val[0], 4);
    const uint8x16_t n2 = vandq_u8(x.val[1], nibble_mask);
    const uint8x16_t n3 = vshrq_n_u8(x.val[1], 4);
    uint8x16x2_t d = vld2q_u8(dst + i);
    d.val[0] =
        veorq_u8(d.val[0], veorq_u8(veorq_u8(vqtbl1q_u8(low[0], n0), vqtbl1q_u8(low[1], n1)),
                                    veorq_u8(vqtbl1q_u8(low[2], n2), vqtbl1q_u8(low[3], n3))));
    d.val[1] =
        veorq_u8(d.val[1], veorq_u8(veorq_u8(vqtbl1q_u8(high[0], n0), vqtbl1q_u8(high[1], n1)),
                                    veorq_u8(vqtbl1q_u8(high[2], n2), vqtbl1q_u8(high[3], n3))));
    vst2q_u8(dst + i, d);
  }
  mul_add_tail(dst + i, src + i, bytes - i, m);
}

#endif

constexpr Kernels PORTABLE = {KernelLevel::portable, mul_add_portable, nullptr, mul_add4_portable};
#ifdef RUVO_X86_KERNELS
constexpr KernelFamily<Kernels> FIELD_KERNELS({
    PORTABLE,
    {KernelLevel::ssse3, mul_add_ssse3, nullptr},
    {KernelLevel::avx2, mul_add_avx2, &AVX2_PLANES},
    {KernelLevel::avx512, mul_add_gfni, &GFNI_PLANES},
});
#elif defined(RUVO_NEON_KERNELS)
constexpr Kernels NEON = {KernelLevel::neon, mul_add_neon, nullptr};
constexpr KernelFamily<Kernels> FIELD_KERNELS({PORTABLE, NEON, NEON, NEON});
#else
constexpr KernelFamily<Kernels> FIELD_KERNELS({PORTABLE, PORTABLE, PORTABLE, PORTABLE});
#endif

}  // namespace

namespace {

// The 8 x 8 matrix of bits with bit 8r + c for row r and column c,
// transposed: three exchanges of blocks across the diagonal.
constexpr uint64_t transposed(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  return x ^ t ^ (t << 28);
}

constexpr uint64_t reversed_bytes(uint64_t x) {
  uint64_t r = 0;
  for (int k = 0; k < 8; ++k, x >>= 8) r = r << 8 | (x & 0xFF);
  return r;
}

}  // namespace

Multiplier make_multiplier(uint16_t factor) {
  Multiplier m{};
  m.factor = factor;
  // factor * x^i for each bit i of a symbol.
  std::array<uint16_t, 16> bits{};
  uint32_t v = factor;
  for (uint16_t& b : bits) {
    b = static_cast<uint16_t>(v);
    v <<= 1;
    if (v & 0x10000) v ^= POLYNOMIAL;
  }
  // The matrix from the symbol's byte `from` to the product's byte `to`:
  // byte j of `columns` is byte `to` of factor * x^(8 from + j), the
  // column of input bit j; transposed, byte i is the row of output bit i,
  // which the instruction takes from byte 7 - i.
  for (size_t from = 0; from < 2; ++from) {
    for (size_t to = 0; to < 2; ++to) {
      uint64_t columns = 0;
      for (size_t j = 0; j < 8; ++j) {
        columns |= uint64_t{static_cast<uint8_t>(bits[8 * from + j] >> (8 * to))} << (8 * j);
      }
      m.affine[2 * to + from] = reversed_bytes(transposed(columns));
    }
  }
  for (size_t k = 0; k < 4; ++k) {
    std::array<uint16_t, 16> products{};
    for (unsigned n = 1; n < 16; ++n) {
      products[n] = products[n & (n - 1)] ^ bits[4 * k + static_cast<size_t>(std::countr_zero(n))];
      m.low[k][n] = static_cast<uint8_t>(products[n]);
      m.high[k][n] = static_cast<uint8_t>(products[n] >> 8);
    }
  }
  return m;
}

const Kernels& kernels() {
  static const Kernels& best = FIELD_KERNELS.best();
  return best;
}

const Kernels& kernels_at(KernelLevel level) { return FIELD_KERNELS.at(level); }

}  // namespace ruvo::gf16
