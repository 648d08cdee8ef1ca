#include "codec/encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "codec/crc32.h"
#include "codec/encoder_kernels.h"
#include "codec/kernels.h"
#include "codec/parallel_encoder.h"
#include "codec/progress.h"
#include "codec/run_scan.h"
#include "codec/run_staging.h"
#include "platform/dos_time.h"
#include "platform/mapped_read.h"
#include "text/format.h"

namespace ruvo {

namespace {

// Characters staged before they are cut into lines.
constexpr int64_t STAGING_SIZE = 64 * 1024;
// The most one symbol can stage: a count, a quotient and a remainder
// character, and the closing group's blanks and remainder.
constexpr int64_t SYMBOL_ROOM = 16;

}  // namespace

// The working values held in locals while symbols are staged, so that the
// compiler can keep them in registers: stores through the staging pointer
// could otherwise alias them.
struct Encoder::State {
  int position;
  int remainder;
  int64_t counter;
  int64_t threshold;
  uint8_t* out;
  uint8_t* room_end;
};

Encoder::Encoder(FileWriter& out, Progress& progress, const Kernels& kernels)
    : out_(out),
      progress_(progress),
      kernels_(kernels),
      staging_(new uint8_t[STAGING_SIZE]),
      staged_end_(staging_.get()) {}

Encoder::State Encoder::load() {
  return State{
      layout_.group_position, layout_.remainder, progress_.counter(),
      progress_.threshold(),  staged_end_,       staging_.get() + STAGING_SIZE - SYMBOL_ROOM};
}

void Encoder::store(const State& s) {
  layout_.group_position = s.position;
  layout_.remainder = s.remainder;
  progress_.set_counter(s.counter);
  staged_end_ = s.out;
}

void Encoder::continue_from(const Layout& layout, uint32_t checksum, int run_value,
                            int64_t run_length) {
  layout_ = layout;
  checksum_ = checksum;
  run_value_ = run_value;
  run_length_ = run_length;
}

Encoder::State Encoder::progressed(State s) {
  store(s);
  s.threshold = progress_.redraw(s.counter);
  return s;
}

Encoder::State Encoder::with_room(State s) {
  staged_end_ = s.out;
  flush_lines();
  s.out = staged_end_;
  return s;
}

void Encoder::flush_lines() {
  const uint8_t* p = staging_.get();
  const uint8_t* end = staged_end_;
  int column = layout_.line_column;
  while (p < end) {
    // The rest of the current line, or what is staged if that is less.
    int64_t take = std::min<int64_t>(DATA_LINE_LENGTH - column, end - p);
    bool line_ends = column + take == DATA_LINE_LENGTH;
    int64_t need = take + (line_ends ? LINE_END_LENGTH : 0);
    uint8_t* o = out_.cursor();
    if (out_.limit() - o < need) {
      // Where the writer's block fills up: it is filled to its end, so
      // that the output goes out in whole blocks whatever the lines.
      out_.write(p, take);
      if (line_ends) out_.write("\r\n");
    } else {
      std::memcpy(o, p, static_cast<size_t>(take));
      o += take;
      if (line_ends) {
        o[0] = '\r';
        o[1] = '\n';
        o += LINE_END_LENGTH;
      }
      out_.advance_to(o);
    }
    p += take;
    column = line_ends ? 0 : column + static_cast<int>(take);
  }
  layout_.line_column = column;
  staged_end_ = staging_.get();
}

inline void Encoder::emit(State& s, int value, int count, bool last) {
  // The rare calls take the state by value, so that it never has an
  // address and can live in registers.
  if (s.counter++ > s.threshold) s = progressed(s);
  if (s.out > s.room_end) s = with_room(s);
  uint8_t* o = encoding::stage_symbol(s.out, s.position, s.remainder, value, count);
  if (last) {
    // The closing group: a blank for each position left, then its
    // remainder; a group just completed is followed by one of four blanks.
    do {
      *o++ = ' ';
    } while (++s.position <= 3);
    *o++ = static_cast<uint8_t>(s.remainder);
  }
  s.out = o;
}

inline void Encoder::emit_run(State& s, int value, int64_t length) {
  // A run longer than nine goes out in symbols of nine, then the rest.
  for (; length > MAX_RUN; length -= MAX_RUN) emit(s, value, MAX_RUN, false);
  emit(s, value, static_cast<int>(length), false);
}

// Stages the complete runs of [p, end), end[0] unlike end[-1], through
// the run staging kernel, in stretches that stop short of the next redraw
// of the progress display: a symbol takes a byte at least, so a stretch of
// no more bytes than the symbols left before the redraw cannot pass it.
// The run at the redraw, and any run the kernel leaves (a long one), goes
// out symbol by symbol.
void Encoder::stage_runs(State& s, const uint8_t* p, const uint8_t* end) {
  const uint8_t* const staging_end = staging_.get() + STAGING_SIZE;
  while (p < end) {
    if (staging_end - s.out < STAGE_RUNS_ROOM) s = with_room(s);
    const uint8_t* cut = end;
    // The threshold of a display that never redraws is the largest there
    // is: the gap is taken before anything is added to it.
    const int64_t gap = s.threshold - s.counter;
    if (gap < end - p) {
      cut = p + std::max<int64_t>(gap + 1, 0);
      while (cut > p && cut[-1] == cut[0]) --cut;  // back to the start of its run
    }
    if (cut > p) {
      StagingCursor c{s.out, s.position, s.remainder};
      const uint8_t* const stopped = kernels_.stage_runs(p, cut, c, staging_end);
      s.counter += c.symbols;
      s.out = c.out;
      s.position = c.position;
      s.remainder = c.remainder;
      p = stopped;
      // Stopped for room, or at the end of the stretch: go on from there.
      if (p == cut || staging_end - s.out < STAGE_RUNS_ROOM) continue;
    }
    const int64_t length = leading_run(p, end - p);
    emit_run(s, *p, length);
    p += length;
  }
}

void Encoder::feed(const uint8_t* data, size_t n) {
  if (n == 0) return;
  checksum_ = kernels_.crc32(checksum_, data, n);
  State s = load();
  const uint8_t* p = data;
  const uint8_t* const end = data + n;
  // The run left open by the previous chunk ends at once if this chunk
  // begins with another byte; otherwise it goes on from here.
  int64_t carried = 0;
  if (run_value_ >= 0) {
    if (*p == run_value_) {
      carried = run_length_;
    } else {
      emit_run(s, run_value_, run_length_);
    }
  }
  // The last run stays open, since the next chunk may go on with it.
  const int64_t last = run_ending_at(data, 0, static_cast<int64_t>(n));
  const uint8_t* const last_start = end - last;
  if (last_start != p) {
    const int64_t first = leading_run(p, last_start - p);
    emit_run(s, *p, carried + first);
    carried = 0;
    stage_runs(s, p + first, last_start);
  }
  run_value_ = end[-1];
  run_length_ = carried + last;
  store(s);
}

void Encoder::finish() {
  if (run_value_ < 0) return;
  State s = load();
  for (; run_length_ > MAX_RUN; run_length_ -= MAX_RUN) emit(s, run_value_, MAX_RUN, false);
  emit(s, run_value_, static_cast<int>(run_length_), true);
  store(s);
  run_value_ = -1;
  run_length_ = 0;
  flush_lines();
}

namespace {

// The input's bytes on their way into the text, through whichever encoder
// the options choose: large inputs go through several threads, with the
// same reads, the same text and the same progress display.
class BodyEncoder {
 public:
  BodyEncoder(FileSystem& platform, int input, Progress& progress, const EncodeOptions& options,
              int64_t file_size) {
    bool parallel = options.encoder == EncoderChoice::parallel ||
                    (options.encoder == EncoderChoice::by_size && parallel_encode_pays(file_size));
    if (parallel) {
      ParallelEncodeOptions division = options.parallel;
      if (options.encoder == EncoderChoice::by_size) division = default_parallel_options();
      parallel_.emplace(platform, progress, input, options.read_size, division);
      parallel_->expect_length(file_size);
    } else {
      reader_.emplace(platform, input, options.read_size);
      reader_->expect_length(file_size);
    }
  }

  // The first read; false when it gave nothing.
  bool read_first() { return reader_ ? reader_->refill() : parallel_->read_first(); }

  // Encodes the rest of the input. The text of each block read goes to
  // the writer at once, so that what stands unwritten when the input ends
  // is the writer's last block alone, whichever encoder made the text.
  void encode(FileWriter& writer, Encoder& encoder) {
    if (parallel_) {
      parallel_->encode(writer, encoder);
      return;
    }
    do {
      const bool fed = read_mapped(
          [&] { encoder.feed(reader_->data(), static_cast<size_t>(reader_->available())); });
      whole_ = whole_ && fed;
      reader_->consume(reader_->available());
      encoder.flush_lines();
    } while (reader_->refill());
  }

  // A read that fails ends the input early, and so does a file that
  // shrinks: the encoding would be short, or hold zeros for the bytes lost,
  // and its checksum that of another file, so it is no regular end.
  bool read_failed() const {
    return !whole_ || (reader_ ? reader_->failed() : parallel_->read_failed());
  }

 private:
  std::optional<FileReader> reader_;
  std::optional<ParallelEncoder> parallel_;
  bool whole_ = true;  // no byte fed faulted
};

std::string header_line(std::string_view base_name, int64_t file_size) {
  return format_text("%s %s %ld %d\r\n",
                     {START_MARKER, header_name(base_name), file_size, FORMAT_VERSION});
}

std::string trailer_line(uint32_t checksum, const DosDateTime& stamp) {
  return format_text("\r\n%s %ld %ld\r\n",
                     {END_MARKER, static_cast<int32_t>(checksum), dos_date_time_value(stamp)});
}

}  // namespace

Outcome encode_file(FileSystem& platform, Reporter& reporter, int input, const DerivedNames& names,
                    int64_t file_size, const EncodeOptions& options) {
  DosDateTime stamp{};
  platform.get_date_time(input, stamp);
  // Replacing the input with its own encoding would destroy it.
  if (!options.to_standard_output && platform.same_file(input, names.output_name)) {
    platform.close(input);
    return replaces_input_outcome(names.output_name);
  }
  int output = options.to_standard_output ? platform.open_standard_output()
                                          : platform.create_output(names.output_name);
  if (output < 0) {
    platform.close(input);
    return cant_open_outcome(names.output_name);
  }
  Progress progress(reporter, file_size);
  progress.begin();
  progress.show_label("Encoded     ");
  FileWriter writer(platform, output, options.write_size);
  // An output that is not a regular end never replaces a file that was
  // already there: it is kept beside it, and the outcome says so.
  std::string kept;
  auto close_all = [&](bool verified) {
    progress.end();
    platform.close(input);
    ClosedOutput closed = platform.close_output(output, verified);
    if (closed.kept_beside(names.output_name)) kept = closed.name;
    return closed.ok;
  };
  auto with_kept = [&](Outcome outcome) {
    if (outcome.succeeded()) mark_routine(outcome.messages);
    if (!kept.empty()) outcome.then(kept_beside_message(names.output_name, kept));
    return outcome;
  };

  BodyEncoder body(platform, input, progress, options, file_size);
  if (!body.read_first()) {
    close_all(false);
    if (body.read_failed()) return with_kept(read_error_outcome(names.base_name));
    return with_kept(make_outcome(Status::failed, message_of("File empty.")));
  }
  writer.write(header_line(names.base_name, file_size));
  Encoder encoder(writer, progress);
  body.encode(writer, encoder);
  if (writer.failed() || body.read_failed()) {
    close_all(false);
    return with_kept(writer.failed() ? disk_error_outcome(names.output_name)
                                     : read_error_outcome(names.base_name));
  }
  encoder.finish();
  writer.write(trailer_line(encoder.checksum(), stamp));
  writer.flush();
  progress.show_done();
  // Every write counts, the last block and the close included: an output
  // that did not reach the disk whole is never reported as a regular end.
  bool closed = close_all(!writer.failed());
  if (writer.failed() || !closed) return with_kept(disk_error_outcome(names.output_name));
  // A verified output may still have been kept beside a file that this
  // run wrote or must still read.
  return with_kept(make_outcome(Status::succeeded, message_of("Regular End of File.")));
}

}  // namespace ruvo
