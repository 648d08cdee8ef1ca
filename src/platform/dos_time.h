// Conversions between host time and the packed DOS date and time words.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/file_system.h"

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

// True when the words are a real date and time: month 1 to 12, a day the
// month has, hours below 24, minutes below 60, seconds below 60. A missing
// trailer's 0 is none.
constexpr bool is_real_date(DosDateTime stamp) {
  const int year = 1980 + (stamp.date >> 9);
  const int month = (stamp.date >> 5) & 0x0F;
  const int day = stamp.date & 0x1F;
  const int hour = stamp.time >> 11;
  const int minute = (stamp.time >> 5) & 0x3F;
  const int second = (stamp.time & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  constexpr int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return day <= (month == 2 && !leap ? 28 : DAYS[month - 1]);
}

constexpr DosDateTime make_dos_date_time(int year, int month, int day, int hour, int minute,
                                         int second) {
  return DosDateTime{static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day),
                     static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2)};
}

}  // namespace ruvo
