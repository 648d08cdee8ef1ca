// Combine: finds the parts of one split file in any set of marked files,
// makes sure that each part is there once and intact, and joins their bodies
// in part order into one file in the current directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "parts/line_ends.h"
#include "parts/part_format.h"
#include "platform/file_stream.h"
#include "report/reporter.h"
#include "report/result.h"

namespace ruvo {

// Every split can be combined: the table has room for the most parts a
// split writes.
constexpr int PART_TABLE_SIZE = MAX_PARTS;

// What combine keeps of one part it has found.
struct PartRecord {
  // The file in which the part stands: its path, and its name as reports
  // show it.
  std::string path;
  std::string file_name;
  // Offset in that file of the body's first byte, and the body's length.
  int64_t data_start = 0;
  int64_t data_length = 0;
  // The part's checksum as its trailer gives it.
  uint32_t checksum = 0;
  // The checksum of the body as it was found, when known.
  std::optional<uint32_t> received;
  // Once checked: whether the body matches its checksum, and in which form.
  std::optional<bool> verdict;
  BodyForm form = BodyForm::as_received;
  // The length of the line end that ended the header line (0 when none).
  int header_line_end = 2;
  // The body's last byte as found, when known.
  std::optional<uint8_t> last_byte;
};

// A file to search for parts: its path, and its name as reports show it.
struct PartSource {
  std::string path;
  std::string name;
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
