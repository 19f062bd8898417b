// The one reader of the numbers in the service's settings, from the settings file and the command
// line: whole numbers, and seconds with a fraction where a setting allows one. A number out of
// its range is an EConfig that names where it was given and what is accepted.
#pragma once

#include <cstdint>
#include <string>

// Where a setting was given: a key of a section of the settings file, or a command-line option.
struct TSettingPlace {
  std::string File;     // the settings file; empty on the command line
  std::string Section;  // "discovery", "watchdog:router"
  std::string Key;      // "interval"; on the command line the option, "--discovery-interval"

  // The words before the setting's value in an error, as the service's messages have them: a
  // section of its own in words, one the operator named as written, an option with a colon.
  // "twinlinkd.ini: discovery interval", "twinlinkd.ini: [watchdog:router] grace:",
  // "--discovery-interval:"
  std::string Name() const;
};

// What a number setting accepts.
struct TNumberRange {
  double Least = 0;
  double Most = 0;
  bool Seconds = false;   // said as "a number of seconds"
  bool Fraction = false;  // a fraction allowed, kept to the millisecond; else whole numbers only

  // "a number from 1 to 4096", "a number of seconds from 0.1 to 86400"
  std::string Text() const;
};

// The number in text, within range; else EConfig "<what> '<text>' is not <range>".
double ReadNumber(const std::string& text, const TNumberRange& range, const std::string& what);

// A whole number from least to most: "a number from ...", or with seconds "a number of seconds
// from ...".
int ReadWhole(const std::string& text, const TSettingPlace& place, int least, int most,
              bool seconds = false);
// Seconds from least to most, with a fraction, in milliseconds.
int64_t ReadMilliseconds(const std::string& text, const TSettingPlace& place, double least,
                         double most);
