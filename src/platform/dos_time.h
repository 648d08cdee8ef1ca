// Conversions between host time and the packed DOS date and time words.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/platform.h"

namespace ruvo {

// A host time as local DOS words, seconds halved; before 1980 clamps to
// 1980-01-01 00:00:00, after 2107 to 2107-12-31 23:59:58.
DosDateTime dos_from_time(std::time_t t);
// The local host time a pair of DOS words stands for. Fields out of range
// (month 0, day 31 of February) are normalised as mktime does.
std::time_t time_from_dos(DosDateTime stamp);

// The value written in trailers: date * 65536 + time as a signed 32-bit number.
inline int32_t dos_date_time_value(DosDateTime stamp) {
  return static_cast<int32_t>(static_cast<uint32_t>(stamp.date) << 16 | stamp.time);
}
inline DosDateTime dos_from_value(int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  return DosDateTime{static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits & 0xFFFF)};
}

constexpr DosDateTime make_dos_date_time(int year, int month, int day, int hour, int minute,
                                         int second) {
  return DosDateTime{static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day),
                     static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2)};
}

}  // namespace ruvo
