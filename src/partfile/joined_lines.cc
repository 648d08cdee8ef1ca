/*
 * Walks the lines of a file's range [from, to), holding the line before and the line after the
 * current boundary as next moves on. get reads in blocks and allows one byte to be put back, which
 * read_line uses to see whether LF follows CR. If the file cannot be opened or positioned, get
 * gives -1 and next returns false at once.
 */
#include "partfile/joined_lines.h"

#include <algorithm>

#include "partfile/part_scanner.h"

namespace ruvo {

namespace {
constexpr size_t KEPT = static_cast<size_t>(FIELD_BUDGET);
constexpr size_t BLOCK = 64 * 1024;
}  // namespace

JoinedLines::JoinedLines(FileSystem& files, const std::string& path, int64_t from, int64_t to)
    : files_(files), to_(to), read_to_(from), position_(from) {
  handle_ = files_.open_read(path);
  if (handle_ >= 0 && files_.seek(handle_, from, SeekFrom::start) != from) {
    files_.close(handle_);
    handle_ = -1;
  }
}

JoinedLines::~JoinedLines() {
  if (handle_ >= 0) files_.close(handle_);
}

int JoinedLines::get() {
  if (put_back_ >= 0) {
    const int c = put_back_;
    put_back_ = -1;
    ++position_;
    return c;
  }
  if (at_ == buffer_.size()) {
    if (handle_ < 0 || read_to_ >= to_) return -1;
    buffer_.resize(BLOCK);
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(BLOCK), to_ - read_to_);
    const int64_t got = files_.read(handle_, buffer_.data(), want);
    buffer_.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    at_ = 0;
    if (got <= 0) {
      // After an error or an early end the range ends here, so no later call reads again.
      to_ = read_to_;
      return -1;
    }
    read_to_ += got;
  }
  ++position_;
  return buffer_[at_++];
}

void JoinedLines::unget(int c) {
  put_back_ = c;
  --position_;
}

JoinedLines::Line JoinedLines::read_line() {
  Line line;
  line.start = position_;
  for (int c = get(); c >= 0; c = get()) {
    if (c == '\r' || c == '\n') {
      line.ended = true;
      if (c == '\r') {
        const int d = get();
        if (d >= 0 && d != '\n') unget(d);
      }
      break;
    }
    if (line.head.size() < KEPT) line.head.push_back(static_cast<char>(c));
    line.tail.push_back(static_cast<char>(c));
    // Cut only at twice KEPT, so that a long line does not move the tail for each byte; the cut
    // after the loop leaves the final KEPT bytes.
    if (line.tail.size() == 2 * KEPT) line.tail.erase(0, KEPT);
    ++line.length;
  }
  if (line.tail.size() > KEPT) line.tail.erase(0, line.tail.size() - KEPT);
  return line;
}

bool JoinedLines::next() {
  if (first_) {
    first_ = false;
    after_ = read_line();
  }
  // A last line without a line end has no line after it, so it never becomes before_.
  if (!after_.ended) return false;
  before_ = std::move(after_);
  after_ = read_line();
  return true;
}

}  // namespace ruvo
