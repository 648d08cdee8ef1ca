#include "codec/encoded_fields.h"

#include <algorithm>

#include "codec/encoded_format.h"
#include "codec/kernels.h"
#include "codec/marker_search.h"
#include "codec/names.h"
#include "codec/text_fields.h"

namespace ruvo {

using fields::is_digit;
using fields::is_space;
using fields::read_number;
using fields::read_word;
using fields::skip_space;

namespace {

constexpr int MARKER_LENGTH = static_cast<int>(START_MARKER.size());

bool is_line_end(int c) { return c == '\r' || c == '\n'; }
// The white space that separates the fields of a header or trailer line:
// a line end is none, so that the fields stand on one line.
bool is_blank(int c) { return c == ' ' || c == '\t'; }

// A look along the input ahead, from a place k on, that sees nothing
// beyond a limit: the fields of a header or trailer line must stand within
// HEADER_LOOKAHEAD characters after its word, however long the line is.
class Look {
 public:
  Look(TextInput& in, int64_t k) : in_(in), k_(k), limit_(k + HEADER_LOOKAHEAD) {}

  // Each takes what it names and says whether it was there.
  bool word(std::string_view word) {
    for (char c : word) {
      if (at() != static_cast<uint8_t>(c)) return false;
      ++k_;
    }
    return true;
  }
  // One blank or more.
  bool blanks() {
    return some([](int c) { return is_blank(c); });
  }
  // Characters other than white space, one or more.
  bool name() {
    return some([](int c) { return c >= 0 && !is_space(c); });
  }
  // An optional sign and decimal digits, one or more.
  bool number() {
    if (at() == '+' || at() == '-') ++k_;
    return some([](int c) { return is_digit(c); });
  }

 private:
  int at() { return k_ < limit_ ? in_.peek(k_) : -1; }
  template <class Is>
  bool some(Is is) {
    int64_t from = k_;
    while (is(at())) ++k_;
    return k_ > from;
  }

  TextInput& in_;
  int64_t k_;
  int64_t limit_;
};

}  // namespace

void TextInput::unget(int c) {
  if (c < 0) return;
  if (head_ > 0) {
    ahead_[--head_] = static_cast<uint8_t>(c);
  } else {
    ahead_.insert(ahead_.begin(), static_cast<uint8_t>(c));
  }
  if (taken_ > 0) --taken_;
}

int TextInput::peek(int64_t k) {
  auto waiting = static_cast<int64_t>(ahead_.size() - head_);
  if (k < waiting) return ahead_[head_ + static_cast<size_t>(k)];
  // The block is refilled when it is used up, which loses nothing.
  const uint8_t* p = reader_.data();
  int64_t n = reader_.available();
  if (k - waiting < n) return p[k - waiting];
  // Beyond the block: what is left of it, and the characters up to the
  // one asked for, wait in the buffer.
  ahead_.insert(ahead_.end(), p, p + n);
  reader_.consume(n);
  const size_t wanted = head_ + static_cast<size_t>(k);
  while (ahead_.size() <= wanted) {
    int c = reader_.get();
    if (c < 0) return -1;
    ahead_.push_back(static_cast<uint8_t>(c));
  }
  return ahead_[wanted];
}

bool header_fields_at(TextInput& in, int64_t k) {
  Look look(in, k);
  return look.blanks() && look.name() && look.blanks() && look.number();
}

bool header_ahead(TextInput& in) {
  return Look(in, 0).word(START_MARKER) && header_fields_at(in, MARKER_LENGTH);
}

bool trailer_ahead(TextInput& in) {
  if (!Look(in, 0).word(END_MARKER)) return false;
  Look look(in, static_cast<int64_t>(END_MARKER.size()));
  return look.blanks() && look.number() && look.blanks() && look.number();
}

namespace {

// The next marker anywhere, with the search rule of the format. The block
// search of the reader does the work; what waits in the input's own buffer,
// and a partial match, go one character at a time, so that the block
// search starts where the rule looks for an 's'.
bool find_any_marker(TextInput& in) {
  int matched = 0;
  for (;;) {
    if (!in.pending() && matched == 0) {
      if (!find_marker(in.reader())) return false;
      in.taken(START_MARKER.back());
      return true;
    }
    int c = in.get();
    if (c < 0) return false;
    if (matched > 0) {
      // The character that breaks a partial match is dropped.
      matched = c == START_MARKER[static_cast<size_t>(matched)] ? matched + 1 : 0;
      if (matched == MARKER_LENGTH) return true;
    } else if (c == START_MARKER[0]) {
      matched = 1;
    }
  }
}

// The next marker at the start of a line. Whole blocks go through the
// kernel's search, which finds every complete marker; the last characters
// of a block, where a marker may be cut, go one at a time.
bool find_line_marker(TextInput& in) {
  int matched = 0;   // letters matched, the first right after a line end
  int64_t slow = 0;  // characters still to read one at a time
  for (;;) {
    if (!in.pending() && matched == 0 && slow == 0) {
      const uint8_t* begin = in.data();
      int64_t n = in.available();
      if (n == 0) return false;
      const uint8_t* end = begin + n;
      const bool line_start = in.at_line_start();
      for (const uint8_t* p = begin;;) {
        const uint8_t* at = kernels().find_marker_candidate(p, end);
        if (at == nullptr) break;
        if (at == begin ? line_start : is_line_end(at[-1])) {
          in.consume(at + MARKER_LENGTH - begin);
          return true;
        }
        p = at + 1;
      }
      slow = std::min<int64_t>(n, MARKER_LENGTH - 1);
      if (n > slow) in.consume(n - slow);
    }
    const bool line_start = in.at_line_start();
    int c = in.get();
    if (c < 0) return false;
    if (slow > 0) --slow;
    if (matched > 0 && c == START_MARKER[static_cast<size_t>(matched)]) {
      if (++matched == MARKER_LENGTH) return true;
    } else {
      matched = line_start && c == START_MARKER[0] ? 1 : 0;
    }
  }
}

}  // namespace

bool find_header(TextInput& in, bool first_text) {
  for (;;) {
    if (!(first_text ? find_any_marker(in) : find_line_marker(in))) return false;
    if (header_fields_at(in, 0)) return true;
  }
}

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
    // The version stands on the header line or nowhere: a number on the
    // next line is data.
    int c = in.get();
    while (is_space(c) && !is_line_end(c)) c = in.get();
    in.unget(c);
    int64_t version = 0;
    // The version is a 16-bit field: values beyond it are held at its ends,
    // which keeps their meaning (old, or version 2 and above).
    if (!is_line_end(c) && read_number(in, version)) {
      header.version = static_cast<int>(std::clamp<int64_t>(version, INT16_MIN, INT16_MAX));
    }
  }
  // The rest of the line, and its line end: CR LF, LF or CR.
  int c = in.get();
  while (c >= 0 && !is_line_end(c)) c = in.get();
  if (c == '\r') {
    c = in.get();
    if (c != '\n') in.unget(c);
  }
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
