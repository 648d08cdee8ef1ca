// The part-file format that split writes and combine reads: a header line,
// the body copied unchanged, and a trailer line that follows the body's last
// byte directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/names.h"
#include "text/format.h"

namespace ruvo {

constexpr std::string_view PART_BEGIN_MARKER = "_begin_of_part_";
constexpr std::string_view PART_END_MARKER = "_end_of_part_";
constexpr const char* PART_HEADER_FORMAT = "%s %d of %d of file %s\r\n";
constexpr const char* PART_TRAILER_FORMAT = "%s %d of %d of file %s %d %ld %ld\r\n";

// A part name has room for three digits.
constexpr int MAX_PARTS = 999;

// The name of part `number`: the stem of the whole file's base name, a
// point and the number as three digits.
inline std::string part_file_name(std::string_view base_name, int number) {
  return std::string(stem_of(base_name)) + format_text(".%03d", {number});
}

inline std::string part_header(int number, int count, std::string_view name) {
  return format_text(PART_HEADER_FORMAT, {PART_BEGIN_MARKER, number, count, name});
}

// checksum and date_time are the 32-bit values the format carries.
inline std::string part_trailer(int number, int count, std::string_view name, int version,
                                int32_t checksum, int32_t date_time) {
  return format_text(PART_TRAILER_FORMAT,
                     {PART_END_MARKER, number, count, name, version, checksum, date_time});
}

}  // namespace ruvo
