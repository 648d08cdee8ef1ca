// Combine: finds the parts of one split file in any set of marked files,
// makes sure that each part is there once and intact, and joins their bodies
// in part order into one file in the current directory.
#pragma once

#include <cstdint>
#include <string>

#include "codec/session.h"
#include "parts/part_format.h"
#include "picker/directory.h"
#include "platform/file_stream.h"
#include "screen/outcome.h"

namespace ruvo {

// Every split can be combined: the table has room for the most parts a
// split writes.
constexpr int PART_TABLE_SIZE = MAX_PARTS;

// What combine keeps of one part it has found.
struct PartRecord {
  // The name of the marked file in which the part stands.
  std::string file_name;
  // Offset in that file of the body's first byte, and the body's length.
  int64_t data_start = 0;
  int64_t data_length = 0;
  // The part's checksum as its trailer gives it.
  uint32_t checksum = 0;
};

// Searches the marked entries of list, in list order, each the file
// directory + its name (directory ends in '/'), for the parts of one file
// and joins them into the current directory under the name the parts carry.
// Shows every report itself. Returns 1 when the file was joined and every
// checksum was right, -1 when combine stopped on an error, when the user
// declined to go on after a checksum error, or when the file was joined
// after one. block_size is the size of the reads, chosen by tests to put
// block boundaries anywhere.
int combine_parts(Session& session, const DirectoryList& list, const std::string& directory,
                  int64_t block_size = STREAM_BLOCK_SIZE);

// The menu's COMBINE once the picker has returned a directory: runs
// combine_parts on a copy of picked_path and gives the closing outcome,
// "Regular End of Combine." unless combine returned -1.
Outcome combine_driver(Session& session, const DirectoryList& list,
                       const std::string& picked_path);

}  // namespace ruvo
