// The encoder spread over several threads, for large inputs. It writes the
// very bytes the Encoder writes, draws the same percentages and makes the
// same calls on the platform, all from the program's own thread; only the
// computation runs on helper threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "codec/encoder.h"
#include "codec/session.h"
#include "platform/file_stream.h"

namespace ruvo {

// How the work is divided. Tests choose small sizes, so that the borders
// between the pieces fall everywhere.
struct ParallelEncodeOptions {
  // Helper threads; without any, the program's own thread does the work.
  int workers = 0;
  // The input is encoded in pieces of this size, each by one thread.
  int64_t unit_size = 128 * 1024;
  // Reads held at once: with the pieces' texts, what bounds the memory.
  int blocks = 3;
};

// The options for this machine: a helper for each processor but one, and
// no more than the pieces in flight can keep busy.
ParallelEncodeOptions default_parallel_options();

// Whether encode_file takes the parallel encoder for an input of this size.
bool parallel_encode_pays(int64_t file_size);

class ParallelEncoder {
 public:
  // Reads the input in blocks of read_size, as the Encoder's reader would.
  ParallelEncoder(Session& session, int input, int64_t read_size,
                  const ParallelEncodeOptions& options);
  ~ParallelEncoder();
  ParallelEncoder(const ParallelEncoder&) = delete;
  ParallelEncoder& operator=(const ParallelEncoder&) = delete;

  // Makes the first read; false when it gave nothing (an empty input, or a
  // read that failed, which ends the input).
  bool read_first();

  // Reads and encodes the rest of the input into out, redrawing the
  // progress as the symbols pass the thresholds, and folds the whole input
  // into the session's checksum. The last run is left open in encoder,
  // whose finish() closes the data, as if every byte had been fed to it.
  void encode(FileWriter& out, Encoder& encoder);

  // True when the input ended because a read failed.
  bool read_failed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// encode_file with the choice of encoder made by the caller, and the sizes
// of the reads and of the writes, which tests make small.
struct EncodeOptions {
  // Set: the parallel encoder, divided up so; empty: the Encoder alone.
  std::optional<ParallelEncodeOptions> parallel;
  int64_t read_size = STREAM_BLOCK_SIZE;
  int64_t write_size = STREAM_BLOCK_SIZE;
};
Outcome encode_file(Session& session, int input, const DerivedNames& names,
                    const EncodeOptions& options);

}  // namespace ruvo
