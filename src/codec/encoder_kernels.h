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

// The blocks of runs of one that stage_single_blocks takes: sixteen bytes,
// four groups of four quotient characters and a remainder character.
constexpr int64_t SINGLES_BLOCK_BYTES = 16;
constexpr int64_t SINGLES_BLOCK_CHARACTERS = 20;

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
#endif

// Walks the runs of the bytes from p on, in order, for every writer of
// symbols. With Vector, runs are found by comparing each byte with the
// next, sixteen at a time, while more than 64 bytes are left before end
// (the comparisons read up to p[64]), and a block of sixteen bytes that
// all differ from their neighbours, at the start of a group, is a stretch
// of runs of one, whole groups of which are staged by stage_single_blocks.
// After that, and without Vector, byte by byte while p < tail_end (reading
// p[1]). Returns the start of the run that is still open. Vector needs a
// processor with SSSE3.
//
// The sink holds the writer's state and gives:
//   void run(const uint8_t* first, const uint8_t* last)  the run from first
//                                      to last (both in it) has ended
//   bool group_start()                 no symbol of the group staged, nothing
//                                      carried into the open run
//   int64_t block_room(int64_t blocks) how many of those blocks it may stage
//   uint8_t* out()                     where staging goes on
//   void staged(int64_t blocks)        that many blocks went to out()
//   bool make_room()                   when block_room gave none: true if it
//                                      made room, false if something else
//                                      holds the blocks back for now
template <bool Vector, class Sink>
[[gnu::always_inline]] inline const uint8_t* walk_runs(const uint8_t* p, const uint8_t* end,
                                                       const uint8_t* tail_end, Sink& sink) {
  const uint8_t* run_start = p;
  auto run_ends_at = [&](const uint8_t* last) {
    sink.run(run_start, last);
    run_start = last + 1;
  };
#ifdef RUVO_X86_KERNELS
  if constexpr (Vector) {
    while (end - p > 64) {
      uint64_t ends = run_ends16(p);
      if (ends == 0xFFFFu) {
        if (run_start != p || !sink.group_start()) {
          // Runs of one, but not at the start of a group: write them one by
          // one up to the next group start, then take the blocks from there.
          do {
            run_ends_at(p + std::countr_zero(ends));
            ends &= ends - 1;
          } while (ends != 0 && !sink.group_start());
          p = ends != 0 ? run_start : p + 16;
          continue;
        }
        int64_t blocks = sink.block_room((end - p - 1) / SINGLES_BLOCK_BYTES);
        if (blocks > 0) {
          int64_t done = stage_single_blocks(p, blocks, sink.out());
          sink.staged(done);
          p += SINGLES_BLOCK_BYTES * done;
          run_start = p;
          if (done > 0) continue;
          ends = run_ends16(p);
        } else if (sink.make_room()) {
          continue;
        }
      }
      // Mostly short runs: take 64 bytes, so that the loop over their ends
      // is left once for several runs. A block of mostly single bytes is
      // taken alone, so that the kernel can start again after it.
      int64_t taken = 16;
      if (std::popcount(ends) <= 8) {
        ends |= run_ends16(p + 16) << 16 | run_ends16(p + 32) << 32 | run_ends16(p + 48) << 48;
        taken = 64;
      }
      while (ends != 0) {
        run_ends_at(p + std::countr_zero(ends));
        ends &= ends - 1;
      }
      p += taken;
    }
  }
#else
  static_assert(!Vector, "the vector walk needs the x86 kernels");
  (void)end;
#endif
  for (; p < tail_end; ++p) {
    if (p[0] != p[1]) run_ends_at(p);
  }
  return run_start;
}

}  // namespace ruvo::encoding
