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
  void evaluate();

  // "YYYY.MM.DD HH:MM:SS,mmm"
  std::string getDisplayTimeStampMS();
  // IMF-fixdate, e.g. "Thu, 01 Jan 1970 00:00:00 GMT".
  void getAsHttpString7(std::string& out);

  bool isValid() { evaluate(); return m_Valid; }
  int year() { evaluate(); return m_Year; }
  int month() { evaluate(); return m_Month; }
  int day() { evaluate(); return m_Day; }
  int hour() { evaluate(); return m_Hour; }
  int minute() { evaluate(); return m_Minute; }
  int second() { evaluate(); return m_Second; }
  int millisecond() { evaluate(); return m_Millisecond; }
  int microsecond() { evaluate(); return m_Microsecond; }
  int tenthMicrosecond() { evaluate(); return m_TenthMicrosecond; }

 private:
  int64_t m_Ticks;
  bool m_Evaluated = false;
  int32_t m_Year = 0, m_Month = 0, m_Day = 0, m_Hour = 0, m_Minute = 0, m_Second = 0;
  int32_t m_Millisecond = 0, m_Microsecond = 0, m_TenthMicrosecond = 0;
  bool m_Valid = false;
};

}  // namespace datetime
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_DATETIME_H
