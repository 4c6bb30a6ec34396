// A point in time as 100-nanosecond ticks since 0001-01-01 (Julian), with
// calendar fields computed on demand. Times are UTC.
#ifndef TAVI_PAL_DATETIME_H
#define TAVI_PAL_DATETIME_H

#include <cstdint>
#include <string>

namespace tavi {
namespace pal {
namespace datetime {

class dateTime {
 public:
  static constexpr int64_t cTicksPerDay = 864000000000LL;
  // Ticks of 1970-01-01 00:00:00 (719164 days).
  static constexpr int64_t cUnixEpochTicks = 621357696000000000LL;

  explicit dateTime(int64_t ticks = 0) : m_Ticks(ticks) {}
  static dateTime now();
  static dateTime fromUnix(int64_t seconds, int64_t nanoseconds = 0) {
    return dateTime(seconds * 10000000LL + nanoseconds / 100 + cUnixEpochTicks);
  }

  int64_t ticks() const { return m_Ticks; }
  void evaluate() const;

  // "YYYY.MM.DD HH:MM:SS,mmm"
  std::string getDisplayTimeStampMS() const;
  // IMF-fixdate, e.g. "Thu, 01 Jan 1970 00:00:00 GMT".
  void getAsHttpString7(std::string& out) const;

  bool isValid() const { evaluate(); return m_Valid; }
  int year() const { evaluate(); return m_Year; }
  int month() const { evaluate(); return m_Month; }
  int day() const { evaluate(); return m_Day; }
  int hour() const { evaluate(); return m_Hour; }
  int minute() const { evaluate(); return m_Minute; }
  int second() const { evaluate(); return m_Second; }
  int millisecond() const { evaluate(); return m_Millisecond; }
  int microsecond() const { evaluate(); return m_Microsecond; }
  int tenthMicrosecond() const { evaluate(); return m_TenthMicrosecond; }

 private:
  int64_t m_Ticks;
  // Calendar fields are a cache of the ticks.
  mutable bool m_Evaluated = false;
  mutable int32_t m_Year = 0, m_Month = 0, m_Day = 0, m_Hour = 0, m_Minute = 0, m_Second = 0;
  mutable int32_t m_Millisecond = 0, m_Microsecond = 0, m_TenthMicrosecond = 0;
  mutable bool m_Valid = false;
};

}  // namespace datetime
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_DATETIME_H
