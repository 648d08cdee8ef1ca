// The encoder: any file into the encoded text format.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/encode_options.h"
#include "codec/encoded_format.h"
#include "codec/kernels.h"
#include "codec/names.h"
#include "codec/progress.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "report/reporter.h"
#include "report/result.h"

namespace ruvo {

// Writes the data characters of a stream of bytes: runs, symbols, groups
// and 76-column lines, with the progress display. Bytes can be fed in
// chunks of any size; the text is the same as for one chunk.
//
// The characters are made in two steps: symbols and groups go into a
// staging buffer as one stream, and the stream is then cut into lines on
// its way to the output. Each step runs as a tight loop.
class Encoder {
 public:
  // The progress counts symbols. The checksum and the run staging are those of
  // the kernels given.
  Encoder(FileWriter& out, Progress& progress, const Kernels& kernels = ruvo::kernels());

  // Folds bytes into the checksum and the current run, writing every run
  // that ends.
  void feed(const uint8_t* data, size_t n);
  // Writes the last run as the final symbols, closing the data, and hands
  // everything to the output. Does nothing if no byte was fed.
  void finish();
  // Cuts the staged characters into lines and writes them to the output.
  void flush_lines();

  // The checksum of every byte fed so far.
  uint32_t checksum() const { return checksum_; }

  // Where the text stands between two symbols: what another writer of the
  // same stream (the parallel encoder) starts from and hands back.
  struct Layout {
    int group_position = 0;          // symbols already in the current group (0 to 3)
    int remainder = REMAINDER_BASE;  // remainder character of the group so far
    int line_column = 0;             // data characters already on the current line
  };
  const Layout& layout() const { return layout_; }
  // Takes over the text as another writer of this stream left it: its
  // layout, the checksum of the bytes it folded, and the run it left open,
  // whose bytes are in that checksum. feed() and finish() go on with the
  // run as with a run of their own.
  void continue_from(const Layout& layout, uint32_t checksum, int run_value, int64_t run_length);

 private:
  struct State;
  State load();
  void store(const State& s);
  void emit(State& s, int value, int count, bool last);
  void emit_run(State& s, int value, int64_t length);
  State progressed(State s);
  State with_room(State s);
  void stage_runs(State& s, const uint8_t* p, const uint8_t* end);

  FileWriter& out_;
  Progress& progress_;
  const Kernels& kernels_;
  Layout layout_;
  uint32_t checksum_ = 0;
  std::unique_ptr<uint8_t[]> staging_;
  uint8_t* staged_end_;  // one past the last staged character
  int run_value_ = -1;   // no run yet
  int64_t run_length_ = 0;
};

// Encodes the open input, file_size bytes long, into names.output_name in
// the current directory (or to standard output, as the options say), with
// names.base_name in its header. Closes the input and the output and ends the
// progress. Large inputs are encoded by several threads unless the options
// say otherwise.
Outcome encode_file(FileSystem& platform, Reporter& reporter, int input, const DerivedNames& names,
                    int64_t file_size, const EncodeOptions& options = {});

}  // namespace ruvo
