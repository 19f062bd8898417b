#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/TimeFormat.h"
#include "support/TempDir.h"

namespace {

// Puts LC_TIME to a locale for one test and back afterwards.
class TTimeLocale {
 public:
  explicit TTimeLocale(const char* name) : FOld(std::setlocale(LC_TIME, nullptr)) {
    FOk = std::setlocale(LC_TIME, name) != nullptr;
  }
  ~TTimeLocale() { std::setlocale(LC_TIME, FOld.c_str()); }
  bool Ok() const { return FOk; }

 private:
  std::string FOld;
  bool FOk = false;
};

constexpr double kSecond = 1.0 / 86400;

TEST(TimeToStr, CLocaleIs24HourWithSeconds) {
  TTimeLocale locale("C");
  ASSERT_TRUE(locale.Ok());
  struct {
    double Value;
    const char* Text;
  } const rows[] = {
      {0, "00:00:00"},
      {0.5, "12:00:00"},
      {0.75, "18:00:00"},
      {3 * 3600 * kSecond + 25 * 60 * kSecond + 7 * kSecond, "03:25:07"},
      {45.5, "12:00:00"},                   // whole days drop out
      {45000.25, "06:00:00"},               // a date of this century
      {59 * kSecond - 1e-9, "00:00:59"},    // a hair below a second counts as the second
      {-(0.5 + 61 * kSecond), "12:01:01"},  // a negative difference shows its size
      {1 - kSecond / 4000, "00:00:00"},     // rounds to the next day
  };
  for (const auto& row : rows) EXPECT_EQ(TimeToStr(row.Value), row.Text) << row.Value;
}

// A 12-hour format: the system's en_US if there is one, otherwise one compiled for the test.
TEST(TimeToStr, FollowsA12HourLocale) {
  TTempDir folder;
  const std::string name = "en_US.UTF-8";
  if (!TTimeLocale(name.c_str()).Ok()) {
    const std::string command =
        "localedef -i en_US -f UTF-8 " + folder.File("en_US.UTF-8") + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no en_US locale and no localedef";
    setenv("LOCPATH", folder.Path().c_str(), 1);
  }
  {
    TTimeLocale locale(name.c_str());
    if (!locale.Ok()) {
      unsetenv("LOCPATH");
      GTEST_SKIP() << "en_US locale not available";
    }
    EXPECT_EQ(TimeToStr(0), "12:00:00 AM");
    EXPECT_EQ(TimeToStr(0.5 + 5 * 60 * kSecond + 9 * kSecond), "12:05:09 PM");
    EXPECT_EQ(TimeToStr(2.75), "06:00:00 PM");
  }
  unsetenv("LOCPATH");
}

TEST(Now, CountsDaysSince1899AndLocalTimeOfDay) {
  TTimeLocale locale("C");
  const std::time_t before = std::time(nullptr);
  const TDateTime now = Now();
  const std::time_t after = std::time(nullptr);
  std::tm local{};
  localtime_r(&before, &local);
  // 2024-01-01 is day 45292; anything sane lies after it.
  EXPECT_GT(now, 45292.0);
  const double offset = static_cast<double>(local.tm_gmtoff) / 86400;
  const double expected = static_cast<double>(before) / 86400 + 25569 + offset;
  EXPECT_NEAR(now, expected, static_cast<double>(after - before + 1) / 86400 + 1e-6);
}

TEST(CurrentTimeText, IsNowInTheLongTimeFormat) {
  TTimeLocale locale("C");
  // Bounded retry: the second may turn between the two readings.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string before = TimeToStr(Now());
    const std::string text = CurrentTimeText();
    const std::string after = TimeToStr(Now());
    ASSERT_EQ(text.size(), 8u) << text;
    if (text == before || text == after) return;
  }
  FAIL() << "CurrentTimeText never matched Now()";
}

}  // namespace
