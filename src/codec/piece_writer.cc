/*
 * Turns runs of bytes into symbols staged as plain characters, and breaks them into lines only
 * when the staging buffer is emptied into the output. Position and remainder advance with each
 * symbol, while the column advances only in flush(). A caller therefore has to flush once after
 * its last run, or the tail of the text stays in staging.
 */
#include "codec/piece_writer.h"

#include <algorithm>
#include <cstring>

#include "codec/encoder_kernels.h"
#include "codec/kernels.h"

namespace ruvo {

namespace {

// The most one symbol can stage, as in the Encoder.
constexpr int64_t SYMBOL_ROOM = 16;

}  // namespace

PieceWriter::PieceWriter(uint8_t* staging, const TextState& state, uint8_t* out,
                         const Kernels& kernels)
    : staging_(staging),
      room_end_(staging + PIECE_STAGING_SIZE - SYMBOL_ROOM),
      out_(out),
      column_(state.column),
      at_{staging, state.position, state.remainder},
      kernels_(kernels) {}

[[gnu::always_inline]] inline void PieceWriter::symbol(Cursor& c, int value, int count) {
  if (c.out > room_end_) {
    // flush() reads and resets the member cursor, so the local one is stored before the call and
    // reloaded after it.
    at_ = c;
    flush();
    c = at_;
  }
  c.out = encoding::stage_symbol(c.out, c.position, c.remainder, value, count);
}

[[gnu::always_inline]] inline void PieceWriter::run(Cursor& c, int value, int64_t length) {
  // The strict comparison leaves 1 to 9 for the last symbol, never 0: a length of 18 gives 9 and
  // 9, 19 gives 9, 9 and 1.
  for (; length > MAX_RUN; length -= MAX_RUN) symbol(c, value, MAX_RUN);
  symbol(c, value, static_cast<int>(length));
}

void PieceWriter::run(const RunPiece& piece) {
  Cursor c = at_;
  for (int64_t n = piece.nines; n > 0; --n) symbol(c, piece.value, MAX_RUN);
  if (piece.tail > 0) symbol(c, piece.value, piece.tail);
  at_ = c;
}

uint8_t* PieceWriter::flush() {
  const uint8_t* p = staging_;
  const uint8_t* const end = at_.out;
  while (p < end) {
    if (column_ == 0 && end - p >= DATA_LINE_LENGTH) {
      // Whole lines, each copied by a copy of a fixed length.
      do {
        std::memcpy(out_, p, DATA_LINE_LENGTH);
        out_[DATA_LINE_LENGTH] = '\r';
        out_[DATA_LINE_LENGTH + 1] = '\n';
        out_ += DATA_LINE_LENGTH + LINE_END_LENGTH;
        p += DATA_LINE_LENGTH;
      } while (end - p >= DATA_LINE_LENGTH);
      continue;
    }
    // Fills up an open line or starts a last, partial one.
    int64_t take = std::min<int64_t>(DATA_LINE_LENGTH - column_, end - p);
    std::memcpy(out_, p, static_cast<size_t>(take));
    out_ += take;
    p += take;
    column_ += static_cast<int>(take);
    if (column_ == DATA_LINE_LENGTH) {
      out_[0] = '\r';
      out_[1] = '\n';
      out_ += LINE_END_LENGTH;
      column_ = 0;
    }
  }
  at_.out = staging_;
  return out_;
}

// The column lags behind staged characters, so this comparison holds only just after a flush().
bool PieceWriter::in_state(const TextState& state) const {
  return at_.position == state.position && at_.remainder == state.remainder &&
         column_ == state.column;
}

void PieceWriter::runs(const uint8_t* p, const uint8_t* end) {
  const uint8_t* const staging_end = staging_ + PIECE_STAGING_SIZE;
  while (p < end) {
    p = kernels_.stage_runs(p, end, at_, staging_end);
    if (p == end) break;
    // Tested before the long run: with enough room left, only a run too long for the kernel can
    // have stopped it.
    if (staging_end - at_.out < STAGE_RUNS_ROOM) {
      flush();
      continue;
    }
    // A run longer than the kernel stages: its symbols of nine, then the
    // rest.
    const int64_t length = leading_run(p, end - p);
    Cursor c = at_;
    run(c, *p, length);
    at_ = c;
    p += length;
  }
}

}  // namespace ruvo
