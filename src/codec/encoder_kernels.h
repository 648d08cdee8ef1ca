// The tables and vector routines that every writer of symbols shares: the
// encoder that runs on the program's thread and the workers of the
// parallel encoder. Internal to the codec.
#pragma once

#include <array>
#include <cstdint>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "codec/encoder.h"

namespace ruvo::kernels {

// v mod 3 for every byte value, the digit that goes into the remainder.
constexpr auto make_digits() {
  std::array<uint8_t, 256> digits{};
  for (int v = 0; v < 256; ++v) digits[static_cast<size_t>(v)] = static_cast<uint8_t>(v % 3);
  return digits;
}
inline constexpr std::array<uint8_t, 256> DIGITS = make_digits();

// Quotient character of every byte value.
constexpr auto make_quotients() {
  std::array<uint8_t, 256> q{};
  for (int v = 0; v < 256; ++v)
    q[static_cast<size_t>(v)] = static_cast<uint8_t>(QUOTIENT_BASE + v / 3);
  return q;
}
inline constexpr std::array<uint8_t, 256> QUOTIENTS = make_quotients();

#ifdef __SSE2__
// Stages one symbol (count 1 to 9) at out and moves the group on. Written
// without branches on the data: the count character is always stored and
// kept only for a count above 1, the remainder character likewise only
// when the symbol fills its group. Stores up to three bytes past out.
[[gnu::always_inline]] inline uint8_t* stage_symbol(uint8_t* out, int& position, int& remainder,
                                                    int value, int count) {
  out[0] = static_cast<uint8_t>(COUNT_BASE + count);
  out += count > 1;
  remainder += DIGITS[static_cast<size_t>(value)] * DIGIT_WEIGHT[position];
  out[0] = QUOTIENTS[static_cast<size_t>(value)];
  out[1] = static_cast<uint8_t>(remainder);
  bool full = position == 3;
  out += 1 + full;
  remainder = full ? REMAINDER_BASE : remainder;
  position = (position + 1) & 3;
  return out;
}

// Bit k is set where q[k] differs from q[k + 1], for k from 0 to 15: the
// places where runs end. Reads q[0] to q[16].
inline uint64_t run_ends16(const uint8_t* q) {
  __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
  return static_cast<uint64_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)) & 0xFFFF);
}
// The same for 64 places; reads q[0] to q[64].
inline uint64_t run_ends64(const uint8_t* q) {
  return run_ends16(q) | run_ends16(q + 16) << 16 | run_ends16(q + 32) << 32 |
         run_ends16(q + 48) << 48;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RUVO_SINGLES_KERNEL 1

// Stages up to `blocks` blocks of sixteen bytes that are runs of one (each
// byte unlike the next, p[16] included), group position 0: each block gives
// four groups of four quotient characters and a remainder character, 20
// characters. Stops at the first block that holds a run; returns the blocks
// staged. Writes up to 12 bytes past the last group.
__attribute__((target("ssse3"))) inline int64_t stage_single_blocks(const uint8_t* p,
                                                                    int64_t blocks, uint8_t* out) {
  const __m128i third = _mm_set1_epi16(static_cast<short>(0xAAAB));  // x * AAABh >> 17 = x / 3
  const __m128i three = _mm_set1_epi16(3);
  const __m128i base = _mm_set1_epi8(QUOTIENT_BASE);
  const __m128i weights = _mm_setr_epi8(27, 9, 3, 1, 27, 9, 3, 1, 27, 9, 3, 1, 27, 9, 3, 1);
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i remainder_base = _mm_set1_epi32(REMAINDER_BASE);
  const __m128i zero = _mm_setzero_si128();
  // Where the quotients and the remainders go in the 20 characters.
  const __m128i q_first = _mm_setr_epi8(0, 1, 2, 3, -1, 4, 5, 6, 7, -1, 8, 9, 10, 11, -1, 12);
  const __m128i r_first =
      _mm_setr_epi8(-1, -1, -1, -1, 0, -1, -1, -1, -1, 4, -1, -1, -1, -1, 8, -1);
  const __m128i q_second =
      _mm_setr_epi8(13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i r_second =
      _mm_setr_epi8(-1, -1, -1, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  int64_t done = 0;
  for (; done < blocks; ++done, p += 16, out += 20) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, next)) != 0) break;
    __m128i lo = _mm_unpacklo_epi8(v, zero);
    __m128i hi = _mm_unpackhi_epi8(v, zero);
    __m128i q_lo = _mm_srli_epi16(_mm_mulhi_epu16(lo, third), 1);
    __m128i q_hi = _mm_srli_epi16(_mm_mulhi_epu16(hi, third), 1);
    __m128i d_lo = _mm_sub_epi16(lo, _mm_mullo_epi16(q_lo, three));
    __m128i d_hi = _mm_sub_epi16(hi, _mm_mullo_epi16(q_hi, three));
    __m128i quotients = _mm_add_epi8(_mm_packus_epi16(q_lo, q_hi), base);
    __m128i digits = _mm_packus_epi16(d_lo, d_hi);
    __m128i sums = _mm_madd_epi16(_mm_maddubs_epi16(digits, weights), ones);
    __m128i remainders = _mm_add_epi32(sums, remainder_base);
    __m128i first =
        _mm_or_si128(_mm_shuffle_epi8(quotients, q_first), _mm_shuffle_epi8(remainders, r_first));
    __m128i second =
        _mm_or_si128(_mm_shuffle_epi8(quotients, q_second), _mm_shuffle_epi8(remainders, r_second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
  }
  return done;
}
#else
inline int64_t stage_single_blocks(const uint8_t*, int64_t, uint8_t*) { return 0; }
#endif

}  // namespace ruvo::kernels
