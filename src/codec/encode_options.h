// What the caller of encode_file may choose: which encoder runs, how the
// parallel one divides the work, and the sizes of the reads and writes.
// Tests choose small sizes, so that the borders between the pieces fall
// everywhere.
#pragma once

#include <cstdint>

#include "platform/file_stream.h"

namespace ruvo {

struct ParallelEncodeOptions {
  // Helper threads; without any, the program's own thread does the work.
  int workers = 0;
  // The input is encoded in pieces of this size, each by one thread.
  int64_t unit_size = 128 * 1024;
  // Reads held at once: with the pieces' texts, what bounds the memory.
  int blocks = 3;
  // Whether the program's thread takes tasks too while it waits, beside
  // helpers (without any it always does).
  bool program_works = false;
};

enum class EncoderChoice {
  by_size,   // the parallel encoder with this machine's options for large
             // inputs, the Encoder alone for the others
  single,    // the Encoder alone
  parallel,  // the parallel encoder, divided as EncodeOptions::parallel says
};

struct EncodeOptions {
  EncoderChoice encoder = EncoderChoice::by_size;
  ParallelEncodeOptions parallel;
  int64_t read_size = STREAM_BLOCK_SIZE;
  int64_t write_size = STREAM_BLOCK_SIZE;
  // The text goes to standard output, in place of a file of the output
  // name; the name still stands for it in the results.
  bool to_standard_output = false;
};

}  // namespace ruvo
