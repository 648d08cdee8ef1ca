#include "codec/parallel_encoder.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/crc32.h"
#include "codec/piece_writer.h"
#include "codec/progress.h"
#include "codec/run_scan.h"
#include "platform/mapped_read.h"
#include "platform/worker_thread.h"

// The text of a stretch of symbols depends on what came before it through
// four values only: the group position, the remainder of the group so far,
// the line column and the run left open. The first three follow from the
// number of symbols before the stretch, the number of them that carry a
// count character and the digits of the last three; the run left open from
// the bytes at the stretch's edges. So the input is cut into pieces and
// every piece is encoded twice over: first scanned for those figures, which
// any thread can do at once, then, once the figures of every piece before
// it are known, written out with the state they give, again by any thread.
// The figures are added up in order by whichever thread finishes a scan.
// The program's own thread makes every call on the platform and the screen:
// it reads, draws the progress and hands the text to the output in order,
// in the same blocks as the writer would.
//
// The input's bytes may be the pages of a mapped file, which fault should
// it shrink: every pass over a piece reads them inside read_mapped, and a
// fault met on any thread, or a piece whose bytes changed between its two
// passes, ends the encoding as a failed read.
//
// The runs that cross the border between two pieces are written with the
// later piece: a run's symbols of nine can go out as soon as its next
// byte is known to go on with it, so the run carried from one piece to the
// next is never longer than nine bytes, and the text of a piece stays
// within a bound of its size.

namespace ruvo {

namespace {

// Helpers beyond this many cost more in handing out the tasks than they
// give: with pieces written at about 3 GB/s, twelve helpers on fifteen
// processors spent a quarter of their time waking each other and waiting
// for the lock, and encoded runs in 0.149 s against 0.113 s with seven.
constexpr int MAX_WORKERS = 7;
constexpr int64_t MAX_PIECES_PER_BLOCK = 1024;
// The most one symbol can stage, as in the Encoder.
constexpr int64_t SYMBOL_ROOM = 16;

enum class Stage { scanning, scanned, placed, writing, written };

// One piece of the input and everything known about it.
struct Piece {
  int64_t index = 0;  // in the input, from 0
  const uint8_t* data = nullptr;
  int64_t length = 0;
  Stage stage = Stage::scanning;  // guarded by the encoder's mutex

  // Found by the scan.
  int first_value = 0;
  int64_t leading = 0;  // bytes equal to the first
  bool single_run = false;
  int last_value = 0;
  int64_t trailing = 0;  // bytes equal to the last
  SymbolSpan inner;      // the runs between the leading and the trailing one
  uint32_t crc = 0;      // from 0

  // Given when the piece is placed after every piece before it.
  RunPiece before[2];
  int before_count = 0;
  RunPiece after;  // the trailing run's symbols of nine
  TextState start;
  TextState end;
  int64_t symbols = 0;
  int64_t text_offset = 0;  // in the output, the header included
  int64_t text_length = 0;
};

}  // namespace

ParallelEncodeOptions default_parallel_options() {
  ParallelEncodeOptions options;
  options.workers = std::clamp(processor_count() - 1, 0, MAX_WORKERS);
  // A single helper does not make up for going over every byte twice:
  // the program's thread works beside it.
  options.program_works = options.workers == 1;
  return options;
}

bool parallel_encode_pays(int64_t file_size) {
  // Below a few reads the threads cost more than they give. Every byte is
  // gone over twice, which two threads more than make up for; one does not.
  return file_size > 4 * STREAM_BLOCK_SIZE && processor_count() >= 2;
}

// The output goes through a ring of blocks of the writer's size: each
// piece's text is written straight to its place there, and every block
// that is full is handed to the platform whole, as the writer would hand
// its buffer. A text that runs past the ring's end is written on into an
// overflow area and then moved to the ring's start.
struct ParallelEncoder::Impl {
  Impl(FileSystem& p, Progress& pr, int in, int64_t read, const ParallelEncodeOptions& o)
      : platform(p), progress(pr), input(in), read_size(std::max<int64_t>(read, 1)), options(o) {
    // At most MAX_PIECES_PER_BLOCK pieces a block, which bounds the table of
    // pieces in flight.
    options.unit_size =
        std::max(options.unit_size, (read_size + MAX_PIECES_PER_BLOCK - 1) / MAX_PIECES_PER_BLOCK);
    options.blocks = std::max(options.blocks, 2);
    options.workers = std::max(options.workers, 0);
    pieces_per_block = (read_size + options.unit_size - 1) / options.unit_size;
    // A piece's text: at most 1.25 characters a byte (runs of one), for its
    // own bytes and the nine carried into it, a symbol's worth more, and two
    // line-end characters for every 76.
    int64_t chars = (options.unit_size + MAX_RUN) * 5 / 4 + SYMBOL_ROOM;
    text_capacity = chars + 2 * (chars / DATA_LINE_LENGTH + 1);
    ring.resize(static_cast<size_t>(pieces_per_block * options.blocks));
    for (int w = 0; w <= options.workers; ++w)
      staging.push_back(make_stream_buffer(PIECE_STAGING_SIZE));
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    work_ready.notify_all();
    for (std::thread& t : threads) t.join();
  }

  Piece& piece(int64_t index) {
    return ring[static_cast<size_t>(index % static_cast<int64_t>(ring.size()))];
  }

  void start_workers() {
    for (int w = 0; w < options.workers; ++w) {
      try {
        threads.push_back(
            start_worker_thread([this, w] { work(staging[static_cast<size_t>(w + 1)].get()); }));
      } catch (const std::system_error&) {
        break;  // fewer helpers; the program's thread does the rest
      }
    }
  }

  // Reads the next block and queues its pieces; false at the end of the
  // input. The block is a view of the input where the platform gives one,
  // which stays readable while the handle is open: the pieces are then
  // scanned and written where the input stands, and the program's thread
  // copies nothing. Otherwise it is read into a ring of blocks, one for each
  // block in flight.
  bool read_block() {
    const uint8_t* buffer = nullptr;
    int64_t n = NO_VIEW;
    if (viewing) {
      n = platform.read_view(input, read_size, buffer);
      viewing = n != NO_VIEW;
    }
    if (!viewing) {
      if (blocks.empty()) {
        for (int b = 0; b < options.blocks; ++b) blocks.push_back(make_stream_buffer(read_size));
      }
      uint8_t* block = blocks[static_cast<size_t>(blocks_read % options.blocks)].get();
      n = platform.read(input, block, read_size);
      buffer = block;
    }
    if (n <= 0) {
      input_ended = true;
      read_failed = n < 0 || bytes_read < expected_length;
      return false;
    }
    ++blocks_read;
    bytes_read += n;
    std::lock_guard<std::mutex> lock(mutex);
    for (int64_t at = 0; at < n; at += options.unit_size) {
      Piece& p = piece(pieces_made);
      p.index = pieces_made++;
      p.data = buffer + at;
      p.length = std::min(options.unit_size, n - at);
      p.stage = Stage::scanning;
      scans.push_back(&p);
    }
    block_ends.push_back(pieces_made);
    wake_for(n / options.unit_size + 1);
    return true;
  }

  // The first pass over a piece.
  static void scan(Piece& p) {
    const uint8_t* d = p.data;
    int64_t n = p.length;
    p.crc = crc32_update(0, d, static_cast<size_t>(n));
    p.first_value = d[0];
    p.leading = leading_run(d, n);
    p.single_run = p.leading == n;
    if (p.single_run) {
      p.inner = SymbolSpan{};
      return;
    }
    p.last_value = d[n - 1];
    p.trailing = run_ending_at(d, 0, n);
    p.inner = scan_runs(d, p.leading, n - p.trailing);
  }

  // The second pass: the piece's text, at its place in the ring. False
  // when the text is not the one the scan foretold: the piece's bytes are
  // no longer those scanned, since the file changed under the views. Such a
  // text still stays within the room of a piece's text (the bound holds for
  // any bytes), but the output it is in has failed.
  bool write(Piece& p, uint8_t* stage) {
    uint8_t* text = out_ring.get() + p.text_offset % ring_bytes;
    PieceWriter writer(stage, p.start, text);
    for (int i = 0; i < p.before_count; ++i) writer.run(p.before[i]);
    if (!p.single_run) writer.runs(p.data + p.leading, p.data + p.length - p.trailing);
    writer.run(p.after);
    uint8_t* end = writer.flush();
    if (end - text != p.text_length || !writer.in_state(p.end)) return false;
    int64_t over = end - (out_ring.get() + ring_bytes);
    if (over > 0)
      std::memcpy(out_ring.get(), out_ring.get() + ring_bytes, static_cast<size_t>(over));
    return true;
  }

  // One pass over a piece; false when its bytes could not be read whole.
  bool perform(Piece* p, bool writing, uint8_t* stage) {
    bool same = true;
    bool whole = read_mapped([&] {
      if (writing) {
        same = write(*p, stage);
      } else {
        scan(*p);
      }
    });
    return whole && same;
  }

  // The next task under the lock: writes before scans, since the output
  // waits for the earliest pieces.
  bool take_task(Piece*& p, bool& writing) {
    writing = !writes.empty();
    if (!writing && scans.empty()) return false;
    std::deque<Piece*>& queue = writing ? writes : scans;
    p = queue.front();
    queue.pop_front();
    return true;
  }

  // A helper thread.
  void work(uint8_t* stage) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work_ready.wait(lock, [this] { return stopping || !writes.empty() || !scans.empty(); });
      if (stopping) return;
      Piece* p = nullptr;
      bool writing = false;
      take_task(p, writing);
      lock.unlock();
      bool whole = perform(p, writing, stage);
      lock.lock();
      finished(*p, writing, whole);
    }
  }

  // Under the mutex, once a task is done. Every piece scanned in order
  // after the pieces placed is placed in turn, so that the program's
  // thread need not be free for it, and queued for writing once the ring
  // has room for its text.
  void finished(Piece& p, bool writing, bool whole) {
    if (!whole) input_faulted = true;
    if (writing) {
      p.stage = Stage::written;
      // Only the piece the program's thread waits for wakes it: woken for
      // every piece, it would mostly go back to sleep.
      if (p.index == awaited) progress_made.notify_one();
      return;
    }
    p.stage = Stage::scanned;
    while (placed < pieces_made && piece(placed).stage == Stage::scanned) {
      Piece& next = piece(placed++);
      place(next);
      next.stage = Stage::placed;
    }
    queue_writes();
  }

  // Under the mutex: queues the placed pieces whose texts fit in the blocks
  // of the ring that are free.
  void queue_writes() {
    int64_t queued = 0;
    int64_t room_end = (blocks_written + ring_blocks) * block_size;
    while (queued_for_writing < placed) {
      Piece& next = piece(queued_for_writing);
      if (next.text_offset + next.text_length > room_end) break;
      next.stage = Stage::writing;
      writes.push_back(&next);
      ++queued_for_writing;
      ++queued;
    }
    wake_for(queued);
  }

  // Under the mutex: wakes as many helpers as there are new tasks. Waking
  // them all for a task or two sends the rest back to sleep at once, and
  // with many helpers that costs more than the tasks. The program's thread,
  // where it takes tasks too, is woken from its wait as well.
  void wake_for(int64_t tasks) {
    if (tasks <= 0) return;
    if (options.program_works && awaited >= 0) progress_made.notify_one();
    if (tasks >= options.workers) {
      work_ready.notify_all();
      return;
    }
    for (int64_t t = 0; t < tasks; ++t) work_ready.notify_one();
  }

  // Adds up a scanned piece's figures after those of every piece before
  // it: which runs it writes, the state it starts from, its text's place.
  void place(Piece& p) {
    crc = crc32_shift(crc, static_cast<uint64_t>(p.length)) ^ p.crc;
    p.before_count = 0;
    if (open_length > 0 && open_value != p.first_value) {
      p.before[p.before_count++] = RunPiece::whole(open_value, open_length);
      open_length = 0;
    }
    open_value = p.first_value;
    open_length += p.leading;
    p.after = RunPiece{};
    if (p.single_run) {
      // The run goes on into the next piece: its symbols of nine go out
      // now, nine bytes at most stay open.
      int64_t nines = (open_length - 1) / MAX_RUN;
      if (nines > 0) p.before[p.before_count++] = RunPiece{open_value, nines, 0};
      open_length -= nines * MAX_RUN;
    } else {
      p.before[p.before_count++] = RunPiece::whole(open_value, open_length);
      open_value = p.last_value;
      open_length = p.trailing;
      int64_t nines = (open_length - 1) / MAX_RUN;
      p.after = RunPiece{open_value, nines, 0};
      open_length -= nines * MAX_RUN;
    }
    SymbolSpan span;
    for (int i = 0; i < p.before_count; ++i) span.append(p.before[i].span());
    span.append(p.inner);
    span.append(p.after.span());
    p.start = text;
    p.end = text.after(span, p.text_length);
    p.symbols = span.symbols;
    p.text_offset = text_end;
    text_end += p.text_length;
    text = p.end;
  }

  // Redraws the progress wherever the Encoder would have among the
  // piece's symbols, then hands every block of the ring that its text
  // fills to the output.
  void deliver(Piece& p, FileWriter& out) {
    int64_t end = p.start.counter + p.symbols;
    // A symbol whose count of symbols before it passes the threshold
    // redraws, with the count after it.
    int64_t c = std::max(p.start.counter, progress.threshold() + 1);
    while (c < end) {
      c = std::max(c + 1, progress.redraw(c + 1) + 1);
    }
    delivered_end = p.text_offset + p.text_length;
    bool freed = false;
    // A full block goes out once a byte follows it, as the writer's does.
    while (delivered_end > (blocks_out + 1) * block_size) {
      out.write_block(ring_block(blocks_out), block_size);
      ++blocks_out;
      freed = true;
    }
    if (freed) {
      std::lock_guard<std::mutex> lock(mutex);
      blocks_written = blocks_out;
      queue_writes();
    }
  }

  uint8_t* ring_block(int64_t index) { return out_ring.get() + index % ring_blocks * block_size; }

  // Takes over the text where the encoder stands, with what the writer
  // holds (the header) at the start of the ring's first block.
  void start_text(FileWriter& out, const Encoder& encoder) {
    const Encoder::Layout& layout = encoder.layout();
    text.position = layout.group_position;
    text.remainder = layout.remainder;
    text.column = layout.line_column;
    text.counter = progress.counter();
    block_size = out.block_size();
    // The block that goes out next, room for a whole text beyond it, and a
    // block more in which the helpers write ahead: with the reads held,
    // what bounds the memory.
    ring_blocks = std::max<int64_t>(3, (text_capacity + block_size - 1) / block_size + 2);
    ring_bytes = ring_blocks * block_size;
    out_ring = make_stream_buffer(ring_bytes + text_capacity);
    text_end = out.take_buffered(out_ring.get());
    delivered_end = text_end;
  }

  // Delivers the pieces written in order after those delivered; true if
  // there were any.
  bool deliver_written(int64_t& delivered, FileWriter& out) {
    int64_t ready = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      while (delivered + ready < placed && piece(delivered + ready).stage == Stage::written) {
        ++ready;
      }
    }
    bool moved = ready > 0;
    for (; ready > 0; --ready) {
      deliver(piece(delivered++), out);
      if (block_ends.front() == delivered) {
        block_ends.pop_front();
        ++blocks_done;
      }
    }
    return moved;
  }

  // Nothing to do but wait for the helpers. Without any, or beside a
  // single one, the program's thread does tasks itself; beside more it
  // keeps to its own work, since a task would hold up the reads and the
  // output.
  void wait_for_pieces(int64_t delivered) {
    std::unique_lock<std::mutex> lock(mutex);
    Piece* p = nullptr;
    bool writing = false;
    if ((threads.empty() || options.program_works) && take_task(p, writing)) {
      lock.unlock();
      bool whole = perform(p, writing, staging[0].get());
      lock.lock();
      finished(*p, writing, whole);
      return;
    }
    // Beside a single helper, a new task wakes it too.
    awaited = delivered;
    progress_made.wait(lock, [&] {
      return (delivered < placed && piece(delivered).stage == Stage::written) ||
             (options.program_works && (!writes.empty() || !scans.empty()));
    });
    awaited = -1;
  }

  void encode(FileWriter& out, Encoder& encoder) {
    start_text(out, encoder);
    start_workers();
    int64_t delivered = 0;
    for (;;) {
      bool moved = deliver_written(delivered, out);
      if (!input_ended && blocks_read - blocks_done < options.blocks) {
        read_block();
        moved = true;
      }
      if (input_ended && delivered == pieces_made) break;
      if (!moved) wait_for_pieces(delivered);
    }
    // The last block, full or not, goes back to the writer, which is
    // empty: the writer's blocks stay where they were.
    out.write(ring_block(blocks_out), text_end - blocks_out * block_size);
    encoder.continue_from(Encoder::Layout{text.position, text.remainder, text.column}, crc,
                          open_value, open_length);
    progress.set_counter(text.counter);
    std::lock_guard<std::mutex> lock(mutex);
    read_failed = read_failed || input_faulted;
  }

  FileSystem& platform;
  Progress& progress;
  int input;
  int64_t read_size;
  ParallelEncodeOptions options;
  int64_t pieces_per_block = 1;
  int64_t text_capacity = 0;
  bool viewing = true;               // until the platform answers NO_VIEW
  std::vector<StreamBuffer> blocks;  // for reads, made at the first
  std::vector<Piece> ring;
  std::vector<StreamBuffer> staging;  // [0] for the program's thread
  int64_t ring_blocks = 0;
  int64_t block_size = 0;
  int64_t ring_bytes = 0;
  StreamBuffer out_ring;

  // The program's thread alone.
  int64_t blocks_read = 0;
  int64_t blocks_done = 0;
  std::deque<int64_t> block_ends;  // one past each block's last piece
  bool input_ended = false;
  bool read_failed = false;
  int64_t bytes_read = 0;
  int64_t expected_length = 0;
  int64_t delivered_end = 0;  // the output delivered so far
  int64_t blocks_out = 0;     // blocks of the ring handed to the output

  // Shared, under the mutex.
  std::mutex mutex;
  std::condition_variable work_ready;     // the helpers wait here
  std::condition_variable progress_made;  // the program's thread waits here
  std::deque<Piece*> scans;
  std::deque<Piece*> writes;
  int64_t pieces_made = 0;
  int64_t awaited = -1;  // the piece the program's thread waits for
  bool stopping = false;
  bool input_faulted = false;  // a pass over a piece met a fault
  int64_t blocks_written = 0;  // blocks_out as the helpers know it
  int64_t queued_for_writing = 0;
  // What place() adds up, with the pieces placed so far.
  int64_t placed = 0;
  TextState text;
  int open_value = -1;
  int64_t open_length = 0;
  int64_t text_end = 0;  // the output's length with the pieces placed
  uint32_t crc = 0;

  std::vector<std::thread> threads;
};

ParallelEncoder::ParallelEncoder(FileSystem& platform, Progress& progress, int input,
                                 int64_t read_size, const ParallelEncodeOptions& options)
    : impl_(std::make_unique<Impl>(platform, progress, input, read_size, options)) {}

ParallelEncoder::~ParallelEncoder() = default;

bool ParallelEncoder::read_first() { return impl_->read_block(); }

void ParallelEncoder::expect_length(int64_t length) { impl_->expected_length = length; }

bool ParallelEncoder::read_failed() const { return impl_->read_failed; }

void ParallelEncoder::encode(FileWriter& out, Encoder& encoder) { impl_->encode(out, encoder); }

}  // namespace ruvo
