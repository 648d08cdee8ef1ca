// The tables and vector routines that every writer of symbols shares: the
// encoder that runs on the program's thread and the workers of the
// parallel encoder. Internal to the codec.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "codec/encoded_format.h"
#include "codec/kernels.h"

#ifdef RUVO_X86_KERNELS
#include <immintrin.h>
#endif

namespace ruvo::encoding {

// v mod 3 for every byte value, the digit that goes into the remainder.
constexpr auto make_digits() {
  std::array<uint8_t, 256> digits{};
  for (int v = 0; v < 256; ++v) digits[static_cast<size_t>(v)] = static_cast<uint8_t>(v % 3);
  return digits;
}
inline constexpr std::array<uint8_t, 256> DIGITS = make_digits();

// For each group position and byte value, the byte's quotient character
// in the low byte and its digit times the position's weight above: one load
// gives a symbol both.
constexpr auto make_symbol_parts() {
  std::array<uint16_t, 4 * 256> parts{};
  for (int position = 0; position < 4; ++position) {
    for (int v = 0; v < 256; ++v) {
      parts[static_cast<size_t>(position * 256 + v)] =
          static_cast<uint16_t>((QUOTIENT_BASE + v / 3) | (v % 3 * DIGIT_WEIGHT[position]) << 8);
    }
  }
  return parts;
}
inline constexpr std::array<uint16_t, 4 * 256> SYMBOL_PARTS = make_symbol_parts();

// Stages one symbol (count 1 to 9) at out and moves the group on. Written
// without branches on the data: the count character is always stored and
// kept only for a count above 1, the remainder character likewise only
// when the symbol fills its group. Stores up to three bytes past out.
[[gnu::always_inline]] inline uint8_t* stage_symbol(uint8_t* out, int& position, int& remainder,
                                                    int value, int count) {
  out[0] = static_cast<uint8_t>(COUNT_BASE + count);
  out += count > 1;
  const unsigned parts = SYMBOL_PARTS[static_cast<size_t>(position * 256 + value)];
  remainder += static_cast<int>(parts >> 8);
  out[0] = static_cast<uint8_t>(parts);
  out[1] = static_cast<uint8_t>(remainder);
  bool full = position == 3;
  out += 1 + full;
  remainder = full ? REMAINDER_BASE : remainder;
  position = (position + 1) & 3;
  return out;
}

// The places of a word that end a symbol within a run (its ninth byte,
// where the run goes on), and those with eighteen bytes of their run
// before them (a run of more than two symbols), from the places that
// go on with the byte before them in the word and in the word before, and
// the places that end a run.
struct Splits {
  uint64_t nines;
  uint64_t longer;
};
[[gnu::always_inline]] inline Splits find_splits(uint64_t inside, uint64_t inside_before,
                                                 uint64_t ends) {
  // Bit 64 + k stands for place k of the word, bit 63 - k for place -1 - k.
  using Places = unsigned __int128;
  const Places w = Places{inside} << 64 | inside_before;
  const Places two = w & w << 1;
  const Places four = two & two << 2;
  const Places eight = four & four << 4;  // the place and the seven before it
  // The run began eight places before, and goes on past the place.
  const Places nines = ~w << 8 & eight;
  const Places longer = eight & eight << 8 & w << 16 & w << 17;
  return Splits{static_cast<uint64_t>(nines >> 64) & ~ends, static_cast<uint64_t>(longer >> 64)};
}

#ifdef RUVO_X86_KERNELS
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

}  // namespace ruvo::encoding
