/*
 * Reads the [watchdog:NAME] groups of a QSettings file into TWatchdogSettings, one per section,
 * throwing EConfig at the first bad one. For each section it rejects unknown keys, requires
 * module, channel and targets, and parses each target with ParseWatchdogTarget. Times go through
 * ReadMilliseconds and counts through ReadWhole; off-seconds is checked by ParseResetSeconds. A
 * map of module text and channel to section name catches two watchdogs on one channel.
 */
#include "daemon/WatchdogSections.h"

#include <QUrl>
#include <map>
#include <optional>
#include <set>

#include "daemon/SettingNumber.h"
#include "platform/Exceptions.h"
#include "relay/PowerCycle.h"

namespace {
// The only keys a watchdog section may hold; any other key is an error, so a misspelt key is not
// silently ignored.
const std::set<std::string> KEYS = {"module",      "channel",         "targets",   "interval",
                                    "timeout",     "failures",        "arm-after", "grace",
                                    "off-seconds", "max-consecutive", "enabled"};
}  // namespace

TWatchdogTarget ParseWatchdogTarget(const std::string& text, const std::string& where) {
  TWatchdogTarget target;
  target.Text = text;
  // In StrictMode malformed text makes the URL invalid instead of being corrected, and isValid
  // below then rejects it.
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  const std::string scheme = url.scheme().toStdString();
  const auto bad = [&](const std::string& why) {
    return EConfig(where + ": target '" + text + "' " + why +
                   " (icmp://HOST, tcp://HOST:PORT, http://URL or https://URL)");
  };
  if (!url.isValid() || url.host().isEmpty()) throw bad("is not a URL with a host");
  target.Host = url.host().toStdString();
  if (scheme == "icmp") {
    target.Kind = TTargetKind::tkIcmp;
    if (url.port() != -1 || (!url.path().isEmpty() && url.path() != "/"))
      throw bad("has a port or path");
  } else if (scheme == "tcp") {
    target.Kind = TTargetKind::tkTcp;
    target.Port = url.port();
    if (target.Port < 1) throw bad("has no port");
    if (!url.path().isEmpty() && url.path() != "/") throw bad("has a path");
  } else if (scheme == "http" || scheme == "https") {
    target.Kind = TTargetKind::tkHttp;
    // http and https keep the whole text as the URL; no port or path check applies to them.
    target.Url = text;
  } else {
    throw bad("has an unknown scheme");
  }
  return target;
}

std::vector<TWatchdogSettings> ReadWatchdogSections(QSettings& ini, const std::string& path) {
  std::vector<TWatchdogSettings> result;
  std::map<std::pair<std::string, int>, std::string> watched;  // module text, channel -> name
  for (const QString& group : ini.childGroups()) {
    const std::string section = group.toStdString();
    // rfind at position 0 is a prefix test: "watchdog:router" passes, "watchdogs" does not.
    if (section.rfind(WATCHDOG_SECTION, 0) != 0) continue;
    TWatchdogSettings settings;
    // sizeof counts the terminating NUL, hence the - 1: the name is what follows the nine
    // characters of "watchdog:".
    settings.Name = section.substr(sizeof WATCHDOG_SECTION - 1);
    const std::string where = "[" + section + "]";
    if (settings.Name.empty() || settings.Name.find_first_of("/ ") != std::string::npos)
      throw EConfig(where + ": a watchdog's name must be non-empty, without / or blanks");
    ini.beginGroup(group);
    // Inside the group allKeys lists only this section's keys.
    for (const QString& key : ini.allKeys())
      if (!KEYS.count(key.toStdString()))
        throw EConfig(path + ": unknown setting '" + key.toStdString() + "' in " + where);
    // A value with commas comes back as a list; join it again.
    const auto text = [&](const char* key) -> std::optional<std::string> {
      if (!ini.contains(key)) return std::nullopt;
      // QSettings splits "a, b" into a list; joining with "," restores the text, and the target
      // split below trims each item.
      return ini.value(key).toStringList().join(",").trimmed().toStdString();
    };
    const auto required = [&](const char* key) {
      const auto value = text(key);
      if (!value || value->empty()) throw EConfig(where + ": " + key + " is required");
      return *value;
    };
    const auto place = [&](const char* key) { return TSettingPlace{path, section, key}; };
    settings.Module = required("module");
    // Channel 1 or 2 in the file is kept 0-based: "2" becomes 1.
    settings.Channel = ReadWhole(required("channel"), place("channel"), 1, 2) - 1;
    for (const QString& item :
         QString::fromStdString(required("targets")).split(',', Qt::SkipEmptyParts))
      settings.Targets.push_back(ParseWatchdogTarget(item.trimmed().toStdString(), where));
    // "targets = ," passes the required check but leaves no items after SkipEmptyParts, so it is
    // caught here.
    if (settings.Targets.empty()) throw EConfig(where + ": targets is required");
    if (const auto v = text("interval"))
      settings.IntervalMs = ReadMilliseconds(*v, place("interval"), 0.1, 86400);
    if (const auto v = text("timeout"))
      settings.TimeoutMs = ReadMilliseconds(*v, place("timeout"), 0.05, 3600);
    if (const auto v = text("failures"))
      settings.Failures = ReadWhole(*v, place("failures"), 1, 1000);
    if (const auto v = text("arm-after"))
      settings.ArmAfter = ReadWhole(*v, place("arm-after"), 0, 1000);
    if (const auto v = text("grace"))
      settings.GraceMs = ReadMilliseconds(*v, place("grace"), 0, 86400);
    if (const auto v = text("off-seconds")) {
      const TResetSeconds seconds = ParseResetSeconds(*v);
      if (!seconds.Valid())
        throw EConfig(place("off-seconds").Name() + " '" + *v + "': " + seconds.Error);
      settings.OffSeconds = seconds.Seconds;
    }
    if (const auto v = text("max-consecutive"))
      settings.MaxConsecutive = ReadWhole(*v, place("max-consecutive"), 1, 1000);
    if (const auto v = text("enabled")) {
      if (*v != "true" && *v != "false")
        throw EConfig(where + " enabled: '" + *v + "' is neither true nor false");
      settings.Enabled = *v == "true";
    }
    ini.endGroup();
    // Keys left out keep the values TWatchdogSettings starts with, so this compares the defaults
    // too.
    if (settings.TimeoutMs > settings.IntervalMs)
      throw EConfig(where + ": timeout must not be longer than interval");
    // The key is the module text as written together with the 0-based channel; a clash reports the
    // channel 1-based and names the section that claimed it first.
    const auto [other, fresh] =
        watched.emplace(std::make_pair(settings.Module, settings.Channel), settings.Name);
    if (!fresh)
      throw EConfig(where + ": channel " + std::to_string(settings.Channel + 1) + " of '" +
                    settings.Module + "' is watched by [watchdog:" + other->second + "] already");
    result.push_back(std::move(settings));
  }
  return result;
}
