// The lines of a stretch of a file taken two at a time and joined where
// the line end between them stood: where a gateway's hard wrap cut one long
// line in two, the pieces join into it again. Each line is kept to its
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
  // The end of the line before that line end and the start of the line
  // after it, joined.
  std::string_view joined() const { return joined_; }
  // Where the line end stood in joined().
  size_t cut() const { return before_.tail.size(); }
  // The offset in the file of joined()[i].
  int64_t offset_of(size_t i) const;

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
  std::string joined_;
};

}  // namespace ruvo
