#include "codec/group_kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#ifdef RUVO_X86_KERNELS
#include <immintrin.h>
#endif

#include "codec/encoded_format.h"

namespace ruvo {

namespace {

constexpr uint8_t CR = '\r';
constexpr uint8_t LF = '\n';

inline bool is_line_end(uint8_t c) { return c == CR || c == LF; }

inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

// Whether a character next to a line end leaves its line to the careful
// reading: a blank, which is no data there; one compare also takes in the
// control characters, which are data but seldom stand there.
inline bool near_blank(uint8_t c) { return c <= ' '; }

// Whether the line that begins at p, n characters before the end of the
// range, must be left to the careful reading: it begins with the marker of
// a header or the word of a trailer and a blank, or the range ends before
// that can be told. Every other line is data whatever follows.
inline bool may_begin_field_line(const uint8_t* p, int64_t n) {
  auto begins_with = [p, n](std::string_view word) {
    auto length = static_cast<int64_t>(word.size());
    return n <= length || (std::memcmp(p, word.data(), word.size()) == 0 && is_blank(p[length]));
  };
  return (*p == START_MARKER[0] && begins_with(START_MARKER)) ||
         (*p == END_MARKER[0] && begins_with(END_MARKER));
}

// The joining, with the copy of the characters up to the next line end
// (copy_line: how many it copied, whole words past them allowed while they
// stay inside the range) as the kernel's own.
template <int64_t (*copy_line)(const uint8_t*, int64_t, uint8_t*)>
inline int64_t join_with(const uint8_t* p, int64_t n, bool line_start, uint8_t* out,
                         Stretch* stretches, int* count) {
  int64_t i = 0;
  int64_t o = 0;
  int k = 0;
  for (;;) {
    while (i < n && is_line_end(p[i])) {
      ++i;
      line_start = true;
    }
    if (i == n || (line_start && (near_blank(p[i]) || may_begin_field_line(p + i, n - i)))) {
      break;
    }
    // Written at o, which lags i: whatever the copy writes past the
    // characters stays inside the range's own length.
    const int64_t taken = copy_line(p + i, n - i, out + o);
    if (near_blank(p[i + taken - 1])) [[unlikely]] {
      // Blanks before a line end are no data, and at the end of the range
      // they may stand before one: the window ends before them.
      int64_t kept = taken - 1;
      while (kept > 0 && near_blank(p[i + kept - 1])) --kept;
      if (kept > 0) stretches[k++] = Stretch{static_cast<uint16_t>(o), static_cast<uint16_t>(i)};
      o += kept;
      break;
    }
    line_start = false;
    stretches[k++] = Stretch{static_cast<uint16_t>(o), static_cast<uint16_t>(i)};
    i += taken;
    o += taken;
  }
  *count = k;
  return o;
}

// Eight bytes at a time: a byte of the word equal to CR or LF shows as a
// zero byte after the exclusive or, and the lowest such byte is found
// exactly.
inline int64_t copy_line_words(const uint8_t* p, int64_t n, uint8_t* out) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGH = 0x8080808080808080ull;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    std::memcpy(out + i, &word, 8);
    uint64_t cr = word ^ (ONES * CR);
    uint64_t lf = word ^ (ONES * LF);
    uint64_t ends = ((cr - ONES) & ~cr & HIGH) | ((lf - ONES) & ~lf & HIGH);
    if (ends != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + std::countr_zero(ends) / 8;
      } else {
        break;
      }
    }
  }
  for (; i < n; ++i) {
    if (is_line_end(p[i])) return i;
    out[i] = p[i];
  }
  return n;
}

#ifdef RUVO_X86_KERNELS
// Sixteen bytes at a time.
inline int64_t copy_line_sse2(const uint8_t* p, int64_t n, uint8_t* out) {
  const __m128i cr = _mm_set1_epi8(static_cast<char>(CR));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(LF));
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    auto ends = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
    if (ends != 0) return i + std::countr_zero(ends);
  }
  for (; i < n; ++i) {
    if (is_line_end(p[i])) return i;
    out[i] = p[i];
  }
  return n;
}
#endif

// A data character of a clean line: neither a control character nor a
// space, nor above 126.
inline bool clean_character(uint8_t c) { return static_cast<uint8_t>(c - 33) <= 126 - 33; }

inline bool clean_line_end(const uint8_t* end, LineLayout layout) {
  return layout.end == 1 ? end[0] == LF : end[0] == CR && end[1] == LF;
}

// The vector loops add up the count characters of each byte lane in bytes,
// which hold 255 before they are gathered.
constexpr int64_t LANE_ROUNDS = 255;

}  // namespace

int64_t copy_clean_lines_portable(const uint8_t* p, int64_t lines, LineLayout layout,
                                  uint8_t* out) {
  for (int64_t line = 0; line < lines; ++line, p += layout.stride(), out += layout.width) {
    if (!clean_line_end(p + layout.width, layout)) return line;
    bool clean = true;
    for (int64_t i = 0; i < layout.width; ++i) {
      out[i] = p[i];
      clean &= clean_character(p[i]);
    }
    if (!clean) return line;
  }
  return lines;
}

int64_t count_characters_portable(const uint8_t* p, int64_t n) {
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) count += p[i] > LAST_SYMBOL_CODE ? 1 : 0;
  return count;
}

int64_t join_lines_portable(const uint8_t* p, int64_t n, bool line_start, uint8_t* out,
                            Stretch* stretches, int* count) {
  return join_with<copy_line_words>(p, n, line_start, out, stretches, count);
}

#ifdef RUVO_X86_KERNELS

int64_t join_lines_sse2(const uint8_t* p, int64_t n, bool line_start, uint8_t* out,
                        Stretch* stretches, int* count) {
  return join_with<copy_line_sse2>(p, n, line_start, out, stretches, count);
}

namespace {

inline bool clean_vector(__m128i v) {
  const __m128i ok =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(32)), _mm_cmplt_epi8(v, _mm_set1_epi8(127)));
  return _mm_movemask_epi8(ok) == 0xFFFF;
}

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

// Each line in loads of 16 bytes, the last one ending at the line's end
// over the one before.
int64_t copy_clean_lines_sse2(const uint8_t* p, int64_t lines, LineLayout layout, uint8_t* out) {
  const int64_t w = layout.width;
  if (w < 16) return copy_clean_lines_portable(p, lines, layout, out);
  for (int64_t line = 0; line < lines; ++line, p += layout.stride(), out += w) {
    bool clean = clean_line_end(p + w, layout);
    for (int64_t i = 0; i < w; i += 16) {
      const int64_t at = std::min(i, w - 16);
      const __m128i v = load16(p + at);
      store16(out + at, v);
      clean &= clean_vector(v);
    }
    if (!clean) return line;
  }
  return lines;
}

int64_t count_characters_sse2(const uint8_t* p, int64_t n) {
  const __m128i first_count = _mm_set1_epi8(static_cast<char>(LAST_SYMBOL_CODE + 1));
  int64_t count = 0;
  int64_t i = 0;
  while (i + 16 <= n) {
    __m128i lanes = _mm_setzero_si128();
    for (int64_t round = 0; round < LANE_ROUNDS && i + 16 <= n; ++round, i += 16) {
      const __m128i v = load16(p + i);
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_max_epu8(v, first_count), v));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
  return count + count_characters_portable(p + i, n - i);
}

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

namespace {

RUVO_AVX2 inline bool clean_vector(__m256i v) {
  const __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(32)),
                                      _mm256_cmpgt_epi8(_mm256_set1_epi8(127), v));
  return _mm256_movemask_epi8(ok) == -1;
}

RUVO_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

RUVO_AVX2 inline void store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

}  // namespace

// Each line in loads of 32 bytes, the last one ending at the line's end
// over the one before.
RUVO_AVX2 int64_t copy_clean_lines_avx2(const uint8_t* p, int64_t lines, LineLayout layout,
                                        uint8_t* out) {
  const int64_t w = layout.width;
  if (w < 32) return copy_clean_lines_sse2(p, lines, layout, out);
  for (int64_t line = 0; line < lines; ++line, p += layout.stride(), out += w) {
    bool clean = clean_line_end(p + w, layout);
    for (int64_t i = 0; i < w; i += 32) {
      const int64_t at = std::min(i, w - 32);
      const __m256i v = load32(p + at);
      store32(out + at, v);
      clean &= clean_vector(v);
    }
    if (!clean) return line;
  }
  return lines;
}

RUVO_AVX2 int64_t count_characters_avx2(const uint8_t* p, int64_t n) {
  const __m256i first_count = _mm256_set1_epi8(static_cast<char>(LAST_SYMBOL_CODE + 1));
  int64_t count = 0;
  int64_t i = 0;
  while (i + 32 <= n) {
    __m256i lanes = _mm256_setzero_si256();
    for (int64_t round = 0; round < LANE_ROUNDS && i + 32 <= n; ++round, i += 32) {
      const __m256i v = load32(p + i);
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(_mm256_max_epu8(v, first_count), v));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    count += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
             _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3);
  }
  return count + count_characters_portable(p + i, n - i);
}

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

// The groups kernels take the characters less 33, each in range when no
// more than these: the symbols' and the remainders' of three groups, and
// anything in the sixteenth byte, which is the next step's.
namespace {

constexpr char MOST_SYMBOL = LAST_SYMBOL_CODE - QUOTIENT_BASE;
constexpr char MOST_REMAINDER = 80;  // four digits in base 3
static_assert(QUOTIENT_BASE == REMAINDER_BASE);

inline __m128i most_of_three_groups() {
  constexpr char S = MOST_SYMBOL;
  constexpr char R = MOST_REMAINDER;
  return _mm_setr_epi8(S, S, S, S, R, S, S, S, S, R, S, S, S, S, R, -1);
}

// The places of the symbols and of the remainder of each, in 16-bit lanes
// four to a group: the first two groups, then the third.
inline __m128i symbols_of_two() {
  return _mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 5, -1, 6, -1, 7, -1, 8, -1);
}
inline __m128i remainders_of_two() {
  return _mm_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 9, -1, 9, -1, 9, -1, 9, -1);
}
inline __m128i symbols_of_third() {
  return _mm_setr_epi8(10, -1, 11, -1, 12, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1);
}
inline __m128i remainders_of_third() {
  return _mm_setr_epi8(14, -1, 14, -1, 14, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
}

// The groups before the first character out of range (bit i of bad for
// character i of three groups, the next three from bit 16).
inline int64_t groups_before(unsigned bad) {
  const auto first = static_cast<int64_t>(std::countr_zero(bad));
  return first < 16 ? first / 5 : 3 + (first - 16) / 5;
}

// The bytes of the groups in 16-bit lanes: the remainder divided by 27, 9,
// 3 and 1 (as in decode_triples_ssse3) holds in each lane the digit of
// that lane's weight and those above it, the lane before it those above
// alone, so that a symbol's byte is 3 (symbol - before) + divided.
__attribute__((target("ssse3"))) inline __m128i group_bytes(__m128i symbols, __m128i remainders) {
  const __m128i by_weight = _mm_setr_epi16(152, 456, 1366, 4096, 152, 456, 1366, 4096);
  const __m128i divided = _mm_mulhi_epu16(_mm_slli_epi16(remainders, 4), by_weight);
  const __m128i t = _mm_sub_epi16(symbols, _mm_slli_epi64(divided, 16));
  const __m128i bytes = _mm_add_epi16(_mm_add_epi16(t, _mm_add_epi16(t, t)), divided);
  return _mm_and_si128(bytes, _mm_set1_epi16(0xFF));
}

RUVO_AVX2 inline __m256i group_bytes(__m256i symbols, __m256i remainders) {
  const __m256i by_weight = twice(_mm_setr_epi16(152, 456, 1366, 4096, 152, 456, 1366, 4096));
  const __m256i divided = _mm256_mulhi_epu16(_mm256_slli_epi16(remainders, 4), by_weight);
  const __m256i t = _mm256_sub_epi16(symbols, _mm256_slli_epi64(divided, 16));
  const __m256i bytes = _mm256_add_epi16(_mm256_add_epi16(t, _mm256_add_epi16(t, t)), divided);
  return _mm256_and_si256(bytes, _mm256_set1_epi16(0xFF));
}

}  // namespace

// Every step decodes its three groups and stores their twelve bytes; the
// groups before the first character out of range count.
__attribute__((target("ssse3"))) int64_t decode_groups_ssse3(const uint8_t* p, int64_t groups,
                                                             uint8_t* out) {
  const __m128i base = _mm_set1_epi8(QUOTIENT_BASE);
  const __m128i most = most_of_three_groups();
  for (int64_t done = 0; done < groups; done += 3, p += 15, out += 12) {
    const __m128i v = _mm_sub_epi8(load16(p), base);
    const auto in_range =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, most), most)));
    const __m128i a = group_bytes(_mm_shuffle_epi8(v, symbols_of_two()),
                                  _mm_shuffle_epi8(v, remainders_of_two()));
    const __m128i b = group_bytes(_mm_shuffle_epi8(v, symbols_of_third()),
                                  _mm_shuffle_epi8(v, remainders_of_third()));
    store16(out, _mm_packus_epi16(a, b));
    const unsigned bad = ~in_range & 0x7FFFu;
    if (bad != 0) return std::min(groups, done + groups_before(bad));
  }
  return groups;
}

// Six groups a step, three in each half of the 256-bit registers.
RUVO_AVX2 int64_t decode_groups_avx2(const uint8_t* p, int64_t groups, uint8_t* out) {
  const __m256i base = _mm256_set1_epi8(QUOTIENT_BASE);
  const __m256i most = twice(most_of_three_groups());
  const __m256i symbols_a = twice(symbols_of_two());
  const __m256i remainders_a = twice(remainders_of_two());
  const __m256i symbols_b = twice(symbols_of_third());
  const __m256i remainders_b = twice(remainders_of_third());
  for (int64_t done = 0; done < groups; done += 6, p += 30, out += 24) {
    const __m256i text =
        _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + 15), 1);
    const __m256i v = _mm256_sub_epi8(text, base);
    const auto in_range = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, most), most)));
    const __m256i a =
        group_bytes(_mm256_shuffle_epi8(v, symbols_a), _mm256_shuffle_epi8(v, remainders_a));
    const __m256i b =
        group_bytes(_mm256_shuffle_epi8(v, symbols_b), _mm256_shuffle_epi8(v, remainders_b));
    const __m256i bytes = _mm256_packus_epi16(a, b);
    store16(out, _mm256_castsi256_si128(bytes));
    store16(out + 12, _mm256_extracti128_si256(bytes, 1));
    const uint32_t bad = ~in_range & 0x7FFF7FFFu;
    if (bad != 0) return std::min(groups, done + groups_before(bad));
  }
  return groups;
}

#define RUVO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2")))

namespace {

// The places, for vpermb, of the symbols and of the remainders of groups
// in 16-bit lanes four to a group, the high byte of each lane left zero:
// the first eight groups of a step, then the last four.
struct GroupPlaces {
  alignas(64) uint8_t symbols[2][64];
  alignas(64) uint8_t remainders[2][64];
  // The most each of the sixty characters may be, less 33, as in
  // most_of_three_groups.
  alignas(64) uint8_t limits[64];
};

constexpr GroupPlaces make_group_places() {
  GroupPlaces places{};
  for (int half = 0; half < 2; ++half) {
    for (int lane = 0; lane < 32; ++lane) {
      const int group = std::min(8 * half + lane / 4, 11);
      places.symbols[half][2 * lane] = static_cast<uint8_t>(5 * group + lane % 4);
      places.remainders[half][2 * lane] = static_cast<uint8_t>(5 * group + 4);
    }
  }
  for (int i = 0; i < 64; ++i) {
    places.limits[i] = i >= 60 ? 0xFF : i % 5 == 4 ? MOST_REMAINDER : MOST_SYMBOL;
  }
  return places;
}
constexpr GroupPlaces GROUP_PLACES = make_group_places();

constexpr __mmask64 LOW_BYTES = 0x5555555555555555ull;

RUVO_AVX512 inline __m512i load64(const uint8_t* p) { return _mm512_loadu_si512(p); }

// As group_bytes, in 512-bit registers.
RUVO_AVX512 inline __m256i group_bytes_512(__m512i v, const uint8_t* symbols,
                                           const uint8_t* remainders) {
  // 152, 456, 1366 and 4096 in the four lanes of a group.
  const __m512i by_weight = _mm512_set1_epi64(0x1000055601C80098ll);
  const __m512i s = _mm512_maskz_permutexvar_epi8(LOW_BYTES, load64(symbols), v);
  const __m512i r = _mm512_maskz_permutexvar_epi8(LOW_BYTES, load64(remainders), v);
  const __m512i divided = _mm512_mulhi_epu16(_mm512_slli_epi16(r, 4), by_weight);
  // The masked forms throughout: the plain ones start from an undefined
  // register, which the compiler takes for a read of one uninitialised.
  const __m512i t = _mm512_sub_epi16(s, _mm512_maskz_slli_epi64(0xFF, divided, 16));
  const __m512i bytes = _mm512_add_epi16(_mm512_add_epi16(t, _mm512_add_epi16(t, t)), divided);
  return _mm512_maskz_cvtepi16_epi8(0xFFFFFFFFu, bytes);
}

}  // namespace

// Twelve groups a step: the sixty characters in one register, the bytes of
// the first eight groups from one half of the work and the last four from
// the other; the last groups are left to decode_groups_avx2.
RUVO_AVX512 int64_t decode_groups_avx512(const uint8_t* p, int64_t groups, uint8_t* out) {
  const __m512i base = _mm512_set1_epi8(QUOTIENT_BASE);
  const __m512i limits = load64(GROUP_PLACES.limits);
  int64_t done = 0;
  for (; done + 12 <= groups; done += 12, p += 60, out += 48) {
    const __m512i v = _mm512_sub_epi8(load64(p), base);
    const uint64_t bad = _mm512_cmpgt_epu8_mask(v, limits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        group_bytes_512(v, GROUP_PLACES.symbols[0], GROUP_PLACES.remainders[0]));
    // The last four groups' bytes only where they do not go past the room
    // after those decoded.
    const int64_t good = bad == 0 ? 12 : std::countr_zero(bad) / 5;
    if (good > 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                       _mm256_castsi256_si128(group_bytes_512(v, GROUP_PLACES.symbols[1],
                                                              GROUP_PLACES.remainders[1])));
    }
    if (good < 12) return done + good;
  }
  return done + decode_groups_avx2(p, groups - done, out);
}

#endif

}  // namespace ruvo
