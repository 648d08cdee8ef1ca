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

PieceWriter::PieceWriter(uint8_t* staging, const TextState& state, uint8_t* out)
    : staging_(staging),
      room_end_(staging + PIECE_STAGING_SIZE - SYMBOL_ROOM),
      out_(out),
      column_(state.column),
      at_{staging, state.position, state.remainder} {}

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
// staging buffer is cut into lines at once.
struct PieceWriter::Sink {
  PieceWriter& writer;
  Cursor& c;
  [[gnu::always_inline]] void run(const uint8_t* first, const uint8_t* last) {
    writer.run(c, *last, last + 1 - first);
  }
  [[gnu::always_inline]] bool group_start() const { return c.position == 0; }
  [[gnu::always_inline]] int64_t block_room(int64_t blocks) const {
    return std::min<int64_t>(blocks,
                             (writer.room_end_ - c.s) / encoding::SINGLES_BLOCK_CHARACTERS - 1);
  }
  [[gnu::always_inline]] uint8_t* out() const { return c.s; }
  [[gnu::always_inline]] void staged(int64_t blocks) {
    c.s += encoding::SINGLES_BLOCK_CHARACTERS * blocks;
  }
  [[gnu::always_inline]] bool make_room() {
    writer.at_ = c;
    writer.flush();
    c = writer.at_;
    return true;
  }
};

template <bool Vector>
[[gnu::always_inline]] inline void PieceWriter::runs_body(const uint8_t* p, const uint8_t* end) {
  Cursor c = at_;
  Sink sink{*this, c};
  encoding::walk_runs<Vector>(p, end, end, sink);
  at_ = c;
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
  if (kernels().vector_runs) {
    note_kernel_run(Kernel::write_runs, KernelLevel::ssse3);
    runs_vector(p, end);
  } else {
    note_kernel_run(Kernel::write_runs, KernelLevel::portable);
    runs_portable(p, end);
  }
}

}  // namespace ruvo
