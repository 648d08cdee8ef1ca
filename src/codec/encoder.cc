#include "codec/encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "codec/cpu_features.h"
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

// Characters staged before they are cut into lines.
constexpr int64_t STAGING_SIZE = 64 * 1024;
// The most one symbol can stage: a count, a quotient and a remainder
// character, and the closing group's blanks and remainder.
constexpr int64_t SYMBOL_ROOM = 16;

// Quotient character of every byte value.
constexpr auto make_quotients() {
  std::array<uint8_t, 256> q{};
  for (int v = 0; v < 256; ++v) q[static_cast<size_t>(v)] = static_cast<uint8_t>(QUOTIENT_BASE + v / 3);
  return q;
}
constexpr std::array<uint8_t, 256> QUOTIENTS = make_quotients();

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RUVO_SINGLES_KERNEL 1

// Stages up to `blocks` blocks of sixteen bytes that are runs of one (each
// byte unlike the next, p[16] included), group position 0: each block gives
// four groups of four quotient characters and a remainder character, 20
// characters. Stops at the first block that holds a run; returns the blocks
// staged. Writes up to 12 bytes past the last group.
__attribute__((target("ssse3"))) int64_t stage_single_blocks(const uint8_t* p, int64_t blocks,
                                                              uint8_t* out) {
  const __m128i third = _mm_set1_epi16(static_cast<short>(0xAAAB));  // x * AAABh >> 17 = x / 3
  const __m128i three = _mm_set1_epi16(3);
  const __m128i base = _mm_set1_epi8(QUOTIENT_BASE);
  const __m128i weights = _mm_setr_epi8(27, 9, 3, 1, 27, 9, 3, 1, 27, 9, 3, 1, 27, 9, 3, 1);
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i remainder_base = _mm_set1_epi32(REMAINDER_BASE);
  const __m128i zero = _mm_setzero_si128();
  // Where the quotients and the remainders go in the 20 characters.
  const __m128i q_first = _mm_setr_epi8(0, 1, 2, 3, -1, 4, 5, 6, 7, -1, 8, 9, 10, 11, -1, 12);
  const __m128i r_first = _mm_setr_epi8(-1, -1, -1, -1, 0, -1, -1, -1, -1, 4, -1, -1, -1, -1, 8, -1);
  const __m128i q_second = _mm_setr_epi8(13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i r_second = _mm_setr_epi8(-1, -1, -1, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  int64_t done = 0;
  for (; done < blocks; ++done, p += 16, out += 20) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, next)) != 0) break;
    __m128i lo = _mm_unpacklo_epi8(v, zero);
    __m128i hi = _mm_unpackhi_epi8(v, zero);
    __m128i q_lo = _mm_srli_epi16(_mm_mulhi_epu16(lo, third), 1);
    __m128i q_hi = _mm_srli_epi16(_mm_mulhi_epu16(hi, third), 1);
    __m128i d_lo = _mm_sub_epi16(lo, _mm_mullo_epi16(q_lo, three));
    __m128i d_hi = _mm_sub_epi16(hi, _mm_mullo_epi16(q_hi, three));
    __m128i quotients = _mm_add_epi8(_mm_packus_epi16(q_lo, q_hi), base);
    __m128i digits = _mm_packus_epi16(d_lo, d_hi);
    __m128i sums = _mm_madd_epi16(_mm_maddubs_epi16(digits, weights), ones);
    __m128i remainders = _mm_add_epi32(sums, remainder_base);
    __m128i first = _mm_or_si128(_mm_shuffle_epi8(quotients, q_first),
                                 _mm_shuffle_epi8(remainders, r_first));
    __m128i second = _mm_or_si128(_mm_shuffle_epi8(quotients, q_second),
                                  _mm_shuffle_epi8(remainders, r_second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
  }
  return done;
}
#else
int64_t stage_single_blocks(const uint8_t*, int64_t, uint8_t*) { return 0; }
#endif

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
    uint8_t* o = out_.reserve(need);
    if (out_.limit() - o < need) {
      // An output buffer smaller than a line: byte by byte.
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
  // Written without branches on the data: the count character is always
  // stored and kept only for a count above 1, the remainder character
  // likewise only when the symbol fills its group.
  uint8_t* o = s.out;
  o[0] = static_cast<uint8_t>(COUNT_BASE + count);
  o += count > 1;
  s.remainder += DIGITS[static_cast<size_t>(value)] * DIGIT_WEIGHT[s.position];
  o[0] = QUOTIENTS[static_cast<size_t>(value)];
  o[1] = static_cast<uint8_t>(s.remainder);
  bool full = s.position == 3;
  o += 1 + full;
  s.remainder = full ? REMAINDER_BASE : s.remainder;
  s.position = (s.position + 1) & 3;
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
  const uint8_t* run_start = p;
  auto run_ends_at = [&](const uint8_t* last) {
    emit_run(s, *last, carried + (last + 1 - run_start));
    carried = 0;
    run_start = last + 1;
  };

#ifdef __SSE2__
  // Comparing each byte with the next, sixteen at a time, shows where runs
  // end; the runs of 64 bytes are then written in order. A block whose
  // bytes all differ from their neighbours, at the start of a group, is a
  // stretch of runs of one, which the vector kernel writes whole groups of.
  auto ends_in = [](const uint8_t* q) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    return static_cast<uint64_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)) & 0xFFFF);
  };
  const bool kernel = cpu_has_ssse3();
  while (end - p > 64) {
    uint64_t ends = ends_in(p);
    if (ends == 0xFFFFu && kernel) {
      if (run_start != p || carried != 0 || s.position != 0) {
        // Runs of one, but not at the start of a group: write them one by
        // one up to the next group start, then take the blocks from there.
        do {
          run_ends_at(p + std::countr_zero(ends));
          ends &= ends - 1;
        } while (ends != 0 && s.position != 0);
        p = ends != 0 ? run_start : p + 16;
        continue;
      }
      int64_t blocks = (end - p - 1) / 16;
      blocks = std::min<int64_t>(blocks, (s.room_end - s.out) / 20 - 1);
      int64_t slack = s.threshold - s.counter + 1;
      blocks = std::min<int64_t>(blocks, slack > 0 ? slack / 16 : 0);
      if (blocks > 0) {
        int64_t done = stage_single_blocks(p, blocks, s.out);
        p += 16 * done;
        run_start = p;
        s.out += 20 * done;
        s.counter += 16 * done;
        if (done > 0) continue;
        ends = ends_in(p);
      } else if (s.room_end - s.out < 64) {
        s = with_room(s);
        continue;
      }
    }
    // Mostly short runs: take 64 bytes, so that the loop over their ends
    // is left once for several runs. A block of mostly single bytes is
    // taken alone, so that the kernel can start again after it.
    int64_t taken = 16;
    if (std::popcount(ends) <= 8) {
      ends |= ends_in(p + 16) << 16 | ends_in(p + 32) << 32 | ends_in(p + 48) << 48;
      taken = 64;
    }
    while (ends != 0) {
      run_ends_at(p + std::countr_zero(ends));
      ends &= ends - 1;
    }
    p += taken;
  }
#endif
  for (; p + 1 < end; ++p) {
    if (p[0] != p[1]) run_ends_at(p);
  }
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
