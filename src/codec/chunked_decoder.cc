#include "codec/chunked_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/crc32.h"
#include "codec/encoded_format.h"
#include "codec/group_decoder.h"
#include "codec/group_kernels.h"
#include "platform/mapped_read.h"
#include "platform/worker_thread.h"

// The text is cut into chunks of whole lines, which helpers decode into
// slots of their own; the program's thread hands the slots to the output
// in order, redraws the progress and joins the checksums. Beside a single
// helper it decodes chunks too while the next one to hand on is not
// ready, taking them from the same count of chunks taken.
//
// Where the groups of a chunk begin depends on what came before it only
// through the number of characters before it that are not count characters
// (every group holds five of them: four symbols and its remainder), taken
// modulo 5. Each helper counts its chunk's, takes the running figure from
// the chunk before, passes it on, and decodes the groups that begin in its
// chunk, the last one reading on into the next line. That the count put
// every group where it is (so for text as the encoder writes it) is proved
// in order: a chunk's groups must begin where those of the chunk before
// ended. With one decoder alone the chunks are decoded in turn, each from
// where the one before ended, and there is nothing to count.
//
// Every decoder, the program's thread included, reads the mapped input
// inside read_mapped: a view whose file shrank faults where it is read,
// and the decode then fails as after a failed read.

namespace ruvo {

namespace {

constexpr int MAX_WORKERS = 4;
constexpr int MAX_SLOTS = 6;
constexpr int64_t PLAIN_GROUP = 5;
// The lines of a chunk after the first unless the options say.
constexpr int64_t CHUNK_LINES = 2600;
// A helper's window holds up to a group's characters from the window
// before, then its lines, with room for the copies and the group kernels.
constexpr int64_t CARRIED_ROOM = 64;
constexpr int64_t WINDOW_ROOM = std::max(SPAN_INPUT_ROOM, GROUPS_ROOM) + 16;
// The widest line taken, and the narrowest (each vector copy a line).
constexpr int64_t WIDEST_LINE = 1024;
constexpr int64_t NARROWEST_LINE = 32;

// The program's thread brings the pages of a chunk in ahead of the single
// decoder by reading a byte every this many, the pages Linux maps around
// one that faults (a host that maps fewer leaves the rest to the decoder).
constexpr int64_t WARM_STEP = 65536;

constexpr int64_t CACHE_LINE = 64;

// The cut count of chunks, with this bit once the decode stops.
constexpr int64_t STOPPED = int64_t{1} << 62;

// Where a helper's window began: the joined offset of its first group in
// the chunk, and the bytes the chunk had written before it.
struct Checkpoint {
  int64_t joined;
  int64_t written;
};

struct Slot {
  // Set by the program's thread before the chunk is handed out.
  const uint8_t* text = nullptr;
  int64_t lines = 0;
  bool next_line = false;  // the line after the chunk is there for its last group
  // Set by the helper.
  int64_t skip = 0;       // characters at the start that end the group before
  int64_t end = 0;        // the joined offset after the last group decoded
  bool complete = false;  // every group that begins in the chunk was decoded
  bool faulted = false;
  int64_t written = 0;
  bool folded = false;  // crc holds the checksum of the bytes
  uint32_t crc = 0;
  std::vector<Checkpoint> checkpoints;
  StreamBuffer out;
  int64_t capacity = 0;
  std::atomic<int64_t> done{-1};  // the chunk whose results stand here
};

// The groups at the start of [p, p + n) as decode_group_span takes them:
// runs of groups of the usual form through the groups kernel, and between
// them the groups dense in count characters many at a time, or the one
// group of another form alone; the last few of the span one at a time.
// Clean lines hold no filler, so every group is followed by another.
SpanGroups decode_span(const uint8_t* p, int64_t n, int64_t max_bytes, uint8_t* out,
                       const Kernels& kernels) {
  if (kernels.decode_groups == nullptr) {
    return decode_group_span(p, n, max_bytes, out, kernels.decode_triples);
  }
  SpanGroups done;
  for (;;) {
    const int64_t room =
        std::min((n - done.used) / PLAIN_GROUP, (max_bytes - done.written) / GROUP_SYMBOLS);
    const int64_t groups =
        room > 0 ? kernels.decode_groups(p + done.used, room, out + done.written) : 0;
    done.used += PLAIN_GROUP * groups;
    done.written += GROUP_SYMBOLS * groups;
    SpanGroups other = decode_counted_groups(p + done.used, n - done.used, max_bytes - done.written,
                                             out + done.written);
    if (other.used == 0) {
      other = decode_group_span(p + done.used, n - done.used, max_bytes - done.written,
                                out + done.written, nullptr);
    }
    if (other.used == 0) return done;
    done.used += other.used;
    done.written += other.written;
  }
}

int default_workers() { return std::clamp(processor_count() - 1, 0, MAX_WORKERS); }

class ChunkedDecode {
 public:
  ChunkedDecode(TextInput& in, FileWriter& out, Progress& progress, const Kernels& kernels,
                const ChunkedDecodeOptions& options, int workers, bool program_decodes,
                bool program_writes, LineLayout layout)
      : layout_(layout),
        width_(layout.width),
        stride_(layout.stride()),
        in_(in),
        out_(out),
        progress_(progress),
        kernels_(kernels),
        options_(options),
        workers_(workers),
        decoders_(workers + (program_decodes ? 1 : 0)),
        program_writes_(program_writes),
        program_folds_(program_writes && decoders_ == 1),
        chunk_lines_(options.chunk_lines > 0 ? options.chunk_lines
                     : program_folds_        ? 2 * CHUNK_LINES
                                             : CHUNK_LINES),
        window_lines_(std::max<int64_t>(1, options.window_lines)),
        slots_(static_cast<size_t>(
            std::clamp(options.slots > 0 ? options.slots : decoders_ + (program_folds_ ? 4 : 2), 2,
                       MAX_SLOTS))),
        carries_(2 * slots_.size()) {
    const int64_t most_lines =
        std::max(lines_of(options.first_chunk_lines), lines_of(chunk_lines_));
    // Four bytes a character at most (a group of nine writes 36).
    const int64_t capacity = 4 * (width_ * most_lines + GROUP_CHARACTERS) + 4 * 64;
    for (Slot& s : slots_) {
      s.out = make_stream_buffer(capacity);
      s.capacity = capacity;
      s.checkpoints.reserve(static_cast<size_t>(most_lines / window_lines_ + 2));
    }
    for (auto& c : carries_) c.store(0, std::memory_order_relaxed);
    if (program_decodes) own_window_ = make_window();
  }

  ~ChunkedDecode() { stop_workers(); }

  uint32_t run();

 private:
  // Lines of this layout for as many of 76 characters, at least one.
  int64_t lines_of(int64_t lines76) const {
    return std::max<int64_t>(1, lines76 * DATA_LINE_LENGTH / width_);
  }
  // The input place of a joined offset of the chunk at text.
  const uint8_t* place_of(const uint8_t* text, int64_t joined) const {
    return text + joined / width_ * stride_ + joined % width_;
  }
  Slot& slot(int64_t index) { return slots_[static_cast<size_t>(index) % slots_.size()]; }
  bool start_workers();
  void stop_workers();
  StreamBuffer make_window() const {
    return make_stream_buffer(CARRIED_ROOM + window_lines_ * width_ + WINDOW_ROOM);
  }
  void work();
  void decode_taken(int64_t index, uint8_t* window, int64_t& single_skip);
  bool help();
  void wait_for(Slot& s, int64_t index);
  void decode_chunk(Slot& s, int64_t index, uint8_t* window, int64_t& single_skip);
  int64_t skip_from_count(Slot& s, int64_t index);
  void decode_lines(Slot& s, uint8_t* window);
  void prefetch_lines(const Slot& s, int64_t line) const;
  bool extend();
  void cut_more();
  bool warm_ahead(int64_t index);
  void warm(const uint8_t* text, int64_t n);
  void deliver(const Slot& s);
  int64_t symbol_end_in(const Slot& s, int64_t target);

  const LineLayout layout_;
  const int64_t width_;
  const int64_t stride_;
  TextInput& in_;
  FileWriter& out_;
  Progress& progress_;
  const Kernels& kernels_;
  const ChunkedDecodeOptions& options_;
  const int workers_;
  const int decoders_;         // the helpers, and the program's thread if it decodes
  const bool program_writes_;  // the program's thread writes at once
  const bool program_folds_;   // and folds the checksums the decoder leaves,
                               // bringing pages in while it waits for it
  const int64_t chunk_lines_;  // of 76 characters, in a chunk after the first
  const int64_t window_lines_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;

  // The program's thread alone.
  const uint8_t* start_ = nullptr;  // the stretch of in-place blocks: its start
  const uint8_t* end_ = nullptr;    // and its end
  bool final_ = false;              // the stretch ends at end_
  bool cutting_done_ = false;
  int64_t lines_cut_ = 0;
  int64_t chunks_cut_ = 0;
  int64_t chunks_written_ = 0;
  const uint8_t* warmed_ = nullptr;  // the pages before it were brought in
  uint32_t crc_ = 0;
  std::vector<uint8_t> rejoined_;
  std::vector<uint8_t> line_;
  StreamBuffer own_window_;

  // Shared.
  std::atomic<int64_t> cut_{0};    // chunks handed out, with STOPPED
  std::atomic<int64_t> taken_{0};  // chunks a helper took
  // The program's thread found the last chunk it waited for not decoded.
  std::atomic<bool> program_waited_{false};
  // The running count after each chunk, by chunk index modulo their
  // number: (index + 1) << 4 | count modulo 5 << 1 | whether its last
  // character is a count character.
  std::vector<std::atomic<int64_t>> carries_;
};

bool ChunkedDecode::start_workers() {
  for (int w = 0; w < workers_; ++w) {
    try {
      threads_.push_back(start_worker_thread([this] { work(); }));
    } catch (const std::system_error&) {
      break;
    }
  }
  return !threads_.empty();
}

void ChunkedDecode::stop_workers() {
  cut_.fetch_or(STOPPED, std::memory_order_release);
  cut_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

// A helper: takes the chunks in turn as they are cut, until the decode
// stops. A chunk once cut is always decoded, so that the chunk after it
// gets its count.
void ChunkedDecode::work() {
  StreamBuffer window = make_window();
  int64_t single_skip = 0;
  for (;;) {
    const int64_t index = taken_.fetch_add(1, std::memory_order_relaxed);
    int64_t cut = cut_.load(std::memory_order_acquire);
    while ((cut & ~STOPPED) <= index && (cut & STOPPED) == 0) {
      cut_.wait(cut, std::memory_order_acquire);
      cut = cut_.load(std::memory_order_acquire);
    }
    if ((cut & ~STOPPED) <= index) return;
    decode_taken(index, window.get(), single_skip);
  }
}

void ChunkedDecode::decode_taken(int64_t index, uint8_t* window, int64_t& single_skip) {
  Slot& s = slot(index);
  s.faulted = !read_mapped([&] { decode_chunk(s, index, window, single_skip); });
  // A single decoder folds the checksum itself unless the program's thread
  // waited for the chunk before (the decoder is the slower of the two),
  // and even then when no chunk is cut after this one, which it would
  // otherwise wait for.
  s.folded = !program_folds_ || !program_waited_.load(std::memory_order_relaxed) ||
             (cut_.load(std::memory_order_acquire) & ~STOPPED) <= index + 1;
  if (s.folded) s.crc = kernels_.crc32(0, s.out.get(), static_cast<size_t>(s.written));
  s.done.store(index, std::memory_order_release);
  s.done.notify_all();
}

// The program's thread takes a chunk that is cut and that no helper took,
// and decodes it; false when there is none. It cut every chunk itself, so
// what the slot holds is its own.
bool ChunkedDecode::help() {
  if (!own_window_) return false;
  const int64_t cut = cut_.load(std::memory_order_relaxed) & ~STOPPED;
  int64_t index = taken_.load(std::memory_order_relaxed);
  while (index < cut) {
    if (taken_.compare_exchange_weak(index, index + 1, std::memory_order_relaxed)) {
      int64_t unused_skip = 0;  // several decoders: every chunk is counted
      decode_taken(index, own_window_.get(), unused_skip);
      return true;
    }
  }
  return false;
}

// Until the chunk at index is decoded, decoding others meanwhile, or
// bringing their pages in.
void ChunkedDecode::wait_for(Slot& s, int64_t index) {
  int64_t done = s.done.load(std::memory_order_acquire);
  program_waited_.store(done != index, std::memory_order_relaxed);
  for (; done != index; done = s.done.load(std::memory_order_acquire)) {
    if (!help() && !warm_ahead(index)) s.done.wait(done, std::memory_order_acquire);
  }
}

void ChunkedDecode::decode_chunk(Slot& s, int64_t index, uint8_t* window, int64_t& single_skip) {
  s.written = 0;
  s.checkpoints.clear();
  if (decoders_ > 1) {
    s.skip = skip_from_count(s, index);
  } else {
    // The one decoder decoded the chunk before.
    s.skip = single_skip;
  }
  decode_lines(s, window);
  single_skip = s.complete ? s.end - width_ * s.lines : 0;
}

// Counts the chunk (which also brings its pages in), takes the running
// count from the chunk before, passes it on, and gives the characters at
// the chunk's start that belong to the group before.
int64_t ChunkedDecode::skip_from_count(Slot& s, int64_t index) {
  const int64_t counted = kernels_.count_characters(s.text, stride_ * s.lines);
  const int64_t others = width_ * s.lines - counted;
  const bool last_counted = s.text[stride_ * s.lines - layout_.end - 1] > LAST_SYMBOL_CODE;
  int64_t before = 0;
  bool before_counted = false;
  if (index > 0) {
    std::atomic<int64_t>& from = carries_[static_cast<size_t>(index - 1) % carries_.size()];
    int64_t carry = from.load(std::memory_order_acquire);
    while ((carry >> 4) != index) {
      from.wait(carry, std::memory_order_acquire);
      carry = from.load(std::memory_order_acquire);
    }
    before = (carry >> 1) & 7;
    before_counted = (carry & 1) != 0;
  }
  const int64_t after = ((before + others) % PLAIN_GROUP + PLAIN_GROUP) % PLAIN_GROUP;
  std::atomic<int64_t>& to = carries_[static_cast<size_t>(index) % carries_.size()];
  to.store((index + 1) << 4 | after << 1 | (last_counted ? 1 : 0), std::memory_order_release);
  to.notify_all();
  // The group before wants this many more characters that are not count
  // characters; when it ended just before the chunk with a count character
  // after it, that character begins a group of five more.
  int64_t wanted = (PLAIN_GROUP - before) % PLAIN_GROUP;
  if (wanted == 0 && before_counted) wanted = PLAIN_GROUP;
  int64_t i = 0;
  for (int64_t seen = 0; seen < wanted && i < width_; ++i) {
    if (s.text[i] <= LAST_SYMBOL_CODE) ++seen;
  }
  return i;
}

// Asks for the window of lines from `line` on to be fetched into the cache
// while the one before is decoded: the processor's own fetching ahead stops
// at the end of every page.
void ChunkedDecode::prefetch_lines(const Slot& s, int64_t line) const {
  if (line >= s.lines) return;
  const uint8_t* from = s.text + stride_ * line;
  const int64_t n = stride_ * std::min(window_lines_, s.lines - line);
  for (int64_t i = 0; i < n; i += CACHE_LINE) __builtin_prefetch(from + i);
}

// The groups that begin in the chunk from s.skip on, a window of lines at
// a time; stops at the first group that reaches a line that is not clean.
void ChunkedDecode::decode_lines(Slot& s, uint8_t* window) {
  const int64_t data_end = width_ * s.lines;
  int64_t at = s.skip;  // the joined offset of the next group
  int64_t base = 0;     // the joined offset of window[0]
  int64_t held = 0;     // characters in the window
  // Keeps the characters from `at` on at the window's start; false when
  // more are left than a group has, which no clean line leaves.
  auto carry_over = [&](int64_t from_line) {
    const int64_t keep = base + held - at;
    if (keep > CARRIED_ROOM) return false;
    if (keep > 0) {
      std::memmove(window, window + (at - base), static_cast<size_t>(keep));
      held = keep;
      base = at;
    } else {
      held = 0;
      base = width_ * from_line;
    }
    return true;
  };
  auto decode_window = [&](int64_t length) {
    if (at >= base + length) return;
    const SpanGroups g =
        decode_span(window + (at - base), std::min(base + held, base + length) - at,
                    s.capacity - s.written - 4 * 64, s.out.get() + s.written, kernels_);
    at += g.used;
    s.written += g.written;
  };
  s.complete = false;
  for (int64_t line = 0; line < s.lines;) {
    const int64_t lines = std::min(window_lines_, s.lines - line);
    if (!carry_over(line)) {
      s.end = at;
      return;
    }
    prefetch_lines(s, line + lines);
    const int64_t got =
        kernels_.copy_clean_lines(s.text + stride_ * line, lines, layout_, window + held);
    held += width_ * got;
    line += got;
    s.checkpoints.push_back({at, s.written});
    decode_window(held);
    if (got < lines) {
      s.end = at;
      return;
    }
  }
  if (at < data_end) {
    // The last group goes on into the next line: one group at most.
    if (!carry_over(s.lines) || !s.next_line || base != at ||
        kernels_.copy_clean_lines(s.text + stride_ * s.lines, 1, layout_, window + held) != 1) {
      s.end = at;
      return;
    }
    held += width_;
    decode_window(std::min<int64_t>(held, GROUP_CHARACTERS));
    if (at < data_end) {
      s.end = at;
      return;
    }
  }
  s.end = at;
  s.complete = true;
}

// Takes the next block of the input into the stretch when it follows the
// stretch in memory and stays in place; false when the stretch ends.
bool ChunkedDecode::extend() {
  if (final_) return false;
  in_.consume(in_.available());
  const uint8_t* next = in_.data();
  const int64_t n = in_.available();
  if (n == 0 || next != end_ || !in_.reader().in_place()) {
    final_ = true;
    return false;
  }
  end_ += n;
  return true;
}

// Cuts chunks while slots are free and the stretch holds clean lines.
void ChunkedDecode::cut_more() {
  line_.resize(static_cast<size_t>(width_));
  while (!cutting_done_ && chunks_cut_ < chunks_written_ + static_cast<int64_t>(slots_.size())) {
    const int64_t index = chunks_cut_;
    const int64_t lines = lines_of(index == 0 ? options_.first_chunk_lines : chunk_lines_);
    const uint8_t* text = start_ + stride_ * lines_cut_;
    // The chunk, and the line after it for its last group.
    while (end_ - text < stride_ * (lines + 1) && extend()) {
    }
    const int64_t there = (end_ - text) / stride_;
    bool clean = false;
    if (there > 0 && !read_mapped([&] {
          clean = kernels_.copy_clean_lines(text, 1, layout_, line_.data()) == 1;
        })) {
      in_.reader().note_failed_read();
      clean = false;
    }
    if (!clean) {
      cutting_done_ = true;
      return;
    }
    Slot& s = slot(index);
    s.text = text;
    s.lines = std::min(lines, there);
    s.next_line = there > s.lines;
    if (!s.next_line) cutting_done_ = true;
    lines_cut_ += s.lines;
    ++chunks_cut_;
    cut_.store(chunks_cut_, std::memory_order_release);
    cut_.notify_all();
  }
}

// Beside the single decoder, while it decodes the chunk at index: brings
// the pages of the next chunk in that were not brought in before; false
// when there is none.
bool ChunkedDecode::warm_ahead(int64_t index) {
  if (!program_folds_) return false;
  for (int64_t next = index + 1; next < chunks_cut_; ++next) {
    const Slot& s = slot(next);
    const uint8_t* end = s.text + stride_ * (s.lines + (s.next_line ? 1 : 0));
    if (end > warmed_) {
      warm(s.text, end - s.text);
      return true;
    }
  }
  return false;
}

// Brings in the pages of [text, text + n) from where it stopped before, a
// byte read every WARM_STEP bytes (the host maps the pages around one that
// faults), so that the decoder finds them mapped rather than faulting them
// in itself. A fault here fails the read as the decoder's would.
void ChunkedDecode::warm(const uint8_t* text, int64_t n) {
  const uint8_t* from = std::max(text, warmed_);
  const uint8_t* const to = text + n;
  if (from >= to) return;
  uint8_t sum = 0;
  if (!read_mapped([&] {
        for (const uint8_t* p = from; p < to; p += WARM_STEP) {
          sum = static_cast<uint8_t>(sum + *static_cast<const volatile uint8_t*>(p));
        }
        sum = static_cast<uint8_t>(sum + *static_cast<const volatile uint8_t*>(to - 1));
      })) {
    in_.reader().note_failed_read();
  }
  warmed_ = to;
}

// The end of the symbol that writes byte `target` of the chunk, decoded
// again from the window it lies in.
int64_t ChunkedDecode::symbol_end_in(const Slot& s, int64_t target) {
  auto it = std::upper_bound(s.checkpoints.begin(), s.checkpoints.end(), target,
                             [](int64_t value, const Checkpoint& c) { return value < c.written; });
  if (it == s.checkpoints.begin()) return -1;
  const Checkpoint& from = *(it - 1);
  const int64_t to = it == s.checkpoints.end() ? s.end : it->joined;
  const int64_t n = to - from.joined;
  rejoined_.resize(static_cast<size_t>(n + 16));
  int64_t end = -1;
  bool whole = read_mapped([&] {
    for (int64_t k = from.joined; k < to;) {
      const int64_t take = std::min(width_ - k % width_, to - k);
      std::memcpy(rejoined_.data() + (k - from.joined), place_of(s.text, k),
                  static_cast<size_t>(take));
      k += take;
    }
    end = symbol_end(rejoined_.data(), n, target - from.written);
  });
  if (!whole) in_.reader().note_failed_read();
  return end < 0 ? -1 : from.written + end;
}

// Hands a chunk's bytes to the output, redrawing the progress at the
// symbols where the one-thread decoder redraws it.
void ChunkedDecode::deliver(const Slot& s) {
  const int64_t before = progress_.counter();
  const int64_t after = before + s.written;
  while (progress_.threshold() < after) {
    const int64_t end = symbol_end_in(s, progress_.threshold() - before);
    progress_.redraw(end < 0 ? after : before + end);
  }
  progress_.set_counter(after);
  const uint32_t crc =
      s.folded ? s.crc : kernels_.crc32(0, s.out.get(), static_cast<size_t>(s.written));
  if (program_writes_) {
    out_.write_block_now(s.out.get(), s.written);
  } else {
    out_.write_block(s.out.get(), s.written);
  }
  crc_ = crc32_shift(crc_, static_cast<uint64_t>(s.written)) ^ crc;
}

uint32_t ChunkedDecode::run() {
  start_ = in_.data();
  end_ = start_ + in_.available();
  if (!start_workers()) return 0;
  cut_more();
  const uint8_t* stop = start_;  // where the one-thread decoder goes on
  int64_t overshoot = 0;         // the last group's characters in the next chunk
  while (chunks_written_ < chunks_cut_) {
    const int64_t index = chunks_written_;
    Slot& s = slot(index);
    wait_for(s, index);
    if (s.faulted) {
      in_.reader().note_failed_read();
      break;
    }
    // The count put the groups elsewhere than they are.
    if (s.skip != overshoot) break;
    deliver(s);
    ++chunks_written_;
    stop = place_of(s.text, s.end);
    if (!s.complete) break;
    overshoot = s.end - width_ * s.lines;
    cut_more();
  }
  stop_workers();
  in_.step_back(stop, end_, stop - start_);
  return crc_;
}

// The layout of the line at p, of the n bytes there: its width and its
// line end; a width of 0 when it is none that the chunks take.
LineLayout layout_at(const uint8_t* p, int64_t n) {
  const int64_t most = std::min(n, WIDEST_LINE + 2);
  int64_t w = 0;
  while (w < most && p[w] != '\r' && p[w] != '\n') ++w;
  if (w < NARROWEST_LINE || w + 1 >= most) return LineLayout{0, 0};
  if (p[w] == '\n') return LineLayout{w, 1};
  if (p[w + 1] == '\n') return LineLayout{w, 2};
  return LineLayout{0, 0};
}

}  // namespace

uint32_t decode_clean_lines(TextInput& in, FileWriter& out, Progress& progress,
                            const Kernels& kernels, const ChunkedDecodeOptions& options,
                            int64_t header_size) {
  const int workers = options.workers < 0 ? default_workers() : options.workers;
  // A symbol writes nine bytes at most: with a redraw every nine bytes or
  // less, one symbol could pass two thresholds.
  const bool redraws_apart =
      progress.threshold() == INT64_MAX || progress.step() >= static_cast<int64_t>(MAX_RUN);
  if (workers <= 0 || header_size < options.min_size || !redraws_apart || in.pending() ||
      !in.at_line_start() || progress.counter() != 0) {
    return 0;
  }
  const uint8_t* p = in.data();
  const int64_t n = in.available();
  if (n == 0 || !in.reader().in_place()) return 0;
  LineLayout layout;
  if (!read_mapped([&] { layout = layout_at(p, n); })) in.reader().note_failed_read();
  if (layout.width == 0) return 0;
  const bool program_decodes = options.program_decodes > 0;
  const bool program_writes =
      options.program_writes < 0 ? workers == 1 && !program_decodes : options.program_writes > 0;
  ChunkedDecode decode(in, out, progress, kernels, options, workers, program_decodes,
                       program_writes, layout);
  return decode.run();
}

}  // namespace ruvo
