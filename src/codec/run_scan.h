// The first pass of the parallel encoder over a piece of the input: the
// figures of a stretch of symbols that the text around it depends on,
// found without writing the text, and the state of the text they lead to.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/encoded_format.h"
#include "codec/kernels.h"

namespace ruvo {

// A stretch of symbols as far as the text around it is concerned.
struct SymbolSpan {
  int64_t symbols = 0;
  int64_t counted = 0;    // symbols of a count above 1, with a count character
  uint8_t first[3] = {};  // the values of the first min(symbols, 3) symbols
  uint8_t last[3] = {};   // and of the last ones, in order

  int kept() const { return static_cast<int>(std::min<int64_t>(symbols, 3)); }

  // The span followed by b.
  void append(const SymbolSpan& b);
};

// Symbols of one run: `nines` of count nine, then one of count `tail`
// unless tail is 0.
struct RunPiece {
  int value = 0;
  int64_t nines = 0;
  int tail = 0;

  // A whole run of length bytes, as the Encoder cuts it.
  static RunPiece whole(int value, int64_t length) {
    int64_t nines = (length - 1) / MAX_RUN;
    return RunPiece{value, nines, static_cast<int>(length - nines * MAX_RUN)};
  }

  SymbolSpan span() const {
    SymbolSpan s;
    s.symbols = nines + (tail > 0);
    s.counted = nines + (tail > 1);
    int k = s.kept();
    for (int i = 0; i < k; ++i) s.first[i] = s.last[i] = static_cast<uint8_t>(value);
    return s;
  }
};

// The state of the text between two symbols.
struct TextState {
  int position = 0;
  int remainder = REMAINDER_BASE;
  int column = 0;
  int64_t counter = 0;  // symbols so far, for the progress display

  // The state after span, and the bytes its text takes with the line ends.
  TextState after(const SymbolSpan& span, int64_t& bytes) const;
};

// Bytes equal to p[0] from p on, at most n.
int64_t leading_run(const uint8_t* p, int64_t n);
// Bytes equal to p[at - 1] that end [p + from, p + at).
int64_t run_ending_at(const uint8_t* p, int64_t from, int64_t at);

// The symbols of the complete runs that fill [p + s, p + e): the byte
// before the range differs from its first byte, the byte after it from its
// last. Reads the range and the byte after it, nothing more.
SymbolSpan scan_runs(const uint8_t* p, int64_t s, int64_t e);

// The forms of scan_runs that the kernel table chooses from: byte by byte,
// and with vector comparisons and the bit count instruction.
SymbolSpan scan_runs_portable(const uint8_t* p, int64_t s, int64_t e);
#ifdef RUVO_X86_KERNELS
SymbolSpan scan_runs_popcnt(const uint8_t* p, int64_t s, int64_t e);
#endif

}  // namespace ruvo
