/*
 * Turns a count of 100-nanosecond ticks into calendar fields and formats them as text. evaluate
 * derives the fields on first use and keeps them, and both formatters call it before reading any.
 * No time zone is applied, so the HTTP form is right only for ticks counted in UTC.
 */
#include "pal/datetime.h"

#include <time.h>

#include <cstdio>

namespace tavi {
namespace pal {
namespace datetime {

namespace {
const int64_t cJulianDayOfTickZero = 1721424;  // 0001-01-01 in the Julian calendar
const int64_t cGregorianSwitch = 2299161;      // 1582-10-15
}  // namespace

dateTime dateTime::now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return fromUnix(ts.tv_sec, ts.tv_nsec);
}

// Julian Day algorithm, switching to the Gregorian calendar on 1582-10-15.
void dateTime::evaluate() const {
  if (m_Evaluated) return;
  m_Evaluated = true;
  const int64_t z = m_Ticks / cTicksPerDay + cJulianDayOfTickZero;
  const int64_t t = m_Ticks % cTicksPerDay;
  int64_t a = z;
  if (z >= cGregorianSwitch) {
    const int64_t alpha = static_cast<int64_t>((z - 1867216.25) / 36524.25);
    // Adds the days by which the two calendars differ: z = 2440588 gives alpha 15 and a correction
    // of 1 + 15 - 3 = 13 days, and the steps below then yield 1970-01-01.
    a = z + 1 + alpha - alpha / 4;
  }
  const int64_t b = a + 1524;
  const int64_t c = static_cast<int64_t>((b - 122.1) / 365.25);
  const int64_t d = static_cast<int64_t>(c * 365.25);
  const int64_t e = static_cast<int64_t>((b - d) / 30.6001);
  // The year is counted from March here, so an e of 14 or 15 means January or February of the next
  // year number.
  const int64_t month = e < 14 ? e - 1 : e - 13;
  if (month < 1) {
    m_Valid = false;
    m_Year = m_Month = m_Day = m_Hour = m_Minute = m_Second = 0;
    m_Millisecond = m_Microsecond = m_TenthMicrosecond = 0;
    return;
  }
  m_Day = static_cast<int32_t>(b - d - static_cast<int64_t>(e * 30.6001));
  m_Month = static_cast<int32_t>(month);
  m_Year = static_cast<int32_t>(month > 2 ? c - 4716 : c - 4715);
  m_Hour = static_cast<int32_t>(t / 36000000000LL);
  m_Minute = static_cast<int32_t>((t % 36000000000LL) / 600000000LL);
  // 12345678 ticks into a minute give second 1, millisecond 234, microsecond 567 and tenth 8.
  m_Second = static_cast<int32_t>((t % 600000000LL) / 10000000LL);
  m_Millisecond = static_cast<int32_t>((t % 10000000LL) / 10000LL);
  m_Microsecond = static_cast<int32_t>((t % 10000LL) / 10LL);
  m_TenthMicrosecond = static_cast<int32_t>(t % 10LL);
  m_Valid = true;
}

std::string dateTime::getDisplayTimeStampMS() const {
  evaluate();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d,%03d", m_Year % 10000, m_Month,
                m_Day, m_Hour, m_Minute, m_Second, m_Millisecond);
  return buf;
}

void dateTime::getAsHttpString7(std::string& out) const {
  static const char* const s_pszDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const s_pszMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  evaluate();
  // The Julian day number plus one, modulo 7, is 0 on a Sunday; 1721425 is cJulianDayOfTickZero +
  // 1, so the two must change together.
  const int wday = static_cast<int>((m_Ticks / cTicksPerDay + 1721425) % 7);
  // An invalid date has month 0; the guard keeps the index inside the table.
  const int mon = (m_Month >= 1 && m_Month <= 12) ? m_Month - 1 : 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", s_pszDays[wday], m_Day,
                s_pszMonths[mon], m_Year % 10000, m_Hour, m_Minute, m_Second);
  out = buf;
}

}  // namespace datetime
}  // namespace pal
}  // namespace tavi
