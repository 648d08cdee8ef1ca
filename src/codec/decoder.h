// The decoder: finds an encoded text inside any file and rebuilds the file
// it carries in the current directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/chunked_decoder.h"
#include "codec/kernels.h"
#include "codec/one_output.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "report/reporter.h"
#include "report/result.h"

namespace ruvo {

// How the data of an encoded text ended, as the decoder finds it.
enum class TextEnding {
  ok,              // a regular trailer, and the checksum right
  bad_checksum,    // a regular trailer with another checksum
  not_terminated,  // no regular trailer after the data
  truncated,       // the input ended inside the data
  unusable_name,   // a header name that no output may be made under
};

// One text that a check found: the name and size its header gives (the
// name as reports show it), where its header's marker stands in the
// input, and how its data ended.
struct TextCheck {
  std::string name;
  int64_t size = 0;
  int64_t at = 0;
  TextEnding state = TextEnding::ok;
};

struct DecodeOptions {
  // The size of the input's blocks. Tests choose small ones, so that block
  // boundaries fall anywhere in the text; the output's blocks are never
  // smaller than a few dozen bytes.
  int64_t block_size = STREAM_BLOCK_SIZE;
  // The kernels the groups are decoded with: the best this processor runs,
  // unless a test hands in those of another level.
  const Kernels* kernels = &ruvo::kernels();
  // The helpers that decode the clean lines of a large text in chunks.
  ChunkedDecodeOptions chunked;
  // The one output that the run names for its texts, shared by every
  // decode of the run; none writes each text under the name its header
  // gives.
  OneOutput* one_output = nullptr;
  // A check: every text is decoded as for an output and written nowhere,
  // and what it came to is added here. The outcome then says only whether
  // the input could be read.
  std::vector<TextCheck>* checks = nullptr;
  // What was undone before the input was read (a mailbox's MIME reading),
  // in words, by the offset of a text's header: told beside its result.
  std::function<std::vector<std::string>(int64_t offset)> undone_at = {};
};

// What a decode read and worked out on its way, beyond its outcome: for
// tests and fuzzers, which compare it across ways of decoding. Of the last
// text of the input.
struct DecodeDetails {
  int texts = 0;           // the encoded texts found and decoded
  std::string name;        // the header's
  int format_version = 0;  // the header's, 0 when it has none
  int64_t header_size = 0;
  uint32_t checksum = 0;              // of the bytes written
  int64_t bytes_counted = 0;          // by the progress display
  TextEnding state = TextEnding::ok;  // how the data of the last text ended
  bool read_failed = false;           // the input could not be read to its end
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

// Every encoded text of the open input, decoded as decode_file decodes
// them and written nowhere, in order. Closes the input. The status is
// failed when the input could not be read to its end, and succeeded
// otherwise, whatever the texts came to.
Outcome check_texts(FileSystem& platform, Reporter& reporter, int input,
                    std::vector<TextCheck>& checks, const DecodeOptions& options = {});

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
