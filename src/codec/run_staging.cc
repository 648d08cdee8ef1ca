#include "codec/run_staging.h"

#include <array>
#include <bit>
#include <cstring>

#include "codec/encoded_format.h"
#include "codec/encoder_kernels.h"

namespace ruvo {

namespace {

// One run of at most STAGE_RUNS_LONGEST bytes: a symbol of nine first if
// it is longer than nine.
[[gnu::always_inline]] inline void stage_short_run(StagingCursor& c, int value, int64_t length) {
  if (length > MAX_RUN) {
    c.out = encoding::stage_symbol(c.out, c.position, c.remainder, value, MAX_RUN);
    length -= MAX_RUN;
    ++c.symbols;
  }
  ++c.symbols;
  c.out = encoding::stage_symbol(c.out, c.position, c.remainder, value, static_cast<int>(length));
}

}  // namespace

const uint8_t* stage_runs_portable(const uint8_t* p, const uint8_t* end, StagingCursor& at,
                                   const uint8_t* room_end) {
  StagingCursor c = at;
  const uint8_t* run_start = p;
  for (const uint8_t* q = p; q < end; ++q) {
    if (q[0] == q[1]) continue;
    const int64_t length = q + 1 - run_start;
    if (length > STAGE_RUNS_LONGEST || room_end - c.out < STAGE_RUNS_ROOM) break;
    stage_short_run(c, *q, length);
    run_start = q + 1;
  }
  at = c;
  return run_start;
}

#ifdef RUVO_X86_KERNELS

namespace {

#define RUVO_STAGE_TARGET __attribute__((target("popcnt,ssse3")))

// The symbols gathered before they are staged, and the most one word of
// 64 bytes adds (one a byte, and the second symbol of a run carried into
// it), with room for the vector stores and loads past them.
constexpr int64_t BATCH_SYMBOLS = 256;
constexpr int64_t BATCH_CAPACITY = BATCH_SYMBOLS + 65 + 32;

// The symbols gathered: each one's value, and the place of its last byte
// from p on, modulo 256, after the place of the last byte before the
// first (ends[0]): a symbol's count is the distance from the end before.
// Their number is kept apart, in a local of the kernel: as a member beside
// the arrays, every byte stored into them could change it, and it would be
// loaded again after each.
struct Batch {
  uint8_t values[BATCH_CAPACITY];
  uint8_t ends[BATCH_CAPACITY + 1];
};

// For each byte of a mask, the places of its set bits, in order.
constexpr auto make_bit_places() {
  std::array<std::array<uint8_t, 8>, 256> places{};
  for (size_t mask = 0; mask < 256; ++mask) {
    size_t at = 0;
    for (uint8_t bit = 0; bit < 8; ++bit) {
      if (mask >> bit & 1) places[mask][at++] = bit;
    }
  }
  return places;
}
inline constexpr auto BIT_PLACES = make_bit_places();

// For each set of a group's symbols that carry a count character (bit j
// for its symbol j), the order of its characters, taken from a vector of
// q0 q1 q2 q3 c0 c1 c2 c3 r (quotient characters, count characters, the
// remainder character), and how many there are.
struct GroupOrders {
  std::array<std::array<int8_t, 16>, 16> order{};
  std::array<uint8_t, 16> length{};
};
constexpr GroupOrders make_group_orders() {
  GroupOrders g;
  for (size_t counts = 0; counts < 16; ++counts) {
    size_t at = 0;
    for (size_t j = 0; j < GROUP_SYMBOLS; ++j) {
      if (counts >> j & 1) g.order[counts][at++] = static_cast<int8_t>(GROUP_SYMBOLS + j);
      g.order[counts][at++] = static_cast<int8_t>(j);
    }
    g.order[counts][at++] = 2 * GROUP_SYMBOLS;
    g.length[counts] = static_cast<uint8_t>(at);
    while (at < 16) g.order[counts][at++] = -1;
  }
  return g;
}
inline constexpr GroupOrders GROUP_ORDERS = make_group_orders();

// One group's characters from its vector of characters, the symbols with
// a count character as set gives them. Writes 16 bytes.
[[gnu::always_inline]] RUVO_STAGE_TARGET inline uint8_t* put_group(__m128i group, int set,
                                                                   uint8_t* out) {
  const auto& order = GROUP_ORDERS.order[static_cast<size_t>(set)];
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(out),
      _mm_shuffle_epi8(group, _mm_loadu_si128(reinterpret_cast<const __m128i*>(order.data()))));
  return out + GROUP_ORDERS.length[static_cast<size_t>(set)];
}

// Stages sixteen symbols from a group start: four groups, each with its
// remainder character. Writes up to 16 bytes past the last character.
[[gnu::always_inline]] RUVO_STAGE_TARGET inline uint8_t* stage_sixteen(const uint8_t* values,
                                                                       __m128i counts,
                                                                       uint8_t* out) {
  const __m128i third = _mm_set1_epi16(static_cast<short>(0xAAAB));  // x * AAABh >> 17 = x / 3
  const __m128i three = _mm_set1_epi16(3);
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = _mm_setr_epi8(27, 9, 3, 1, 27, 9, 3, 1, 27, 9, 3, 1, 27, 9, 3, 1);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  const __m128i lo = _mm_unpacklo_epi8(v, zero);
  const __m128i hi = _mm_unpackhi_epi8(v, zero);
  const __m128i q_lo = _mm_srli_epi16(_mm_mulhi_epu16(lo, third), 1);
  const __m128i q_hi = _mm_srli_epi16(_mm_mulhi_epu16(hi, third), 1);
  const __m128i d_lo = _mm_sub_epi16(lo, _mm_mullo_epi16(q_lo, three));
  const __m128i d_hi = _mm_sub_epi16(hi, _mm_mullo_epi16(q_hi, three));
  const __m128i quotients =
      _mm_add_epi8(_mm_packus_epi16(q_lo, q_hi), _mm_set1_epi8(QUOTIENT_BASE));
  const __m128i digits = _mm_packus_epi16(d_lo, d_hi);
  const __m128i remainders =
      _mm_add_epi32(_mm_madd_epi16(_mm_maddubs_epi16(digits, weights), _mm_set1_epi16(1)),
                    _mm_set1_epi32(REMAINDER_BASE));
  const int counted = _mm_movemask_epi8(_mm_cmpgt_epi8(counts, _mm_set1_epi8(1)));
  if (counted == 0) {
    // Sixteen symbols of one byte each: five characters a group.
    const __m128i q_first = _mm_setr_epi8(0, 1, 2, 3, -1, 4, 5, 6, 7, -1, 8, 9, 10, 11, -1, 12);
    const __m128i r_first =
        _mm_setr_epi8(-1, -1, -1, -1, 0, -1, -1, -1, -1, 4, -1, -1, -1, -1, 8, -1);
    const __m128i q_second =
        _mm_setr_epi8(13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r_second =
        _mm_setr_epi8(-1, -1, -1, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_or_si128(_mm_shuffle_epi8(quotients, q_first), _mm_shuffle_epi8(remainders, r_first)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_shuffle_epi8(quotients, q_second),
                                  _mm_shuffle_epi8(remainders, r_second)));
    return out + 4 * (GROUP_SYMBOLS + 1);
  }
  // Each group's quotients and count characters side by side, its
  // remainder character after them.
  const __m128i count_chars = _mm_add_epi8(counts, _mm_set1_epi8(COUNT_BASE));
  const __m128i first_two = _mm_unpacklo_epi32(quotients, count_chars);
  const __m128i last_two = _mm_unpackhi_epi32(quotients, count_chars);
  out = put_group(_mm_unpacklo_epi64(first_two, remainders), counted & 15, out);
  out = put_group(_mm_unpackhi_epi64(first_two, _mm_slli_si128(remainders, 4)), counted >> 4 & 15,
                  out);
  out = put_group(_mm_unpacklo_epi64(last_two, _mm_srli_si128(remainders, 8)), counted >> 8 & 15,
                  out);
  out = put_group(_mm_unpackhi_epi64(last_two, _mm_srli_si128(remainders, 4)), counted >> 12, out);
  return out;
}

// The count of the batch's symbol i.
[[gnu::always_inline]] inline int count_of(const Batch& b, int64_t i) {
  return static_cast<uint8_t>(b.ends[i + 1] - b.ends[i]);
}

// Stages the batch: one symbol at a time up to a group start, then sixteen
// at a time. Fewer than sixteen left stay at the batch's start, unless all
// are to go.
[[gnu::always_inline]] RUVO_STAGE_TARGET inline void drain(Batch& b, int64_t& n, StagingCursor& c,
                                                           bool all) {
  int64_t i = 0;
  for (; i < n && c.position != 0; ++i) {
    c.out = encoding::stage_symbol(c.out, c.position, c.remainder, b.values[i], count_of(b, i));
  }
  for (; n - i >= 16; i += 16) {
    const __m128i counts =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.ends + i + 1)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.ends + i)));
    c.out = stage_sixteen(b.values + i, counts, c.out);
  }
  for (; all && i < n; ++i) {
    c.out = encoding::stage_symbol(c.out, c.position, c.remainder, b.values[i], count_of(b, i));
  }
  n -= i;
  c.symbols += i;
  std::memmove(b.values, b.values + i, static_cast<size_t>(n));
  std::memmove(b.ends, b.ends + i, static_cast<size_t>(n + 1));
}

// Gathers the symbols of the runs that end where ends has its bits (bit k
// for base[k]), the last byte of the symbol before at last_end; false at a
// run longer than STAGE_RUNS_LONGEST, with the runs before it gathered.
// Each run gives two symbols, the second kept only when it is longer than
// nine. Places count from p.
[[gnu::always_inline]] RUVO_STAGE_TARGET inline bool gather_runs(Batch& b, int64_t& n,
                                                                 const uint8_t* p,
                                                                 const uint8_t* base, uint64_t ends,
                                                                 const uint8_t*& last_end) {
  for (; ends != 0; ends &= ends - 1) {
    const uint8_t* k = base + std::countr_zero(ends);
    const int64_t length = k - last_end;
    if (length > STAGE_RUNS_LONGEST) return false;
    const bool two = length > MAX_RUN;
    b.values[n] = *k;
    b.values[n + 1] = *k;
    b.ends[n + 1] = static_cast<uint8_t>((two ? last_end + MAX_RUN : k) - p);
    b.ends[n + 2] = static_cast<uint8_t>(k - p);
    n += 1 + two;
    last_end = k;
  }
  return true;
}

// Gathers the symbols that end where ends has its bits, in the word of 64
// bytes at q (whose bytes are read at data), eight places at a time: the places of the bits from a
// table, the values by a byte shuffle of the word's bytes. A word of symbols of one byte each is
// copied whole.
[[gnu::always_inline]] RUVO_STAGE_TARGET inline void gather_symbols(
    Batch& b, int64_t& n, const uint8_t* p, const uint8_t* q, const uint8_t* data, uint64_t ends) {
  const __m128i from_p = _mm_set1_epi8(static_cast<char>(q - p));
  if (ends == ~uint64_t{0}) {
    // A symbol of one byte at every place.
    const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int lane = 0; lane < 64; lane += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b.values + n + lane),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + lane)));
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(b.ends + n + lane + 1),
          _mm_add_epi8(_mm_add_epi8(places, _mm_set1_epi8(static_cast<char>(lane))), from_p));
    }
    n += 64;
    return;
  }
  for (int lane = 0; lane < 64; lane += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + lane));
    for (int half = 0; half < 16; half += 8) {
      const unsigned mask = ends >> (lane + half) & 0xFF;
      const __m128i places =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(BIT_PLACES[mask].data()));
      const __m128i in_lane = _mm_add_epi8(places, _mm_set1_epi8(static_cast<char>(half)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(b.values + n), _mm_shuffle_epi8(bytes, in_lane));
      _mm_storel_epi64(
          reinterpret_cast<__m128i*>(b.ends + n + 1),
          _mm_add_epi8(_mm_add_epi8(in_lane, _mm_set1_epi8(static_cast<char>(lane))), from_p));
      n += std::popcount(mask);
    }
  }
}

}  // namespace

RUVO_STAGE_TARGET const uint8_t* stage_runs_ssse3(const uint8_t* p, const uint8_t* end,
                                                  StagingCursor& at, const uint8_t* room_end) {
  StagingCursor c = at;
  Batch b;
  int64_t n = 0;
  b.ends[0] = 0xFF;                 // p - 1
  const uint8_t* last_end = p - 1;  // the last byte of the last symbol gathered
  uint64_t inside_before = 0;       // the word before: places that go on with the one before
  uint64_t ended_before = 1;        // the word before ended with the end of a run
  bool by_runs = false;             // the word before was gathered run by run
  // The last bytes are compared and gathered from a copy, so that nothing
  // past end[0] is read: the input may end right there. It is cleared only
  // for the last word, not for every word.
  uint8_t tail[80];
  for (const uint8_t* q = p; q < end; q += 64) {
    if (room_end - c.out < STAGE_RUNS_ROOM) break;
    const int64_t left = end - q;
    const uint8_t* data = q;
    uint64_t valid = ~uint64_t{0};
    if (left < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, q, static_cast<size_t>(left + 1));
      data = tail;
      valid = (uint64_t{1} << left) - 1;
    }
    const uint64_t ends = encoding::run_ends64(data) & valid;  // reads data[64]
    const uint64_t inside = ~(ends << 1 | ended_before) & valid;
    if (inside == 0 && ends == ~uint64_t{0}) {
      // Sixty-four runs of one, as in random bytes: nothing to split.
      gather_symbols(b, n, p, q, data, ends);
      last_end = q + 63;
      by_runs = false;
      inside_before = 0;
      ended_before = 1;
      if (n >= BATCH_SYMBOLS) drain(b, n, c, false);
      continue;
    }
    const encoding::Splits splits = encoding::find_splits(inside, inside_before, ends);
    // A run gathered run by run that goes on into this word may have its
    // first symbol of nine in the word before, which the splits of this
    // word do not show: it is gathered run by run too.
    by_runs = splits.longer != 0 || (by_runs && last_end != q - 1);
    if (by_runs) {
      if (!gather_runs(b, n, p, q, ends, last_end)) break;
    } else {
      const uint64_t symbol_ends = ends | splits.nines;
      gather_symbols(b, n, p, q, data, symbol_ends);
      if (symbol_ends != 0) last_end = q + 63 - std::countl_zero(symbol_ends);
    }
    inside_before = inside;
    ended_before = ends >> 63;
    if (n >= BATCH_SYMBOLS) drain(b, n, c, false);
  }
  drain(b, n, c, true);
  at = c;
  return last_end + 1;
}

#undef RUVO_STAGE_TARGET

#endif

}  // namespace ruvo
