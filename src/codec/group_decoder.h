// The groups of an encoded text back into bytes: the data between the
// header line and the closing group, read as text arrives (line ends are
// never data, nor are the blanks next to them; lines may be wrapped
// anywhere, the fillers at the end of a line may have been stripped), with
// the checksum of the bytes and the progress display.
#pragma once

#include <cstdint>
#include <memory>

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

// Where nothing needs a closer look, the data characters of the input
// block are put side by side without their line ends a window at a time,
// and the groups are taken from there with the working values in locals;
// the start of a line that may hold a header or a trailer, and the end of
// a block, are read one character at a time. Both give the same result.
class GroupDecoder {
 public:
  // The writer's block is at least MIN_OUTPUT_BLOCK; the progress counts
  // bytes. The groups are decoded, and the checksum folded, with the
  // kernels given.
  GroupDecoder(TextInput& in, FileWriter& out, Progress& progress,
               const Kernels& kernels = ruvo::kernels());
  ~GroupDecoder();

  // Reads groups while they are full. Returns -1 when the text ends first
  // (at the end of the input, or at a line that begins with a header,
  // which is left to be read), or the position (0 to 3) of the first
  // filler of the closing group. Where blanks next to a line end were left
  // out just before a character that may be a remainder, either end closes
  // the data there, as a trailer does.
  int decode_groups();
  // Folds the last bytes into the checksum and hands them to the writer.
  void finish() { o_ = make_room(o_); }
  // The checksum of the bytes handed to the writer.
  uint32_t checksum() const { return checksum_; }
  // The bytes before those this decoder writes were handed to the writer
  // by another (the chunked decoder), with this checksum; nothing of the
  // writer's buffer is in use.
  void follow(uint32_t checksum) { checksum_ = checksum; }

 private:
  struct Cursor;
  struct Window;

  int get_data_char(bool remainder_possible);
  bool blanks_end_line();
  int read_group();
  int end_group(uint8_t* symbols, const uint8_t* counts, size_t k);
  int decode_group(const uint8_t* symbols, const uint8_t* counts, uint8_t remainder);
  int put_group(const uint8_t* symbols, const uint8_t* counts, uint8_t remainder, uint8_t*& o,
                int64_t& counter, int64_t& threshold);
  int fast_groups();
  bool take_triples(Cursor& c, const uint8_t* end, const uint8_t*& retry);
  bool take_plain_group(Cursor& c);
  int take_group(Cursor& c);
  int64_t progress(int64_t counter);
  uint8_t* make_room(uint8_t* o);

  Progress& progress_;
  TextInput& in_;
  FileWriter& out_;
  // The kernel for whole triples of groups, or none.
  TriplesKernel triples_;
  JoinKernel join_;
  uint32_t (*crc32_)(uint32_t accumulator, const uint8_t* data, size_t n);
  // Tries in a row that found no triple, and the most that are counted.
  static constexpr int MAX_MISSES = 6;
  int misses_ = 0;
  // Blanks were left out just before the character get_data_char returned.
  bool blanks_before_ = false;
  std::unique_ptr<Window> window_;
  uint8_t* o_;         // where the next byte goes in the writer's buffer
  uint8_t* o_safe_;    // the last position with room for a whole group
  uint8_t* crc_from_;  // the first byte not yet folded into the checksum
  uint32_t checksum_ = 0;
};

// Groups held in memory, for texts framed otherwise than an encoded text
// (the records of recovery parts), decoded as GroupDecoder decodes them.
struct SpanGroups {
  int64_t used = 0;     // characters taken
  int64_t written = 0;  // bytes written
};
// How far past its end a span is read.
constexpr int64_t SPAN_INPUT_ROOM = TRIPLE_VECTOR;

// Decodes the whole groups at the start of [p, p + n), which holds no line
// ends, into out while their bytes stay within max_bytes; a group with a
// filler is the last one taken. Stops before a group that goes on past the
// span or past max_bytes. p is read up to SPAN_INPUT_ROOM bytes past n, and
// out written up to GROUP_OUTPUT_ROOM bytes past max_bytes.
SpanGroups decode_group_span(const uint8_t* p, int64_t n, int64_t max_bytes, uint8_t* out);
// The same with the triples kernel given (nullptr for none).
SpanGroups decode_group_span(const uint8_t* p, int64_t n, int64_t max_bytes, uint8_t* out,
                             TriplesKernel triples);

// The same for groups dense in count characters, without fillers: takes
// the groups at the start of [p, p + n) from stretches of 64 characters
// whose count characters are found together, so that each group's end
// follows from the one before with a shift and a lookup, and stops before
// the stretch that holds a space or would go on past the span, leaving
// the last groups of the span to decode_group_span. A stretch with few
// count characters stops it too, but for its first group when it is the
// first stretch. p is read up to n.
SpanGroups decode_counted_groups(const uint8_t* p, int64_t n, int64_t max_bytes, uint8_t* out);

// Where the symbol that writes byte `target` of the groups at the start of
// [p, p + n) (no line ends, the first group at p) ends: the count of bytes
// the groups have written once it is written, or -1 when it is not among
// them. p is read up to 8 bytes past n.
int64_t symbol_end(const uint8_t* p, int64_t n, int64_t target);

// The bytes a character at a symbol position stands for: 1 for a symbol
// character, the count of a count character (any code above
// LAST_SYMBOL_CODE), after which the next character is the symbol.
int symbol_count(uint8_t c);

}  // namespace ruvo
