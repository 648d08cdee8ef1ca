// The decoder spread over helper threads, for the stretch of a large text
// that is laid out as the encoder writes it: lines of 76 characters of
// codes 33 to 126, each ended by CR LF. Such lines hold nothing but whole
// groups, so they can be cut into chunks and decoded apart. Whatever is
// not such a line (the last line of the data with the closing group, a line
// ending in LF alone or wrapped elsewhere, a stray character, a header or a
// trailer) ends the stretch, and the one-thread decoder goes on from the
// group where it ended, so that what it reads decodes as it always did.
#pragma once

#include <cstdint>

#include "codec/encoded_fields.h"
#include "codec/kernels.h"
#include "codec/progress.h"
#include "platform/file_stream.h"

namespace ruvo {

struct ChunkedDecodeOptions {
  // Helper threads: -1 for one per processor but one, as many as pay; 0
  // leaves the whole text to the one-thread decoder.
  int workers = -1;
  // Whether the program's thread decodes chunks too while the next one to
  // be written is not ready: 1 yes, 0 or -1 no (it keeps to the output,
  // which it would otherwise hold up).
  int program_decodes = -1;
  // Whether the program's thread writes each chunk itself, at once and
  // without a copy into the output's write-behind: 1 yes, 0 no, -1 where a
  // single helper decodes every chunk (on two processors: the decoder on
  // one, the output on the other). Beside several helpers the write-behind
  // stays: there the program's thread, waiting in its writes, would cut
  // the chunks late, and helpers left waiting cost a wake-up each. Beside
  // a single helper the two share the rest of the work: the helper folds
  // the checksum of each chunk unless the program's thread had to wait for
  // the chunk before (then the program's thread folds it before writing),
  // and the program's thread, while it waits, brings in the pages of the
  // chunk after the one it waits for.
  int program_writes = -1;
  // Lines a chunk holds: the first few, so that writing starts at once,
  // then about 200 KiB of text, whose bytes fill an output slot of at most
  // 1 MiB (and some 150 KiB of random bytes, 500 KiB of short runs); 0 for
  // twice that where the program's thread writes the chunks of a single
  // decoder, each in one call, which costs the kernel less at 300 KiB to
  // 1 MiB a call.
  int64_t first_chunk_lines = 200;
  int64_t chunk_lines = 0;
  // Lines put side by side at a time by a helper, in its cache.
  int64_t window_lines = 48;
  // Chunks in flight, 0 for two more than the helpers, or four more beside
  // a single decoder, whose chunks the program's thread writes: the
  // decoder can then run ahead of the output by several chunks, and a
  // write or a decode slower than the others keeps neither thread waiting.
  int slots = 0;
  // Texts whose header gives a smaller size go to the one-thread decoder.
  int64_t min_size = int64_t{1} << 20;
};

// Decodes the clean lines at the start of the data, where `in` stands (at
// the start of a line, nothing pending, in blocks that stay in place), into
// out, whose buffer is empty: whole chunks are handed to the platform in
// order, the progress redrawn where the one-thread decoder redraws it.
// Leaves `in` at the first group it did not decode, and returns the
// checksum of the bytes written (0 when it wrote none). A view that faulted
// under a helper counts as a failed read of the input. Does nothing for a
// text below options.min_size (by the header's size), without helpers, or
// where the progress is redrawn more often than every nine bytes.
uint32_t decode_clean_lines(TextInput& in, FileWriter& out, Progress& progress,
                            const Kernels& kernels, const ChunkedDecodeOptions& options,
                            int64_t header_size);

}  // namespace ruvo
