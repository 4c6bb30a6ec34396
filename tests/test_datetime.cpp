/*
 * Checks dateTime in both directions of its calendar, with ticks of 100 ns counted from
 * 0001-01-01. Dates up to 1582-10-04 are Julian and the next day is 1582-10-15, Gregorian. Each
 * part is compared with an independent source: julianTicks counts days for the Julian dates,
 * gmtime_r and strftime give the Gregorian ones, and clock_gettime brackets now().
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <random>

#include "pal/datetime.h"

using tavi::pal::datetime::dateTime;

namespace {

std::string stampOf(int64_t ticks) { return dateTime(ticks).getDisplayTimeStampMS(); }

// Ticks of a date in the Julian calendar, counted day by day from 0001-01-01.
int64_t julianTicks(int y, int m, int d) {
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // In the Julian calendar each fourth year is a leap year, without the century exception, so (y -
  // 1) / 4 counts the leap days of the years before y. For 1582-10-04 that is 577065 + 395 + 273 +
  // 3 = 577736 days.
  int64_t days = 365LL * (y - 1) + (y - 1) / 4 + before[m - 1] + (d - 1);
  // The table holds a common year, so from March on a leap year needs one day more.
  if (y % 4 == 0 && m > 2) ++days;
  return days * dateTime::cTicksPerDay;
}

}  // namespace

TEST(DateTime, FixedPoints) {
  EXPECT_EQ(stampOf(0), "0001.01.01 00:00:00,000");
  EXPECT_EQ(stampOf(dateTime::cUnixEpochTicks), "1970.01.01 00:00:00,000");
  EXPECT_EQ(dateTime::fromUnix(0, 123456789).getDisplayTimeStampMS(), "1970.01.01 00:00:00,123");
  dateTime t = dateTime::fromUnix(0, 123456789);
  // 123456789 ns split into 123 ms, 456 us and 7 ticks of 100 ns; the last 89 ns are below one
  // tick and are lost.
  EXPECT_EQ(t.microsecond(), 456);
  EXPECT_EQ(t.tenthMicrosecond(), 7);
}

TEST(DateTime, GregorianSwitch) {
  const int64_t lastJulian = julianTicks(1582, 10, 4);
  EXPECT_EQ(stampOf(lastJulian), "1582.10.04 00:00:00,000");
  EXPECT_EQ(stampOf(lastJulian + dateTime::cTicksPerDay), "1582.10.15 00:00:00,000");
  // 10000 ticks are one millisecond, so this is the last one before the switch.
  EXPECT_EQ(stampOf(lastJulian + dateTime::cTicksPerDay - 10000), "1582.10.04 23:59:59,999");
}

TEST(DateTime, JulianDatesAgainstDayCount) {
  const int dates[][3] = {{1, 3, 1},   {4, 2, 29},   {100, 2, 29}, {300, 12, 31},
                          {1000, 6, 15}, {1200, 2, 29}, {1500, 3, 1}, {1582, 1, 1}};
  for (const auto& d : dates) {
    char want[32];
    std::snprintf(want, sizeof want, "%04d.%02d.%02d 13:14:15,016", d[0], d[1], d[2]);
    const int64_t tod = ((13 * 3600 + 14 * 60 + 15) * 1000LL + 16) * 10000LL;
    EXPECT_EQ(stampOf(julianTicks(d[0], d[1], d[2]) + tod), want);
  }
}

// After the switch the calendar must agree with the C library's proleptic Gregorian one.
TEST(DateTime, GregorianDatesAgainstGmtime) {
  std::mt19937_64 rng(42);
  // 1583-01-01 .. 9999-12-31 in Unix seconds.
  std::uniform_int_distribution<int64_t> secs(-12212553600LL, 253402300799LL);
  // The random draw would hardly hit both ends of the range or the leap-day edges, so they are
  // listed.
  std::vector<int64_t> samples{0, 951782400 /* 2000-02-29 */, 4107542399 /* 2100-02-28 23:59:59 */,
                               -12212553600LL, 253402300799LL};
  for (int i = 0; i < 20000; ++i) samples.push_back(secs(rng));
  for (int64_t s : samples) {
    time_t tt = static_cast<time_t>(s);
    struct tm tm;
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    char want[64];
    std::snprintf(want, sizeof want, "%04d.%02d.%02d %02d:%02d:%02d,789", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The fraction counts forward from s even when s is negative, so ",789" is expected before
    // 1970 too.
    dateTime t = dateTime::fromUnix(s, 789000000);
    ASSERT_EQ(t.getDisplayTimeStampMS(), want) << s;

    std::string http;
    t.getAsHttpString7(http);
    char wantHttp[64];
    strftime(wantHttp, sizeof wantHttp, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    ASSERT_EQ(http, wantHttp) << s;
  }
}

TEST(DateTime, NowIsCloseToTheSystemClock) {
  // time() reads a coarse clock that may lag; compare with the same clock.
  struct timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  dateTime n = dateTime::now();
  clock_gettime(CLOCK_REALTIME, &after);
  // Dropping the fraction gives whole seconds, as tv_sec does, so the bounds may be equal.
  const int64_t s = (n.ticks() - dateTime::cUnixEpochTicks) / 10000000;
  EXPECT_GE(s, before.tv_sec);
  EXPECT_LE(s, after.tv_sec);
}
