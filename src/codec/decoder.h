// The decoder: finds an encoded text inside any file and rebuilds the file
// it carries in the current directory.
#pragma once

#include <cstdint>
#include <string>

#include "codec/kernels.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "report/reporter.h"
#include "report/result.h"

namespace ruvo {

struct DecodeOptions {
  // The size of the input's blocks. Tests choose small ones, so that block
  // boundaries fall anywhere in the text; the output's blocks are never
  // smaller than a few dozen bytes.
  int64_t block_size = STREAM_BLOCK_SIZE;
  // The kernels the groups are decoded with: the best this processor runs,
  // unless a test hands in those of another level.
  const Kernels* kernels = &ruvo::kernels();
};

// What a decode read and worked out on its way, beyond its outcome: for
// tests and fuzzers, which compare it across ways of decoding. Of the last
// text of the input.
struct DecodeDetails {
  int texts = 0;           // the encoded texts found and decoded
  std::string name;        // the header's
  int format_version = 0;  // the header's, 0 when it has none
  int64_t header_size = 0;
  uint32_t checksum = 0;      // of the bytes written
  int64_t bytes_counted = 0;  // by the progress display
  // The input's position could not be put back after a candidate reading
  // read it again: nothing after that is read.
  bool input_lost = false;
};

// Decodes every encoded text of the open input in turn, each into its own
// output with its own progress and its own messages, in order; the
// status is the worst of theirs. Closes the input, the outputs and the
// progress; reports the old-version warning itself. An output that
// is not verified never replaces a file that was already there.
Outcome decode_file(FileSystem& platform, Reporter& reporter, int input,
                    const DecodeOptions& options = {});
// The same, leaving what it read and worked out in details.
Outcome decode_file(FileSystem& platform, Reporter& reporter, int input,
                    const DecodeOptions& options, DecodeDetails& details);

// What a decode that writes nothing makes of an input that may be an
// encoded text, such as the bodies of a split joined in order.
enum class TextProof {
  no_text,  // the input does not begin with a header
  proved,   // its text decodes whole, with its trailer's checksum and its header's size
  disproved,
};
// What a proved text is known by: a text with all three of another's is
// a copy of it.
struct ProvedText {
  std::string name;
  int64_t size = 0;
  uint32_t checksum = 0;
  bool operator==(const ProvedText&) const = default;
};
// Decodes the text that the input begins with, keeping nothing of it. A
// text of a version without checksums is proved by its size alone. The
// screen is never drawn on. A proved text is described in proved when
// given.
TextProof prove_text(FileSystem& platform, FileReader& input, ProvedText* proved = nullptr);
// Whether any text of the input, found as a decode finds them, decodes
// whole with its checksum and size; nothing is kept. A reading of the input
// made by undoing what a mail system did to it is told right by this.
bool holds_proved_text(FileSystem& platform, FileReader& input);

}  // namespace ruvo
