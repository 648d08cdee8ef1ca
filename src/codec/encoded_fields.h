// The header and trailer lines around the data of an encoded text: how a
// line is told to be one (all its fields are there), how their fields are
// read, and the searches for the marker that begins a text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_stream.h"

namespace ruvo {

// The input of a decode. The data go through in whole blocks where nothing
// needs a closer look, or one character at a time; either way it remembers
// the last characters taken, which tell whether it stands at the start of
// a line. It can look any distance ahead without taking anything, so that
// a line is taken for a header or a trailer only once all of its fields
// are seen; what it looks at beyond the reader's block waits in a buffer of
// its own, which the character-at-a-time reading empties first.
class TextInput {
 public:
  explicit TextInput(FileReader& reader) : reader_(reader) {}

  // The next character, or -1 at the end of the input.
  int get() {
    int c;
    if (head_ < ahead_.size()) {
      c = ahead_[head_++];
      if (head_ == ahead_.size()) {
        ahead_.clear();
        head_ = 0;
      }
    } else {
      c = reader_.get();
    }
    if (c >= 0) remember(c);
    return c;
  }
  // Puts back the character just taken (of the last few, in the reverse
  // order); -1 puts back nothing.
  void unget(int c);
  // The character k places ahead, without taking anything; -1 beyond the
  // end of the input.
  int peek(int64_t k);
  // Characters wait in the buffer: the block paths must not run.
  bool pending() const { return head_ < ahead_.size(); }

  // The reader's block, for the block paths while nothing is pending: the
  // bytes not yet taken, refilled when none are left; empty at the end.
  const uint8_t* data() { return reader_.data(); }
  int64_t available() const { return reader_.available(); }
  // Takes n > 0 bytes of the block.
  void consume(int64_t n) {
    const uint8_t* p = reader_.data();
    for (int64_t k = std::max<int64_t>(0, n - HISTORY); k < n; ++k) remember(p[k]);
    reader_.consume(n);
  }
  FileReader& reader() { return reader_; }
  // Where the next character stands in the input.
  int64_t position() const {
    return reader_.position() - static_cast<int64_t>(ahead_.size() - head_);
  }
  // Notes a character that the reader's own search took.
  void taken(int c) { remember(c); }

  // Whether the last character taken ended a line; so at the start.
  bool at_line_start() const {
    int last = taken_ > 0 ? history_[(taken_ - 1) % HISTORY] : '\n';
    return last == '\r' || last == '\n';
  }

 private:
  static constexpr int HISTORY = 4;
  void remember(int c) {
    history_[taken_ % HISTORY] = static_cast<uint8_t>(c);
    ++taken_;
  }

  FileReader& reader_;
  // Characters taken from the reader by a look ahead and not yet taken by
  // get, from head_ on.
  std::vector<uint8_t> ahead_;
  size_t head_ = 0;
  // The last characters taken, the newest at taken_ - 1.
  uint8_t history_[HISTORY] = {};
  int64_t taken_ = 0;
};

// A header or trailer line is looked at up to this far after its word: a
// line whose fields do not stand within it is none.
constexpr int64_t HEADER_LOOKAHEAD = 4096;

// Whether the fields of a header follow k places ahead (just after its
// marker): blanks (spaces or tabs), a name (characters other than white
// space), blanks and a size (an optional sign and decimal digits). What
// follows them on the line does not matter.
bool header_fields_at(TextInput& in, int64_t k);
// Whether a complete header stands ahead: its marker and its fields.
bool header_ahead(TextInput& in);
// Whether a complete trailer stands ahead: its word, blanks, a signed
// number, blanks and a signed number.
bool trailer_ahead(TextInput& in);

// Searches the input for the next marker that begins a header, and leaves
// the input just after it. A marker without the fields of a header is
// passed over, and the search goes on right after it. For the first text
// of an input the marker may stand anywhere, with the search rule of the
// format (once an 's' has been read, the following characters are compared
// with the rest of the marker, and the character that breaks a partial
// match is dropped); for every text after it only at the start of a line.
// False when the input ends first.
bool find_header(TextInput& in, bool first_text);

struct Header {
  std::string name;  // the last component of the header's name
  int64_t size = 0;
  int version = 0;  // 0 when the header line has none
};

// The fields of a header whose marker was just taken, as "%s%ld" reads the
// name and the size; the version only from the rest of the header line.
// The input is left at the start of the next line.
Header read_header(TextInput& in);

struct Trailer {
  bool regular = false;  // the word is exactly "endruvo"
  int64_t checksum = 0;
  int64_t date_time = 0;
};

// The fields after the closing group, read as "%s%ld %ld" reads them.
Trailer read_trailer(TextInput& in);

}  // namespace ruvo
