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
      vector_runs_(kernels.vector_runs) {}

[[gnu::always_inline]] inline void PieceWriter::symbol(Cursor& c, int value, int count) {
  if (c.s > room_end_) {
    at_ = c;
    flush();
    c = at_;
  }
  c.s = encoding::stage_symbol(c.s, c.position, c.remainder, value, count);
}

[[gnu::always_inline]] inline void PieceWriter::run(Cursor& c, int value, int64_t length) {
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
  while (p < at_.s) {
    int64_t take = std::min<int64_t>(DATA_LINE_LENGTH - column_, at_.s - p);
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
  at_.s = staging_;
  return out_;
}

bool PieceWriter::in_state(const TextState& state) const {
  return at_.position == state.position && at_.remainder == state.remainder &&
         column_ == state.column;
}

// The walk's view of the piece: no progress display here, and a full
// staging buffer is cut into lines at once. The staging pointer, the group
// position and the remainder are locals of the walk, each of its own, and
// so is the end of the room: kept in the writer, or together in one value,
// they would be stored and loaded again around every character staged,
// since stores of characters may alias anything.
struct PieceWriter::Sink {
  PieceWriter& writer;
  uint8_t* s;
  int position;
  int remainder;
  uint8_t* const room_end;
  [[gnu::always_inline]] void symbol(int value, int count) {
    if (s > room_end) make_room();
    s = encoding::stage_symbol(s, position, remainder, value, count);
  }
  [[gnu::always_inline]] void run(const uint8_t* first, const uint8_t* last) {
    int64_t length = last + 1 - first;
    const int value = *last;
    for (; length > MAX_RUN; length -= MAX_RUN) symbol(value, MAX_RUN);
    symbol(value, static_cast<int>(length));
  }
  [[gnu::always_inline]] bool group_start() const { return position == 0; }
  [[gnu::always_inline]] int64_t block_room(int64_t blocks) const {
    return std::min<int64_t>(blocks, (room_end - s) / encoding::SINGLES_BLOCK_CHARACTERS - 1);
  }
  [[gnu::always_inline]] uint8_t* out() const { return s; }
  [[gnu::always_inline]] void staged(int64_t blocks) {
    s += encoding::SINGLES_BLOCK_CHARACTERS * blocks;
  }
  // The values go to the writer and back by value, so that none of them
  // has its address taken.
  [[gnu::always_inline]] bool make_room() {
    s = writer.flush_from(s, position, remainder);
    return true;
  }
};

uint8_t* PieceWriter::flush_from(uint8_t* s, int position, int remainder) {
  at_ = Cursor{s, position, remainder};
  flush();
  return at_.s;
}

template <bool Vector>
[[gnu::always_inline]] inline void PieceWriter::runs_body(const uint8_t* p, const uint8_t* end) {
  Sink sink{*this, at_.s, at_.position, at_.remainder, room_end_};
  encoding::walk_runs<Vector>(p, end, end, sink);
  at_ = Cursor{sink.s, sink.position, sink.remainder};
}

void PieceWriter::runs_portable(const uint8_t* p, const uint8_t* end) { runs_body<false>(p, end); }

#ifdef RUVO_X86_KERNELS
// Compiled for processors with SSSE3 and the bit count instruction, so that
// the staging of blocks of runs of one is inlined into the walk.
__attribute__((target("popcnt,ssse3"))) void PieceWriter::runs_vector(const uint8_t* p,
                                                                      const uint8_t* end) {
  runs_body<true>(p, end);
}
#else
void PieceWriter::runs_vector(const uint8_t* p, const uint8_t* end) { runs_portable(p, end); }
#endif

void PieceWriter::runs(const uint8_t* p, const uint8_t* end) {
  if (vector_runs_) {
    runs_vector(p, end);
  } else {
    runs_portable(p, end);
  }
}

}  // namespace ruvo
