// The second pass of the parallel encoder over a piece of the input: its
// text, written with the state that the pieces before it lead to.
#pragma once

#include <cstdint>

#include "codec/kernels.h"
#include "codec/run_scan.h"
#include "codec/run_staging.h"

namespace ruvo {

// The staging buffer each thread gives its writer.
constexpr int64_t PIECE_STAGING_SIZE = 16 * 1024;

// Writes symbols as the Encoder does, without the progress display, into
// a staging buffer that is cut into lines at the piece's text.
class PieceWriter {
 public:
  // staging holds PIECE_STAGING_SIZE bytes; the text goes to out. The run
  // walk is that of the kernels given.
  PieceWriter(uint8_t* staging, const TextState& state, uint8_t* out,
              const Kernels& kernels = ruvo::kernels());

  // The symbols of part of one run.
  void run(const RunPiece& piece);
  // The complete runs of [p, end), as the Encoder's feed() writes them.
  void runs(const uint8_t* p, const uint8_t* end);
  // Cuts what is staged into lines; returns the end of the text so far.
  uint8_t* flush();
  // Whether the text stands where state says it does.
  bool in_state(const TextState& state) const;

 private:
  // The values a symbol changes are copied into a local cursor for each
  // stretch of work: stores through the staging pointer could alias the
  // members, and would make the compiler reload them after every character.
  using Cursor = StagingCursor;

  void symbol(Cursor& c, int value, int count);
  void run(Cursor& c, int value, int64_t length);

  uint8_t* staging_;
  uint8_t* room_end_;
  uint8_t* out_;
  int column_;
  Cursor at_;
  const Kernels& kernels_;
};

}  // namespace ruvo
