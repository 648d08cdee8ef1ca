// The encoder: any file into the encoded text format.
#pragma once

#include <cstdint>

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
class Encoder {
 public:
  Encoder(Session& session, FileWriter& out) : session_(session), out_(out) {}

  // Folds bytes into the checksum and the current run, writing every run
  // that ends.
  void feed(const uint8_t* data, size_t n);
  // Writes the last run as the final symbols, closing the data. Needs at
  // least one byte fed before.
  void finish();

  // One symbol (value 0 to 255, count 1 to 9); last closes the data.
  void emit_symbol(int value, int count, bool last);
  // One data character, keeping the line layout.
  void put_data_char(uint8_t c);

 private:
  struct State;
  State load();
  void store(const State& s);
  void emit(State& s, int value, int count, bool last);
  void flush(State& s);
  void progress(State& s);

  Session& session_;
  FileWriter& out_;
  int run_value_ = -1;  // no run yet
  int64_t run_length_ = 0;
};

// Encodes the open input into names.output_name in the current directory.
// file_size in the session is the input's length. Closes the input, the
// output and the progress window.
Outcome encode_file(Session& session, int input, const DerivedNames& names);

}  // namespace ruvo
