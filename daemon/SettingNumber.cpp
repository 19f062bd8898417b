/*
 * Turns setting text into checked numbers. ReadWhole and ReadMilliseconds each build a
 * TNumberRange and hand it to ReadNumber, which parses the text with Qt. When the value does not
 * fit, ReadNumber throws EConfig made of the place's Name and the range's Text.
 */
#include "daemon/SettingNumber.h"

#include <QString>
#include <cmath>

#include "platform/Exceptions.h"

std::string TSettingPlace::Name() const {
  // With neither file nor section the key is a command-line option, so only a colon follows it:
  // "--discovery-interval:".
  if (File.empty() && Section.empty()) return Key + ":";
  const std::string file = File.empty() ? "" : File + ": ";
  // A section holding a colon, such as "watchdog:router", is shown as written in brackets; any
  // other section reads as words, "discovery interval".
  if (Section.find(':') != std::string::npos) return file + "[" + Section + "] " + Key + ":";
  return file + Section + " " + Key;
}

std::string TNumberRange::Text() const {
  const auto shown = [this](double value) {
    return Fraction ? QString::number(value).toStdString()
                    : std::to_string(static_cast<long long>(value));
  };
  return std::string("a number ") + (Seconds ? "of seconds " : "") + "from " + shown(Least) +
         " to " + shown(Most);
}

double ReadNumber(const std::string& text, const TNumberRange& range, const std::string& what) {
  const QString number = QString::fromStdString(text);
  bool ok = false;
  const double value = range.Fraction ? number.toDouble(&ok) : number.toInt(&ok);
  if (!ok || !std::isfinite(value) || value < range.Least || value > range.Most)
    throw EConfig(what + " '" + text + "' is not " + range.Text());
  return value;
}

int ReadWhole(const std::string& text, const TSettingPlace& place, int least, int most,
              bool seconds) {
  return static_cast<int>(ReadNumber(
      text, {static_cast<double>(least), static_cast<double>(most), seconds, false}, place.Name()));
}

int64_t ReadMilliseconds(const std::string& text, const TSettingPlace& place, double least,
                         double most) {
  // "0.25" gives 0.25 * 1000 = 250 ms; llround absorbs float error such as 0.1 * 1000 landing a
  // hair off 100.
  return std::llround(ReadNumber(text, {least, most, true, true}, place.Name()) * 1000);
}
