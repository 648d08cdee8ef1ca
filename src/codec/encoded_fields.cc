#include "codec/encoded_fields.h"

#include <algorithm>

#include "codec/encoded_format.h"
#include "codec/names.h"
#include "codec/text_fields.h"

namespace ruvo {

using fields::read_number;
using fields::read_word;
using fields::skip_space;

Header read_header(TextInput& in) {
  Header header;
  // Only the part after the last drive or directory separator is kept, and
  // of that no more than shows that it is longer than the host's names,
  // however long the word is.
  size_t keep_limit = host_name_max() + 1;
  bool has_name = read_word(in, [&](char c) {
    if (c == ':' || c == '\\' || c == '/') {
      header.name.clear();
    } else if (header.name.size() < keep_limit) {
      header.name += c;
    }
  });
  if (has_name && read_number(in, header.size)) {
    int64_t version = 0;
    // The version is a 16-bit field: values beyond it are held at its ends,
    // which keeps their meaning (old, or version 2 and above).
    if (read_number(in, version)) {
      header.version = static_cast<int>(std::clamp<int64_t>(version, INT16_MIN, INT16_MAX));
    }
  }
  skip_space(in);
  return header;
}

Trailer read_trailer(TextInput& in) {
  Trailer trailer;
  std::string word;  // enough of it to tell whether it is the end marker
  if (read_word(in, [&](char c) {
        if (word.size() <= END_MARKER.size()) word += c;
      })) {
    trailer.regular = word == END_MARKER;
    if (read_number(in, trailer.checksum)) read_number(in, trailer.date_time);
  }
  return trailer;
}

}  // namespace ruvo
