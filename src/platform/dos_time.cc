/*
 * Converts between host time and packed DOS local time; times outside 1980 to 2107 are clamped on
 * the way in.
 */
#include "platform/dos_time.h"

namespace ruvo {

DosDateTime dos_from_time(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return make_dos_date_time(1980, 1, 1, 0, 0, 0);
  int year = local.tm_year + 1900;
  if (year < 1980) return make_dos_date_time(1980, 1, 1, 0, 0, 0);
  if (year > 2107) return make_dos_date_time(2107, 12, 31, 23, 59, 58);
  return make_dos_date_time(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                            local.tm_sec);
}

std::time_t time_from_dos(DosDateTime stamp) {
  std::tm local{};
  // Seven bits count years from 1980 while tm_year counts from 1900: 127 becomes 207, the year
  // 2107.
  local.tm_year = (stamp.date >> 9) + 80;
  local.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
  local.tm_mday = stamp.date & 0x1F;
  local.tm_hour = stamp.time >> 11;
  local.tm_min = (stamp.time >> 5) & 0x3F;
  local.tm_sec = (stamp.time & 0x1F) * 2;
  // A negative value makes mktime work out whether daylight saving applied.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace ruvo
