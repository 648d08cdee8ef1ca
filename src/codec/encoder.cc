#include "codec/encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "codec/cpu_features.h"
#include "codec/crc32.h"
#include "codec/encoder_kernels.h"
#include "codec/parallel_encoder.h"
#include "codec/progress.h"
#include "platform/dos_time.h"

namespace ruvo {

namespace {

// Characters staged before they are cut into lines.
constexpr int64_t STAGING_SIZE = 64 * 1024;
// The most one symbol can stage: a count, a quotient and a remainder
// character, and the closing group's blanks and remainder.
constexpr int64_t SYMBOL_ROOM = 16;

using kernels::DIGITS;
using kernels::QUOTIENTS;
using kernels::stage_single_blocks;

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

Encoder::Encoder(Session& session, FileWriter& out)
    : session_(session), out_(out), staging_(new uint8_t[STAGING_SIZE]),
      staged_end_(staging_.get()) {}

Encoder::State Encoder::load() {
  const WorkingValues& w = session_.work;
  return State{w.group_position, w.remainder_accumulator, w.progress_counter,
               w.progress_threshold, staged_end_,
               staging_.get() + STAGING_SIZE - SYMBOL_ROOM};
}

void Encoder::store(const State& s) {
  WorkingValues& w = session_.work;
  w.group_position = s.position;
  w.remainder_accumulator = s.remainder;
  w.progress_counter = s.counter;
  w.progress_threshold = s.threshold;
  staged_end_ = s.out;
}

Encoder::State Encoder::progressed(State s) {
  store(s);
  show_progress(session_);
  s.threshold = session_.work.progress_threshold;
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
  int column = session_.work.line_column;
  while (p < end) {
    // The rest of the current line, or what is staged if that is less.
    int64_t take = std::min<int64_t>(DATA_LINE_LENGTH - column, end - p);
    bool line_ends = column + take == DATA_LINE_LENGTH;
    int64_t need = take + (line_ends ? 2 : 0);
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
        o += 2;
      }
      out_.advance_to(o);
    }
    p += take;
    column = line_ends ? 0 : column + static_cast<int>(take);
  }
  session_.work.line_column = column;
  staged_end_ = staging_.get();
}

inline void Encoder::emit(State& s, int value, int count, bool last) {
  // The rare calls take the state by value, so that it never has an
  // address and can live in registers.
  if (s.counter++ > s.threshold) s = progressed(s);
  if (s.out > s.room_end) s = with_room(s);
  uint8_t* o = kernels::stage_symbol(s.out, s.position, s.remainder, value, count);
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

void Encoder::feed(const uint8_t* data, size_t n) {
  if (n == 0) return;
  session_.crc_accumulator = crc32_update(session_.crc_accumulator, data, n);
  State s = load();
  const uint8_t* p = data;
  const uint8_t* end = data + n;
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
  // The walk's view of the encoder: runs go out as symbols with the
  // progress display, and blocks of runs of one stop short of the next
  // percentage, so that it is drawn where the one-by-one path draws it.
  struct Sink {
    Encoder& encoder;
    State& s;
    int64_t& carried;
    [[gnu::always_inline]] void run(const uint8_t* first, const uint8_t* last) {
      encoder.emit_run(s, *last, carried + (last + 1 - first));
      carried = 0;
    }
    [[gnu::always_inline]] bool group_start() const { return carried == 0 && s.position == 0; }
    [[gnu::always_inline]] int64_t block_room(int64_t blocks) const {
      blocks = std::min<int64_t>(blocks, (s.room_end - s.out) / 20 - 1);
      int64_t slack = s.threshold - s.counter + 1;
      return std::min<int64_t>(blocks, slack > 0 ? slack / 16 : 0);
    }
    [[gnu::always_inline]] uint8_t* out() const { return s.out; }
    [[gnu::always_inline]] void staged(int64_t blocks) {
      s.out += 20 * blocks;
      s.counter += 16 * blocks;
    }
    [[gnu::always_inline]] bool make_room() {
      if (s.room_end - s.out >= 64) return false;  // held back by the display
      s = encoder.with_room(s);
      return true;
    }
  } sink{*this, s, carried};
  const uint8_t* run_start = kernels::walk_runs(p, end, end - 1, cpu_has_ssse3(), sink);
  // The last run stays open, since the next chunk may go on with it.
  run_value_ = end[-1];
  run_length_ = carried + (end - run_start);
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

void Encoder::emit_symbol(int value, int count, bool last) {
  State s = load();
  emit(s, value, count, last);
  store(s);
}

void Encoder::put_data_char(uint8_t c) {
  State s = load();
  if (s.out > s.room_end) s = with_room(s);
  *s.out++ = c;
  store(s);
}

Outcome encode_file(Session& session, int input, const DerivedNames& names) {
  EncodeOptions options;
  if (parallel_encode_pays(session.work.file_size)) options.parallel = default_parallel_options();
  return encode_file(session, input, names, options);
}

Outcome encode_file(Session& session, int input, const DerivedNames& names,
                    const EncodeOptions& options) {
  Platform& platform = session.platform;
  DosDateTime stamp{};
  platform.get_date_time(input, stamp);
  session.work.write_status = 1;

  // Replacing the input with its own encoding would destroy it.
  if (platform.same_file(input, names.output_name)) {
    platform.close(input);
    return cant_open_outcome(names.output_name);
  }
  int output = platform.create_output(names.output_name);
  if (output < 0) {
    platform.close(input);
    return cant_open_outcome(names.output_name);
  }
  session.work.progress_step = progress_step_for(session.work.file_size);
  Window window = open_progress_window(session);
  show_progress_label(session, "Encoded     ");
  session.crc_accumulator = 0;

  FileWriter writer(platform, output, options.write_size);
  auto close_all = [&] {
    session.screen.close_window(window);
    platform.close(input);
    return platform.close(output);
  };

  // Large inputs are encoded by several threads, with the same reads, the
  // same text and the same progress display.
  std::optional<FileReader> reader;
  std::optional<ParallelEncoder> parallel;
  bool has_data;
  if (options.parallel) {
    parallel.emplace(session, input, options.read_size, *options.parallel);
    has_data = parallel->read_first();
  } else {
    reader.emplace(platform, input, options.read_size);
    has_data = reader->refill();
  }
  // A read that fails ends the input early: the encoding would be short,
  // and its checksum that of the short file, so it is no regular end.
  auto read_failed = [&] { return reader ? reader->failed() : parallel->read_failed(); };
  if (!has_data) {
    close_all();
    if (read_failed()) return read_error_outcome(names.base_name);
    return make_outcome(Status::failed, message_of("File empty."));
  }
  writer.write(format_text("startruvo %s %ld %d\r\n",
                           {header_name(names.base_name), session.work.file_size,
                            session.format_version}));
  Encoder encoder(session, writer);
  if (parallel) {
    parallel->encode(writer, encoder);
  } else {
    // The text of each block read goes to the writer at once, so that
    // what stands unwritten when the input ends is the writer's last
    // block alone, whichever encoder made the text.
    do {
      encoder.feed(reader->data(), static_cast<size_t>(reader->available()));
      reader->consume(reader->available());
      encoder.flush_lines();
    } while (reader->refill());
  }

  if (writer.failed()) {
    close_all();
    return disk_error_outcome(names.output_name);
  }
  if (read_failed()) {
    close_all();
    return read_error_outcome(names.base_name);
  }
  encoder.finish();
  writer.write(format_text("\r\nendruvo %ld %ld\r\n",
                           {static_cast<int32_t>(session.crc_accumulator),
                            dos_date_time_value(stamp)}));
  writer.flush();
  show_progress_done(session);
  // Every write counts, the last block and the close included: an output
  // that did not reach the disk whole is never reported as a regular end.
  bool closed = close_all();
  if (writer.failed() || !closed) {
    session.work.write_status = -1;
    return disk_error_outcome(names.output_name);
  }
  return make_outcome(Status::succeeded, message_of("Regular End of File."));
}

}  // namespace ruvo
