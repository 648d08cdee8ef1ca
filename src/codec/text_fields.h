// Reading the fields of header and trailer lines as scanf's %s and %ld read
// them, from any source of characters that gives get() (the next one, or -1
// at the end) and unget(c) (puts back the character just read, two in a row
// at the most; -1 puts back nothing). Used by the decoder and by combine.
#pragma once

#include <algorithm>
#include <cstdint>

namespace ruvo::fields {

// White space as the fields are separated.
inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

template <class In>
void skip_space(In& in) {
  int c = in.get();
  while (is_space(c)) c = in.get();
  in.unget(c);
}

// A word: leading white space skipped, then every character up to the next
// white space, each handed to keep. False when the input ends first.
template <class In, class Keep>
bool read_word(In& in, Keep keep) {
  skip_space(in);
  int c = in.get();
  if (c < 0) return false;
  while (c >= 0 && !is_space(c)) {
    keep(static_cast<char>(c));
    c = in.get();
  }
  in.unget(c);
  return true;
}

// A signed decimal number after optional white space. Digits beyond the
// range of 64 bits are read and the value is held at the nearest end of the
// range. False, with nothing but the white space consumed, when no number
// stands there.
template <class In>
bool read_number(In& in, int64_t& value) {
  skip_space(in);
  int c = in.get();
  bool negative = false;
  if (c == '+' || c == '-') {
    int d = in.get();
    if (!is_digit(d)) {
      in.unget(d);
      in.unget(c);
      return false;
    }
    negative = c == '-';
    c = d;
  } else if (!is_digit(c)) {
    in.unget(c);
    return false;
  }
  constexpr uint64_t LIMIT = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (; is_digit(c); c = in.get()) {
    magnitude = magnitude > LIMIT / 10 ? LIMIT : std::min(LIMIT, magnitude * 10 + (c - '0'));
  }
  in.unget(c);
  if (negative) {
    value = magnitude == LIMIT ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    value = magnitude == LIMIT ? INT64_MAX : static_cast<int64_t>(magnitude);
  }
  return true;
}

}  // namespace ruvo::fields
