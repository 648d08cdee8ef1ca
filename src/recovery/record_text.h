// Records of a recovery part as text. A record is its number (four bytes,
// see put_record_number), its payload and the checksum of both (four bytes,
// low byte first); it is written with the encoder of encoded texts, in its
// 76-column lines with its closing group, and begins on a line of its own.
//
// A reader decodes records one after another with the codec's decoding of
// groups (decode_group_span), passing over all white space (so line ends of
// any kind, lines of any width and stripped fillers read the same). A
// record whose checksum fails is passed over: the next one is looked for at
// each line start after it, where a record begins unless the lines were
// joined.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "report/reporter.h"

namespace ruvo::recovery {

class RecordWriter {
 public:
  explicit RecordWriter(Reporter& reporter) : reporter_(reporter) {}

  // Writes one record through out.
  void write(FileWriter& out, uint32_t number, const uint8_t* payload, size_t n);

 private:
  Reporter& reporter_;
};

struct Record {
  uint32_t number = 0;
  std::vector<uint8_t> payload;
};

class RecordReader {
 public:
  // The payload length of the record of a number, or -1 for a number that
  // names no record.
  using PayloadBytes = std::function<int64_t(uint32_t number)>;

  // Reads the records that stand in [begin, end) of the file at path.
  RecordReader(FileSystem& platform, std::string path, int64_t begin, int64_t end,
               PayloadBytes payload_bytes);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next record that reads whole with a number of `least` or more;
  // false once the body holds none (or cannot be read).
  bool next(uint32_t least, Record& record);

 private:
  int at(int64_t offset) {
    const int64_t i = offset - window_offset_;
    return i >= 0 && i < window_length_ ? window_[static_cast<size_t>(i)] : load(offset);
  }
  // Loads the window around offset; the byte there, or -1.
  int load(int64_t offset);
  // The next character that is not white space from q on, q moved past it;
  // -1 at the body's end.
  int next_char(int64_t& q);
  int64_t skip_space(int64_t offset);
  // The offset of the next line start after offset, or end_.
  int64_t next_line_start(int64_t offset);
  // Decodes a record that begins at start; its end, or -1.
  int64_t decode_at(int64_t start, uint32_t least, Record& record);
  // Decodes the whole groups that stand in the window at q, line by line,
  // while their bytes stay within left; q moved past them. The bytes
  // written at out.
  int64_t fast_groups(int64_t& q, int64_t left, uint8_t* out);
  // Reads one group a character at a time into bytes_ at counted, white
  // space passed over: four symbols, or fewer once they reach the total
  // (-1 while it is not known), and the remainder character. False when
  // the body ends first or the bytes go past the total; full says whether
  // it had four symbols.
  bool careful_group(int64_t& q, int64_t total, int64_t& counted, bool& full);

  FileSystem& platform_;
  std::string path_;
  int handle_ = -1;
  bool failed_ = false;
  int64_t begin_;
  int64_t end_;
  int64_t position_;
  PayloadBytes payload_bytes_;
  std::vector<uint8_t> window_;
  int64_t window_offset_ = 0;
  int64_t window_length_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace ruvo::recovery
