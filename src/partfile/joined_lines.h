// The lines of a stretch of a file taken two at a time, on either side of
// each line end: where a gateway's hard wrap cut one long line in two, the
// pieces join into it again. Each line is kept to its
// first and last FIELD_BUDGET bytes, enough for any header or trailer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace ruvo {

class JoinedLines {
 public:
  // The stretch from offset from up to offset to of the file at path,
  // read with a handle of its own.
  JoinedLines(FileSystem& files, const std::string& path, int64_t from, int64_t to);
  ~JoinedLines();
  JoinedLines(const JoinedLines&) = delete;
  JoinedLines& operator=(const JoinedLines&) = delete;

  // Moves on to the next line end of the stretch; false at its end, or
  // where the file cannot be read.
  bool next();
  // The end of the line before that line end, and the start of the line
  // after it.
  std::string_view before() const { return before_.tail; }
  std::string_view after() const { return after_.head; }
  // The offset in the file of before()[i].
  int64_t before_offset(size_t i) const {
    return before_.start + before_.length - static_cast<int64_t>(before_.tail.size()) +
           static_cast<int64_t>(i);
  }

 private:
  struct Line {
    int64_t start = 0;
    int64_t length = 0;
    std::string head;    // its first bytes
    std::string tail;    // its last bytes
    bool ended = false;  // a line end follows it
  };
  int get();
  void unget(int c);
  Line read_line();

  FileSystem& files_;
  int handle_ = -1;
  int64_t to_;
  int64_t read_to_;   // the offset the buffer was read up to
  int64_t position_;  // the offset of the next byte get() gives
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
  int put_back_ = -1;
  bool first_ = true;
  Line before_;
  Line after_;
};

}  // namespace ruvo
