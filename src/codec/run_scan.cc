#include "codec/run_scan.h"

#include <bit>
#include <cstring>

#include "codec/encoder_kernels.h"

namespace ruvo {

void SymbolSpan::append(const SymbolSpan& b) {
  int ka = kept();
  int kb = b.kept();
  for (int i = 0; ka + i < 3 && i < kb; ++i) first[ka + i] = b.first[i];
  uint8_t both[6];
  std::memcpy(both, last, static_cast<size_t>(ka));
  std::memcpy(both + ka, b.last, static_cast<size_t>(kb));
  int k = std::min(ka + kb, 3);
  std::memcpy(last, both + ka + kb - k, static_cast<size_t>(k));
  symbols += b.symbols;
  counted += b.counted;
}

TextState TextState::after(const SymbolSpan& span, int64_t& bytes) const {
  TextState s = *this;
  int64_t groups = (position + span.symbols) / 4;
  int64_t chars = span.symbols + span.counted + groups;
  s.position = static_cast<int>((position + span.symbols) % 4);
  if (groups == 0) {
    for (int i = 0; i < span.symbols; ++i) {
      s.remainder += encoding::DIGITS[span.first[i]] * DIGIT_WEIGHT[position + i];
    }
  } else {
    // The group in progress holds the span's last symbols alone.
    s.remainder = REMAINDER_BASE;
    int k = span.kept();
    for (int j = 0; j < s.position; ++j) {
      s.remainder += encoding::DIGITS[span.last[k - s.position + j]] * DIGIT_WEIGHT[j];
    }
  }
  int64_t total = column + chars;
  s.column = static_cast<int>(total % DATA_LINE_LENGTH);
  s.counter = counter + span.symbols;
  bytes = chars + 2 * (total / DATA_LINE_LENGTH);
  return s;
}

namespace {

// Eight bytes, for comparing a word at a time.
inline uint64_t load_word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Bit k is set where p[k] differs from p[k + 1], for k from 0 to 63.
template <bool Vector>
[[gnu::always_inline]] inline uint64_t run_ends64(const uint8_t* p) {
#ifdef RUVO_X86_KERNELS
  if constexpr (Vector) return encoding::run_ends64(p);
#endif
  uint64_t ends = 0;
  for (int j = 0; j < 64; ++j) ends |= uint64_t{p[j] != p[j + 1]} << j;
  return ends;
}

}  // namespace

int64_t leading_run(const uint8_t* p, int64_t n) {
  uint64_t same = 0x0101010101010101ull * p[0];
  int64_t k = 0;
  while (k + 8 <= n && load_word(p + k) == same) k += 8;
  while (k < n && p[k] == p[0]) ++k;
  return k;
}

int64_t run_ending_at(const uint8_t* p, int64_t from, int64_t at) {
  uint8_t b = p[at - 1];
  uint64_t same = 0x0101010101010101ull * b;
  int64_t k = at - 1;  // p[k] is in the run
  while (k - 8 >= from && load_word(p + k - 8) == same) k -= 8;
  while (k > from && p[k - 1] == b) --k;
  return at - k;
}

namespace {

// The first and the last three symbols of [p + s, p + e), run by run from
// either end.
void edge_symbols(SymbolSpan& span, const uint8_t* p, int64_t s, int64_t e) {
  int k = 0;
  for (int64_t at = s; k < 3 && at < e;) {
    int64_t length = leading_run(p + at, e - at);
    for (int64_t n = (length + MAX_RUN - 1) / MAX_RUN; n > 0 && k < 3; --n) span.first[k++] = p[at];
    at += length;
  }
  uint8_t backwards[3];
  int b = 0;
  for (int64_t at = e; b < 3 && at > s;) {
    int64_t length = run_ending_at(p, s, at);
    for (int64_t n = (length + MAX_RUN - 1) / MAX_RUN; n > 0 && b < 3; --n)
      backwards[b++] = p[at - 1];
    at -= length;
  }
  for (int i = 0; i < b; ++i) span.last[i] = backwards[b - 1 - i];
}

// The symbols of the runs whose ends (bit k for p[k]) are in ends, the
// last symbol before them ending at last_end: run by run, each measured
// from the end before it.
[[gnu::always_inline]] inline void count_runs(int64_t& symbols, int64_t& counted, int64_t at,
                                              uint64_t ends, int64_t& last_end) {
  for (; ends != 0; ends &= ends - 1) {
    const int64_t k = at + std::countr_zero(ends);
    const int64_t length = k - last_end;
    const int64_t nines = (length - 1) / MAX_RUN;
    symbols += nines + 1;
    counted += nines + (length - nines * MAX_RUN > 1);
    last_end = k;
  }
}

// scan_runs, with or without the vector comparisons.
template <bool Vector>
[[gnu::always_inline]] inline SymbolSpan scan_runs_body(const uint8_t* p, int64_t s, int64_t e) {
  SymbolSpan span;
  if (s >= e) return span;
  edge_symbols(span, p, s, e);

  // The places where symbols end, 64 at a time: where runs end, and where
  // a run goes on past its ninth byte (encoding::find_splits). A symbol has
  // a count character unless the place before it ends a symbol too. A word
  // that holds a run of more than two symbols is counted run by run, and so
  // is one that a run counted so goes on into, since the split of its first
  // nine may stand in the word before.
  int64_t symbols = 0;
  int64_t counted = 0;
  int64_t last_end = s - 1;    // the last place that ends a symbol
  uint64_t inside_before = 0;  // places of the word before that go on a run
  uint64_t ended_before = 1;   // the word before ended with a run's end
  uint64_t symbol_before = 1;  // and with a symbol's end
  bool by_runs = false;
  for (int64_t i = s; i < e; i += 64) {
    const int64_t left = e - i;
    // The last places are compared in a copy, so that nothing past the
    // byte after the range is read: the input may end right there (a
    // mapped file). What the copy holds past that byte is masked below.
    uint64_t ends;
    uint64_t valid = ~uint64_t{0};
    if (left >= 64) {
      ends = run_ends64<Vector>(p + i);
    } else {
      uint8_t tail[80] = {};
      std::memcpy(tail, p + i, static_cast<size_t>(left + 1));
      ends = run_ends64<Vector>(tail);
      valid = (uint64_t{1} << left) - 1;
    }
    ends &= valid;
    const uint64_t inside = ~(ends << 1 | ended_before) & valid;
    const encoding::Splits splits = encoding::find_splits(inside, inside_before, ends);
    by_runs = splits.longer != 0 || (by_runs && last_end != i - 1);
    if (by_runs) {
      count_runs(symbols, counted, i, ends, last_end);
      symbol_before = ends >> 63;
    } else {
      const uint64_t symbol_ends = ends | splits.nines;
      const int n = std::popcount(symbol_ends);
      symbols += n;
      counted += n - std::popcount(symbol_ends & (symbol_ends << 1 | symbol_before));
      if (symbol_ends != 0) last_end = i + 63 - std::countl_zero(symbol_ends);
      symbol_before = symbol_ends >> 63;
    }
    inside_before = inside;
    ended_before = ends >> 63;
  }
  span.symbols = symbols;
  span.counted = counted;
  return span;
}

}  // namespace

SymbolSpan scan_runs_portable(const uint8_t* p, int64_t s, int64_t e) {
  return scan_runs_body<false>(p, s, e);
}

#ifdef RUVO_X86_KERNELS
__attribute__((target("popcnt,ssse3"))) SymbolSpan scan_runs_popcnt(const uint8_t* p, int64_t s,
                                                                    int64_t e) {
  return scan_runs_body<true>(p, s, e);
}
#endif

SymbolSpan scan_runs(const uint8_t* p, int64_t s, int64_t e) {
  return kernels().scan_runs(p, s, e);
}

}  // namespace ruvo
