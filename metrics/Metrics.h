// GET /metrics: the fleet in Prometheus's text format (version 0.0.4), after the exporter
// guidelines: base units, _total only on counters, `module` the MQTT ID, no label values taken
// from requests. The counters come from TCommandStats, which the service feeds with every
// command that ended on a module's queue, from whichever front-end sent it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fleet/FleetApi.h"
#include "http/HttpServer.h"
#include "session/Command.h"

// What the queues' commands came to, per module ID.
struct TCommandStats {
  // Upper bounds in seconds: a switch or read takes milliseconds, a lost one seconds.
  static constexpr std::array<double, 11> BUCKETS = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                     0.5,   1,    2.5,   5,    10};
  struct TModuleCounts {
    std::array<uint64_t, 3> Results{};      // ok, not_acknowledged, refused
    std::array<uint64_t, 2> PowerCycles{};  // finished (restore acknowledged), per channel
  };

  // Counts one command. Power cycles are counted apart and not timed: their length is the
  // off time asked for.
  void Count(const std::string& id, const TCommandEnd& end);

  std::map<std::string, TModuleCounts> Modules;
  std::array<uint64_t, BUCKETS.size()> Buckets{};  // not cumulative: each its own range
  uint64_t Timed = 0;
  double Seconds = 0;
};

// Writes families of series in the text format: HELP and TYPE once, then the samples.
class TMetricsWriter {
 public:
  explicit TMetricsWriter(std::string& text) : FText(text) {}
  void Family(const std::string& name, const std::string& type, const std::string& help);
  // name{labels} value; labels as name/value pairs, the values escaped here.
  void Sample(const std::string& name,
              std::initializer_list<std::pair<const char*, std::string>> labels, double value);

 private:
  std::string& FText;
};

class TMetrics {
 public:
  static constexpr char PATH[] = "/metrics";
  static constexpr char CONTENT_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";
  // More families at the end of the page (the watchdog's).
  using TSection = std::function<void(TMetricsWriter& writer)>;

  TMetrics(const TFleetApi& fleet, const TCommandStats& stats, std::string version);

  void AddSection(TSection section) { FSections.push_back(std::move(section)); }
  std::string Text() const;
  // False when the path is not /metrics.
  bool Handle(const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) const;

 private:
  const TFleetApi& FFleet;
  const TCommandStats& FStats;
  std::string FVersion;
  std::vector<TSection> FSections;
};

// A label value as the text format wants it: backslash, double quote and line feed escaped.
std::string EscapeLabel(const std::string& value);
