#include "codec/group_kernels.h"

#ifdef RUVO_X86_KERNELS

#include <immintrin.h>

#include "codec/encoded_format.h"

namespace ruvo {

__attribute__((target("ssse3"))) int64_t decode_triples_ssse3(const uint8_t* p, int64_t triples,
                                                              uint8_t* out) {
  const __m128i above = _mm_set1_epi8(32);
  const __m128i below =
      _mm_setr_epi8(119, 119, 119, 119, 114, 119, 119, 119, 119, 114, 119, 119, 119, 119, 114, 0);
  // The symbol and remainder characters of each group position, in 16-bit
  // lanes: the first two groups, then the third.
  const __m128i symbols_a = _mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 5, -1, 6, -1, 7, -1, 8, -1);
  const __m128i remainders_a =
      _mm_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 9, -1, 9, -1, 9, -1, 9, -1);
  const __m128i symbols_b =
      _mm_setr_epi8(10, -1, 11, -1, 12, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i remainders_b =
      _mm_setr_epi8(14, -1, 14, -1, 14, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  // (r * 16 * m) >> 16 is r divided by 27, 9, 3 and 1 for every r from 0
  // to 80, and q divided by 3 for every q up to 80.
  const __m128i by_weight = _mm_setr_epi16(152, 456, 1366, 4096, 152, 456, 1366, 4096);
  const __m128i by_three = _mm_set1_epi16(1366);
  const __m128i remainder_base = _mm_set1_epi16(REMAINDER_BASE);
  const __m128i byte_offset = _mm_set1_epi16(3 * QUOTIENT_BASE);
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  auto bytes_of = [&](__m128i symbols, __m128i remainders) {
    __m128i r = _mm_slli_epi16(_mm_sub_epi16(remainders, remainder_base), 4);
    __m128i q = _mm_mulhi_epu16(r, by_weight);
    __m128i q3 = _mm_mulhi_epu16(_mm_slli_epi16(q, 4), by_three);
    __m128i digit = _mm_sub_epi16(q, _mm_add_epi16(q3, _mm_add_epi16(q3, q3)));
    __m128i thrice = _mm_add_epi16(symbols, _mm_add_epi16(symbols, symbols));
    return _mm_and_si128(_mm_add_epi16(_mm_sub_epi16(thrice, byte_offset), digit), low_byte);
  };
  int64_t done = 0;
  for (; done < triples; ++done, p += 15, out += 12) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, above), _mm_cmplt_epi8(v, below));
    if ((_mm_movemask_epi8(ok) & 0x7FFF) != 0x7FFF) break;
    __m128i a = bytes_of(_mm_shuffle_epi8(v, symbols_a), _mm_shuffle_epi8(v, remainders_a));
    __m128i b = bytes_of(_mm_shuffle_epi8(v, symbols_b), _mm_shuffle_epi8(v, remainders_b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
  }
  return done;
}

#define RUVO_AVX2 __attribute__((target("avx2")))

namespace {

RUVO_AVX2 inline __m256i twice(__m128i x) { return _mm256_broadcastsi128_si256(x); }

// The bytes of the symbols in the 16-bit lanes of symbols, with the
// remainders beside them, as in decode_triples_ssse3.
RUVO_AVX2 inline __m256i pair_bytes(__m256i symbols, __m256i remainders) {
  const __m256i by_weight = twice(_mm_setr_epi16(152, 456, 1366, 4096, 152, 456, 1366, 4096));
  const __m256i by_three = _mm256_set1_epi16(1366);
  __m256i r = _mm256_slli_epi16(_mm256_sub_epi16(remainders, _mm256_set1_epi16(REMAINDER_BASE)), 4);
  __m256i q = _mm256_mulhi_epu16(r, by_weight);
  __m256i q3 = _mm256_mulhi_epu16(_mm256_slli_epi16(q, 4), by_three);
  __m256i digit = _mm256_sub_epi16(q, _mm256_add_epi16(q3, _mm256_add_epi16(q3, q3)));
  __m256i thrice = _mm256_add_epi16(symbols, _mm256_add_epi16(symbols, symbols));
  __m256i bytes = _mm256_sub_epi16(thrice, _mm256_set1_epi16(3 * QUOTIENT_BASE));
  return _mm256_and_si256(_mm256_add_epi16(bytes, digit), _mm256_set1_epi16(0xFF));
}

}  // namespace

// The same two triples at a time, one in each half of the 256-bit
// registers, where the processor has them; an odd last triple, or one that
// is not of the usual form, is left to decode_triples_ssse3.
RUVO_AVX2 int64_t decode_triples_avx2(const uint8_t* p, int64_t triples, uint8_t* out) {
  const __m256i above = _mm256_set1_epi8(32);
  const __m256i below = twice(
      _mm_setr_epi8(119, 119, 119, 119, 114, 119, 119, 119, 119, 114, 119, 119, 119, 119, 114, 0));
  const __m256i symbols_a =
      twice(_mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 5, -1, 6, -1, 7, -1, 8, -1));
  const __m256i remainders_a =
      twice(_mm_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 9, -1, 9, -1, 9, -1, 9, -1));
  const __m256i symbols_b =
      twice(_mm_setr_epi8(10, -1, 11, -1, 12, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i remainders_b =
      twice(_mm_setr_epi8(14, -1, 14, -1, 14, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  int64_t done = 0;
  for (; done + 2 <= triples; done += 2, p += 30, out += 24) {
    __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15)), 1);
    __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi8(v, above), _mm256_cmpgt_epi8(below, v));
    if ((static_cast<uint32_t>(_mm256_movemask_epi8(ok)) & 0x7FFF7FFFu) != 0x7FFF7FFFu) break;
    __m256i a = pair_bytes(_mm256_shuffle_epi8(v, symbols_a), _mm256_shuffle_epi8(v, remainders_a));
    __m256i b = pair_bytes(_mm256_shuffle_epi8(v, symbols_b), _mm256_shuffle_epi8(v, remainders_b));
    __m256i bytes = _mm256_packus_epi16(a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
  }
  return done + decode_triples_ssse3(p, triples - done, out);
}

}  // namespace ruvo

#endif
