// The encoder: any file into the encoded text format.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/names.h"
#include "codec/session.h"
#include "platform/file_stream.h"
#include "screen/outcome.h"

namespace ruvo {

// Codes of the format.
constexpr int QUOTIENT_BASE = 33;  // quotient character of byte v: 33 + v / 3
constexpr int REMAINDER_BASE = 33;
constexpr int COUNT_BASE = 117;    // count character of n equal bytes: 117 + n
constexpr int MAX_RUN = 9;
constexpr int DATA_LINE_LENGTH = 76;
inline constexpr int DIGIT_WEIGHT[4] = {27, 9, 3, 1};

// Writes the data characters of a stream of bytes: runs, symbols, groups
// and 76-column lines, with the progress display. Bytes can be fed in
// chunks of any size; the text is the same as for one chunk.
//
// The characters are made in two steps: symbols and groups go into a
// staging buffer as one stream, and the stream is then cut into lines on
// its way to the output. The line layout is the same as writing each
// character with put_data_char, and each step runs as a tight loop.
class Encoder {
 public:
  Encoder(Session& session, FileWriter& out);

  // Folds bytes into the checksum and the current run, writing every run
  // that ends.
  void feed(const uint8_t* data, size_t n);
  // Writes the last run as the final symbols, closing the data, and hands
  // everything to the output. Does nothing if no byte was fed.
  void finish();

  // One symbol (value 0 to 255, count 1 to 9); last closes the data.
  void emit_symbol(int value, int count, bool last);
  // One data character; the line layout is kept.
  void put_data_char(uint8_t c);
  // Cuts the staged characters into lines and writes them to the output.
  void flush_lines();
  // Takes over the run that another writer of this stream left open, its
  // bytes already folded into the checksum: feed() and finish() go on
  // with it as with a run of their own.
  void continue_run(int value, int64_t length) {
    run_value_ = value;
    run_length_ = length;
  }

 private:
  struct State;
  State load();
  void store(const State& s);
  void emit(State& s, int value, int count, bool last);
  void emit_run(State& s, int value, int64_t length);
  State progressed(State s);
  State with_room(State s);

  Session& session_;
  FileWriter& out_;
  std::unique_ptr<uint8_t[]> staging_;
  uint8_t* staged_end_;  // one past the last staged character
  int run_value_ = -1;   // no run yet
  int64_t run_length_ = 0;
};

// Encodes the open input into names.output_name in the current directory.
// file_size in the session is the input's length. Closes the input, the
// output and the progress window. Large inputs are encoded by several
// threads (see parallel_encoder.h for the choice made by the caller).
Outcome encode_file(Session& session, int input, const DerivedNames& names);

}  // namespace ruvo
