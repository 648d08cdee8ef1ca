// One file searched for part markers, viewed in place or read in large
// blocks: the markers are found with a block search, the fields after them
// read character by character, and every position is known as an offset in
// the file. Each refill keeps the last few bytes of the block before, so
// that a marker cut by the block's end is still found and a field may put
// back what ended it.
//
// While a body is being passed over, its bytes are folded into a checksum
// on their way through the buffer, so that a part's checksum is known when
// its end is found without reading the body again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace ruvo {

// The longest name word taken from a part's header or trailer: a path of
// the host, drive and directories included. Only the part after its last
// separator names the output, and that must fit the host's names.
#ifdef PATH_MAX
constexpr size_t NAME_WORD_LIMIT = PATH_MAX;
#else
constexpr size_t NAME_WORD_LIMIT = 4096;
#endif
// How far the fields after a marker may reach: room for every field with
// the longest name. A line longer than that holds no header or trailer.
constexpr int64_t FIELD_BUDGET = static_cast<int64_t>(NAME_WORD_LIMIT) + 256;

class PartScanner {
 public:
  PartScanner(FileSystem& platform, int64_t block_size);

  void start(int handle);
  // Goes back (or on) to offset of the file being searched, reading it
  // again from there; false when the file cannot be sought.
  bool restart_at(int64_t offset);
  int64_t tell() const { return area_offset_ + (pos_ - area_); }
  // The byte at offset while the buffer holds it (the byte just before a
  // held marker always), -1 otherwise.
  int byte_at(int64_t offset) const {
    const int64_t first = area_offset_ - (area_ - begin_);
    if (offset < first || offset >= area_offset_ + (end_ - area_)) return -1;
    return *at(offset);
  }
  // True once a read of the file failed: it ended there, not at its end.
  bool failed() const { return failed_; }

  // Reads up to and including the next marker; marker_offset is where it
  // begins. False when the file ends first.
  bool find(std::string_view marker, int64_t& marker_offset);
  // The same for whichever of several markers comes first (the first of
  // them where they begin at one place): its index, or -1 when the file
  // ends first. Each is at most 62 bytes long, so that what a refill keeps
  // of the block before holds one cut by the block's end.
  int find_any(std::span<const std::string_view> markers, int64_t& marker_offset);

  // The next byte, or -1 at the end of the file, or once the fields of a
  // held marker have used up their budget.
  int get() {
    if (pos_ == end_ && !refill()) return -1;
    if (hold_offset_ != INT64_MAX && tell() - hold_offset_ >= FIELD_BUDGET) return -1;
    return *pos_++;
  }
  // Puts back the byte just read (at most two in a row).
  void unget(int c) {
    if (c >= 0) --pos_;
  }

  // Goes back to offset, just behind a held marker whose fields did not
  // read, so that the search goes on from there. The buffer keeps every
  // byte from a held marker on, so that this never depends on where the
  // blocks were cut.
  void resume_at(int64_t offset);

  // The fields of a header or trailer line, as partfile/line_fields.h
  // reads them.
  bool read_number(int64_t& value);
  bool read_word(std::string& word, size_t limit);
  // A word that must be exactly this one.
  bool read_keyword(std::string_view keyword);
  // Passes over the one line end that stands here, CR LF, LF or CR, and
  // gives its length; 0 when none stands here.
  int line_end();

  // The checksum of the bytes from offset on is kept from now on.
  void begin_body(int64_t offset);
  // A marker at offset whose fields are about to be read: the bytes from
  // there on stay in the buffer, and may not belong to a body being read;
  // they are folded only once release() says so.
  void hold(int64_t offset) { hold_offset_ = offset; }
  void release() { hold_offset_ = INT64_MAX; }
  // The checksum of the body from its beginning up to end_offset.
  uint32_t end_body(int64_t end_offset);

 private:
  bool refill();
  // Folds the body's bytes up to offset (no further than the hold).
  void fold_to(int64_t offset);
  const uint8_t* at(int64_t offset) const { return area_ + (offset - area_offset_); }

  FileSystem& platform_;
  int handle_ = -1;
  int64_t block_size_;
  bool viewing_ = true;   // until the platform answers NO_VIEW
  StreamBuffer storage_;  // for blocks read or copied, made when one is: a page, then the block
  const uint8_t* area_ = nullptr;  // where the current block begins
  const uint8_t* begin_ = nullptr;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  int64_t area_offset_ = 0;  // the file offset of area_[0]
  bool at_end_ = false;
  bool failed_ = false;

  bool in_body_ = false;
  int64_t folded_to_ = 0;  // the body's bytes before this offset are in the checksum
  int64_t hold_offset_ = INT64_MAX;
  uint32_t checksum_ = 0;
};

}  // namespace ruvo
