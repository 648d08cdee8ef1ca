#include "codec/encoder.h"

#include "codec/crc32.h"
#include "codec/progress.h"
#include "platform/dos_time.h"

namespace ruvo {

namespace {

// v mod 3 for every byte value, the digit that goes into the remainder.
constexpr auto make_digits() {
  std::array<uint8_t, 256> digits{};
  for (int v = 0; v < 256; ++v) digits[static_cast<size_t>(v)] = static_cast<uint8_t>(v % 3);
  return digits;
}
constexpr std::array<uint8_t, 256> DIGITS = make_digits();

// The most one symbol can write: a count, a quotient and a remainder
// character, the closing group's four blanks and remainder, and a line end
// after any of them.
constexpr int64_t SYMBOL_ROOM = 32;

}  // namespace

// The working values held in locals while symbols are written, so that the
// compiler can keep them in registers: stores through the output pointer
// could otherwise alias them.
struct Encoder::State {
  int column;
  int position;
  int remainder;
  int64_t counter;
  int64_t threshold;
  uint8_t* out;
  uint8_t* room_end;

  void put(uint8_t c) {
    *out++ = c;
    if (column++ > DATA_LINE_LENGTH - 2) {
      *out++ = '\r';
      *out++ = '\n';
      column = 0;
    }
  }
};

Encoder::State Encoder::load() {
  const WorkingValues& w = session_.work;
  return State{w.line_column,      w.group_position, w.remainder_accumulator, w.progress_counter,
               w.progress_threshold, out_.cursor(),    out_.limit() - SYMBOL_ROOM};
}

void Encoder::store(const State& s) {
  WorkingValues& w = session_.work;
  w.line_column = s.column;
  w.group_position = s.position;
  w.remainder_accumulator = s.remainder;
  w.progress_counter = s.counter;
  w.progress_threshold = s.threshold;
  out_.advance_to(s.out);
}

void Encoder::flush(State& s) {
  out_.advance_to(s.out);
  out_.flush();
  s.out = out_.cursor();
}

void Encoder::progress(State& s) {
  store(s);
  show_progress(session_);
  s.threshold = session_.work.progress_threshold;
}

inline void Encoder::emit(State& s, int value, int count, bool last) {
  if (s.counter++ > s.threshold) progress(s);
  if (s.out > s.room_end) flush(s);
  if (count > 1) s.put(static_cast<uint8_t>(COUNT_BASE + count));
  auto quotient = static_cast<uint8_t>(QUOTIENT_BASE + value / 3);
  s.remainder += DIGITS[static_cast<size_t>(value)] * DIGIT_WEIGHT[s.position];
  if (s.position++ == 3) {
    s.put(quotient);
    s.put(static_cast<uint8_t>(s.remainder));
    s.remainder = REMAINDER_BASE;
    s.position = 0;
  } else {
    s.put(quotient);
  }
  if (last) {
    while (s.position <= 3) {
      ++s.position;
      s.put(' ');
    }
    s.put(static_cast<uint8_t>(s.remainder));
  }
}

void Encoder::feed(const uint8_t* data, size_t n) {
  if (n == 0) return;
  session_.crc_accumulator = crc32_update(session_.crc_accumulator, data, n);
  State s = load();
  const uint8_t* p = data;
  const uint8_t* end = data + n;
  int value = run_value_;
  int64_t length = run_length_;
  if (value < 0) {
    value = *p++;
    length = 1;
  }
  while (p < end) {
    uint8_t b = *p++;
    if (b == value) {
      // A run longer than nine goes out in symbols of nine as it grows.
      if (++length > MAX_RUN) {
        emit(s, value, MAX_RUN, false);
        length -= MAX_RUN;
      }
    } else {
      emit(s, value, static_cast<int>(length), false);
      value = b;
      length = 1;
    }
  }
  run_value_ = value;
  run_length_ = length;
  store(s);
}

void Encoder::finish() {
  if (run_value_ < 0) return;
  emit_symbol(run_value_, static_cast<int>(run_length_), true);
  run_value_ = -1;
  run_length_ = 0;
}

void Encoder::emit_symbol(int value, int count, bool last) {
  State s = load();
  emit(s, value, count, last);
  store(s);
}

void Encoder::put_data_char(uint8_t c) {
  out_.reserve(SYMBOL_ROOM);
  State s = load();
  s.put(c);
  store(s);
}

Outcome encode_file(Session& session, int input, const DerivedNames& names) {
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

  FileReader reader(platform, input);
  FileWriter writer(platform, output);
  auto close_all = [&] {
    session.screen.close_window(window);
    platform.close(input);
    return platform.close(output);
  };

  if (!reader.refill()) {
    close_all();
    return Outcome{"File empty.", "  ", 40, "File empty.\n", false};
  }
  writer.write(format_text("startruvo %s %ld %d\r\n",
                           {header_name(names.base_name), session.work.file_size,
                            session.format_version}));
  Encoder encoder(session, writer);
  do {
    encoder.feed(reader.data(), static_cast<size_t>(reader.available()));
    reader.consume(reader.available());
  } while (reader.refill());

  if (writer.failed()) {
    close_all();
    return disk_error_outcome(names.output_name);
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
  return Outcome{"Regular End of File.", "  ", 40, "Regular End of File.\n", true};
}

}  // namespace ruvo
