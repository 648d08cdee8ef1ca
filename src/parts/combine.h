// Combine: finds the parts of one split file in any set of marked files,
// makes sure that each part is there once and intact, and joins their bodies
// in part order into one file in the current directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "partfile/part_format.h"
#include "partfile/part_record.h"
#include "platform/file_stream.h"
#include "report/reporter.h"
#include "report/result.h"

namespace ruvo {

// Every split can be combined: the table has room for the most parts a
// split writes.
constexpr int PART_TABLE_SIZE = MAX_PARTS;

// A file to search for parts: its path, and its name as reports show it.
struct PartSource {
  std::string path;
  std::string name;
  // What was undone before the file was read (a mailbox's MIME reading),
  // in words, by the offset of what was found there; empty for nothing.
  std::function<std::vector<std::string>(int64_t offset)> undone_at = {};
};

struct CombineOptions {
  // The size of the reads, chosen by tests to put block boundaries
  // anywhere.
  int64_t block_size = STREAM_BLOCK_SIZE;
  // Called with the output's name after each set that ended regularly; its
  // result follows the set's.
  std::function<Outcome(const std::string& name)> joined = {};
};

// Searches files, in order, for the parts of one file and joins them into
// the current directory under the name the parts carry. The result ends with
// "Regular End of Combine." when the file was joined and every checksum was
// right (or there were none to compare, which leaves it unverified), and with
// "        End of Combine." otherwise, after the reason combine stopped. The
// progress, the old-version warning and the question whether to go on after
// a wrong checksum go to the reporter while it runs.
Outcome combine_parts(FileSystem& platform, Reporter& reporter,
                      const std::vector<PartSource>& files, const CombineOptions& options = {});

}  // namespace ruvo
