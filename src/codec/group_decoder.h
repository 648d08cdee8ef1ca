// The groups of an encoded text back into bytes: the data between the
// header line and the closing group, with its line layout, the checksum of
// the bytes and the progress display.
#pragma once

#include <cstdint>

#include "codec/encoded_fields.h"
#include "codec/group_kernels.h"
#include "codec/progress.h"
#include "platform/file_stream.h"

namespace ruvo {

// The most one group writes, with the 16-byte stores of its last symbol:
// three symbols of 9, then 16 bytes.
constexpr int64_t GROUP_OUTPUT_ROOM = 64;
// The smallest block of the writer that the decoder is given.
constexpr int64_t MIN_OUTPUT_BLOCK = 4 * GROUP_OUTPUT_ROOM;

// While the input block holds enough for whole groups, the working values
// are kept in locals and the groups are taken straight from the block,
// with the same result as reading them one character at a time.
class GroupDecoder {
 public:
  // The writer's block is at least MIN_OUTPUT_BLOCK; the progress counts
  // bytes.
  GroupDecoder(TextInput& in, FileWriter& out, Progress& progress);

  // Reads groups while they are full. Returns -1 at the end of the input,
  // or the position (0 to 3) of the space that ended the data.
  int decode_groups();
  // Folds the last bytes into the checksum and hands them to the writer.
  void finish() { o_ = make_room(o_); }
  // The checksum of the bytes handed to the writer.
  uint32_t checksum() const { return checksum_; }

 private:
  struct Cursor;

  int get_data_char();
  int read_group();
  int decode_group(const uint8_t* symbols, const uint8_t* counts, uint8_t remainder);
  int put_group(const uint8_t* symbols, const uint8_t* counts, uint8_t remainder, uint8_t*& o,
                int64_t& counter, int64_t& threshold);
  int fast_groups();
  int64_t join_lines(const Cursor& c, const uint8_t* end);
  bool take_triples(Cursor& c, const uint8_t* end, const uint8_t*& retry);
  bool take_plain_group(Cursor& c);
  int take_group(Cursor& c);
  int64_t progress(int64_t counter);
  uint8_t* make_room(uint8_t* o);

  Progress& progress_;
  TextInput& in_;
  FileWriter& out_;
  // The kernel for whole triples of groups, or none, and its form.
  TriplesKernel triples_;
  KernelLevel triples_form_;
  // The data characters put side by side for the triples, and how many to
  // put there at the next try.
  static constexpr int64_t JOIN_MIN = 64;
  static constexpr int64_t JOIN_MAX = 1024;
  int64_t join_size_ = JOIN_MIN;
  // Tries in a row that found no triple, and the most that are counted.
  static constexpr int MAX_MISSES = 6;
  int misses_ = 0;
  uint8_t joined_[JOIN_MAX + 16];
  uint8_t* o_;           // where the next byte goes in the writer's buffer
  uint8_t* o_safe_;      // the last position with room for a whole group
  uint8_t* crc_from_;    // the first byte not yet folded into the checksum
  int line_column_ = 0;  // data characters already read on the current line
  uint32_t checksum_ = 0;
};

}  // namespace ruvo
