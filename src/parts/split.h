// Split: numbered, checksummed part files, in line mode or byte mode.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codec/names.h"
#include "codec/session.h"
#include "screen/outcome.h"

namespace ruvo {

// The number of parts that cover size bytes in blocks of block_size (at
// least 1): the remainder of the division takes one more part.
constexpr int64_t part_count(int64_t size, int32_t block_size) {
  int64_t count = size / block_size;
  if (count * block_size < size) ++count;
  return count;
}

// What stopped a split: a part that could not be created or written, or
// the input, when a read of it failed.
struct SplitFailure {
  std::string file;
  bool reading = false;
};

// Writes the parts of the open input (positioned at its first byte, size
// bytes long) into the current directory: part_count(size, block_size)
// parts of at most 999, block_size at least 1, which the driver has made
// sure of. name is the input's base name. Returns the number of parts
// written, or -1 when a part file could not be created, a write into one
// failed or the input could not be read; failure then tells which file.
// The input and the progress window are closed on every path.
int split_file(Session& session, int64_t size, int input, std::string_view name, int32_t block_size,
               bool byte_mode, SplitFailure& failure);

// The interactive program's block-size dialog: the size chosen for an input
// of `size` bytes, or 0 when the user cancelled.
using BlockSizeSource = std::function<int32_t(Session& session, int64_t size)>;

// The split driver: obtains and tests the block size, writes the parts and
// gives the outcome to report. In a batch run block_size is the command
// line's; in the interactive program it comes from choose_block_size when
// one is given (the command line's value stands in otherwise). Nothing to
// report (nullopt) when the user cancelled the dialog. file_size in the
// session is the input's length. The input is closed on every path.
std::optional<Outcome> split_driver(Session& session, int input, const DerivedNames& names,
                                    bool byte_mode, int32_t block_size,
                                    const BlockSizeSource& choose_block_size = {});

}  // namespace ruvo
