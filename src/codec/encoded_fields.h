// The header and trailer lines around the data of an encoded text, read
// field by field as scanf's %s and %ld read them, from the input just after
// the marker.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_stream.h"

namespace ruvo {

// The input after the marker, with room to put back the two characters
// that a sign without digits takes to recognise, so that a field that is
// not there consumes nothing.
class TextInput {
 public:
  explicit TextInput(FileReader& reader) : reader_(reader) {}

  int get() { return pending_ > 0 ? back_[--pending_] : reader_.get(); }
  void unget(int c) {
    if (c >= 0) back_[pending_++] = static_cast<uint8_t>(c);
  }
  bool pending() const { return pending_ > 0; }
  FileReader& reader() { return reader_; }

 private:
  FileReader& reader_;
  uint8_t back_[2] = {};
  int pending_ = 0;
};

struct Header {
  std::string name;  // the last component of the header's name
  int64_t size = 0;
  int version = 0;  // 0 when the header has none
};

// The fields after the marker, read as "%s%ld%d\n" reads them: a field that
// is missing ends the reading, and the fields after it keep their start
// values.
Header read_header(TextInput& in);

struct Trailer {
  bool regular = false;  // the word is exactly "endruvo"
  int64_t checksum = 0;
  int64_t date_time = 0;
};

// The fields after the closing group, read as "%s%ld %ld" reads them.
Trailer read_trailer(TextInput& in);

}  // namespace ruvo
