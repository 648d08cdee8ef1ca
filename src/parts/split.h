// Split: numbered, checksummed part files, in line mode or byte mode.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "codec/names.h"
#include "platform/file_system.h"
#include "report/reporter.h"
#include "report/result.h"

namespace ruvo {

// The number of parts that cover size bytes in blocks of block_size (at
// least 1): the remainder of the division takes one more part.
constexpr int64_t part_count(int64_t size, int32_t block_size) {
  int64_t count = size / block_size;
  if (count * block_size < size) ++count;
  return count;
}

struct SplitOptions {
  // Bodies of exactly block_size bytes (the last one shorter); otherwise
  // each body ends at the first line feed that brings it to block_size.
  bool byte_mode = false;
  int32_t block_size = 0;
};

// Writes the parts of the open input (positioned at its first byte, size
// bytes long) into the current directory: part_count(size, block_size)
// parts of at most 999, block_size at least 1, which the driver has made
// sure of. name is the input's base name. Stops at the first part that
// could not be created or written, or when a read of the input fails; the
// outcome names that file. The input is closed and the progress ended on
// every path.
Outcome split_file(FileSystem& platform, Reporter& reporter, int input, std::string_view name,
                   int64_t size, const SplitOptions& options);

// The interactive program's block-size dialog: the size chosen for an input
// of `size` bytes, or 0 when the user cancelled.
using BlockSizeSource = std::function<int32_t(int64_t size)>;

// The split driver: obtains and tests the block size, writes the parts and
// gives the outcome to report. The block size is the options' unless a
// source is given (the interactive program's dialog). When the user
// cancels the dialog there is nothing to report: the outcome has no
// messages. The input, file_size bytes long, is closed on every path.
Outcome split_driver(FileSystem& platform, Reporter& reporter, int input, const DerivedNames& names,
                     int64_t file_size, const SplitOptions& options,
                     const BlockSizeSource& choose_block_size = {});

}  // namespace ruvo
