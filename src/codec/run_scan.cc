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

// scan_runs, with or without the vector comparisons.
template <bool Vector>
[[gnu::always_inline]] inline SymbolSpan scan_runs_body(const uint8_t* p, int64_t s, int64_t e) {
  SymbolSpan span;
  if (s >= e) return span;
  edge_symbols(span, p, s, e);

  // The counts, 64 places at a time. A run of up to nine bytes is one
  // symbol, with a count character unless it is a single byte: each run end
  // counts one, and one more where the place before it does not end a run
  // too. A run's length shows in how many places before its end are inside
  // it.
  int64_t symbols = 0;
  int64_t counted = 0;
  int64_t since = 0;           // bytes of the run in progress before the 64 places
  uint64_t inside_before = 0;  // the 64 places before, bit 63 the last; s - 1 ends a run
  for (int64_t i = s; i < e; i += 64) {
    int64_t left = e - i;
    // The last places are compared in a copy, so that nothing past the
    // byte after the range is read: the input may end right there (a
    // mapped file). What the copy holds past that byte is masked below.
    uint64_t ends;
    if (left >= 64) {
      ends = run_ends64<Vector>(p + i);
    } else {
      uint8_t tail[80] = {};
      std::memcpy(tail, p + i, static_cast<size_t>(left + 1));
      ends = run_ends64<Vector>(tail);
    }
    uint64_t valid = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    ends &= valid;
    uint64_t inside = ~ends & valid;  // places where a run goes on
    // Bit 64 + k of w stands for place k, bit 63 - k for place -1 - k.
    using Places = unsigned __int128;
    Places w = Places{inside} << 64 | inside_before;
    Places two = w & (w << 1);
    Places four = two & (two << 2);
    Places nine = four & (four << 4) & (w << 8);  // the place and the eight before it
    Places ten = nine & (w << 9);
    Places eighteen = nine & (nine << 9);
    auto before = [](Places m) { return static_cast<uint64_t>(m >> 63); };
    // Runs of 10 to 18 bytes are two symbols, the second with a count
    // character from 11 on; longer ones are measured.
    uint64_t longer = ends & before(eighteen);
    symbols += std::popcount(ends) + std::popcount(ends & before(nine) & ~longer);
    counted += std::popcount(ends & before(w)) + std::popcount(ends & before(ten) & ~longer);
    for (; longer != 0; longer &= longer - 1) {
      int at = std::countr_zero(longer);
      uint64_t below = ends & ((uint64_t{1} << at) - 1);
      int64_t length = below != 0 ? at - (63 - std::countl_zero(below)) : since + at + 1;
      symbols += (length - 1) / MAX_RUN;
      counted += length / MAX_RUN + (length % MAX_RUN >= 2) - 1;
    }
    since = ends != 0 ? std::countl_zero(ends) : since + 64;
    inside_before = inside;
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
