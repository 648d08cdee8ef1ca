// The encoder spread over several threads, for large inputs. It writes the
// very bytes the Encoder writes, draws the same percentages and makes the
// same calls on the platform, all from the program's own thread; only the
// computation runs on helper threads.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/encode_options.h"
#include "codec/encoder.h"
#include "codec/progress.h"
#include "platform/file_stream.h"

namespace ruvo {

// The options for this machine: a helper for each processor but one, and
// no more than the pieces in flight can keep busy.
ParallelEncodeOptions default_parallel_options();

// Whether encode_file takes the parallel encoder for an input of this size.
bool parallel_encode_pays(int64_t file_size);

class ParallelEncoder {
 public:
  // Reads the input in blocks of read_size, as the Encoder's reader would.
  // The progress counts symbols, as the Encoder's does.
  ParallelEncoder(FileSystem& platform, Progress& progress, int input, int64_t read_size,
                  const ParallelEncodeOptions& options);
  ~ParallelEncoder();
  ParallelEncoder(const ParallelEncoder&) = delete;
  ParallelEncoder& operator=(const ParallelEncoder&) = delete;

  // Makes the first read; false when it gave nothing (an empty input, or a
  // read that failed, which ends the input).
  bool read_first();

  // Reads and encodes the rest of the input into out, redrawing the
  // progress as the symbols pass the thresholds, and hands the layout of
  // the text and the checksum of the whole input to encoder, with the last
  // run left open,
  // whose finish() closes the data, as if every byte had been fed to it.
  void encode(FileWriter& out, Encoder& encoder);

  // The length the input had when it was measured, as FileReader takes it.
  void expect_length(int64_t length);

  // True when the input ended because a read failed, because it ended
  // before the length expected, or because the bytes of a view faulted
  // while a helper read them.
  bool read_failed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ruvo
