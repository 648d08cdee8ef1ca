/*
 * Checks how a date and time are packed into two DOS words, how the pair becomes the signed value
 * of a trailer, and how host times convert both ways, clamped at the two ends of the DOS range.
 */
#include "platform/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ruvo {
namespace {

TEST(DosTime, WordsAndTrailerValue) {
  DosDateTime stamp = make_dos_date_time(1991, 5, 15, 12, 30, 0);
  // 1991 - 1980 = 11, so the date is 11 << 9 | 5 << 5 | 15 = 0x16AF; the time is 12 << 11 | 30 <<
  // 5 = 0x63C0.
  EXPECT_EQ(stamp.date, 0x16AF);
  EXPECT_EQ(stamp.time, 0x63C0);
  EXPECT_EQ(dos_date_time_value(stamp), 380593088);
  EXPECT_EQ(dos_date_time_value(make_dos_date_time(1991, 5, 15, 12, 0, 0)), 380592128);
  // From 2044 the date word's top bit is set and the value is negative.
  EXPECT_LT(dos_date_time_value(make_dos_date_time(2044, 1, 1, 0, 0, 0)), 0);
  DosDateTime back = dos_from_value(dos_date_time_value(stamp));
  EXPECT_EQ(back.date, stamp.date);
  EXPECT_EQ(back.time, stamp.time);
}

TEST(DosTime, HostTimesRoundTripAndClamp) {
  setenv("TZ", "UTC", 1);
  tzset();
  // DOS keeps seconds in units of two, so the round trip needs an even second such as 36.
  DosDateTime stamp = make_dos_date_time(2026, 12, 23, 10, 49, 36);
  DosDateTime back = dos_from_time(time_from_dos(stamp));
  EXPECT_EQ(back.date, stamp.date);
  EXPECT_EQ(back.time, stamp.time);
  DosDateTime early = dos_from_time(0);  // 1970
  EXPECT_EQ(early.date, make_dos_date_time(1980, 1, 1, 0, 0, 0).date);
  EXPECT_EQ(early.time, 0);
  DosDateTime late = dos_from_time(static_cast<std::time_t>(5000000000LL));  // 2128
  EXPECT_EQ(late.date, make_dos_date_time(2107, 12, 31, 23, 59, 58).date);
  EXPECT_EQ(late.time, make_dos_date_time(2107, 12, 31, 23, 59, 58).time);
}

}  // namespace
}  // namespace ruvo
