#include "platform/TimeFormat.h"

#include <langinfo.h>

#include <QDateTime>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr int64_t kUnixEpochSerial = 25569;  // 1970-01-01 as days since 1899-12-30

// The locale's long time format; nl_langinfo reads the thread's current locale without
// changing it, and strftime uses the same, so both are safe from any thread.
std::string FormatTime(const std::tm& time) {
  const char* format = nl_langinfo(T_FMT);
  if (!format || !*format) format = "%H:%M:%S";
  char text[128];
  size_t length = std::strftime(text, sizeof text, format, &time);
  return std::string(text, length);
}

}  // namespace

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  const int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                     static_cast<unsigned>(local.tm_mday));
  const int64_t ms =
      (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000LL + now.tv_nsec / 1000000;
  return static_cast<double>(days + kUnixEpochSerial) + static_cast<double>(ms) / kMsPerDay;
}

std::string TimeToStr(TDateTime value) {
  // Rounded to the millisecond and taken by magnitude, as the run-time library decodes a time,
  // so a difference a hair below a whole second does not show one second less.
  if (!std::isfinite(value)) value = 0;
  const double total = std::fabs(std::round(value * kMsPerDay));
  const int64_t ms = static_cast<int64_t>(std::fmod(total, static_cast<double>(kMsPerDay)));
  const int64_t seconds = ms / 1000;
  std::tm time{};
  time.tm_hour = static_cast<int>(seconds / 3600);
  time.tm_min = static_cast<int>(seconds / 60 % 60);
  time.tm_sec = static_cast<int>(seconds % 60);
  time.tm_mday = 30;
  time.tm_mon = 11;
  time.tm_year = -1;  // 1899-12-30, the day the serial dates count from
  time.tm_wday = 6;
  time.tm_yday = 363;
  return FormatTime(time);
}

std::string CurrentTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FormatTime(local);
}

std::string UtcText(int64_t msSinceEpoch) {
  return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC)
      .toString(Qt::ISODateWithMs)
      .toStdString();
}

std::optional<int64_t> UtcMs(const std::string& text) {
  const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toMSecsSinceEpoch();
}
