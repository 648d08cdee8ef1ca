// The small printf of the text screen: %d, %ld, %s and %c with field widths,
// the '-' and '0' flags, and %%. Arguments are typed, so a format can never read past
// what it was given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ruvo {

struct FormatArg {
  FormatArg(int v) : is_text(false), number(v) {}              // NOLINT
  FormatArg(long v) : is_text(false), number(v) {}             // NOLINT
  FormatArg(long long v) : is_text(false), number(v) {}        // NOLINT
  FormatArg(unsigned v) : is_text(false), number(v) {}         // NOLINT
  FormatArg(std::string_view v) : is_text(true), text(v) {}    // NOLINT
  FormatArg(const char* v) : is_text(true), text(v) {}         // NOLINT
  FormatArg(const std::string& v) : is_text(true), text(v) {}  // NOLINT

  bool is_text;
  int64_t number = 0;
  std::string_view text;
};

// Formats args by format. %d prints its argument as a 32-bit signed number
// and %ld as a 64-bit one (the host's int and long), so that sizes of any
// file print whole; what the formats carry as 32-bit values (checksums,
// date-time values) is passed as int32_t by the callers. A conversion
// without an argument of its kind prints nothing, and an unknown conversion
// is copied as it stands.
std::string format_text(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace ruvo
