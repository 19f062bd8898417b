/*
 * Produces the service's Prometheus text exposition. TCommandStats tallies each finished command
 * per module and keeps a duration histogram. TMetricsWriter appends HELP, TYPE and sample lines to
 * a string the caller owns. TMetrics::Text reads the fleet's local modules and the stats at each
 * scrape, writes the fixed families and then each added section. Handle serves the result on PATH.
 */
#include "metrics/Metrics.h"

#include <algorithm>
#include <charconv>

namespace {
// RESULT_NAMES is indexed by ResultIndex, so the two must keep the same order.
constexpr std::array<const char*, 3> RESULT_NAMES = {"ok", "not_acknowledged", "refused"};
constexpr std::array<const char*, 4> MODE_NAMES = {"PO", "PF", "NO", "NC"};

size_t ResultIndex(TCommandResult result) {
  switch (result) {
    case TCommandResult::crOk:
      return 0;
    case TCommandResult::crNotAcknowledged:
      return 1;
    default:
      return 2;  // lent, cycling, queue full, ...: never sent to the module
  }
}

// Whole values print as plain integers, so 7.0 is written as "7". A value such as 0.25 fails the
// test and goes through to_chars.
std::string Number(double value) {
  if (value == static_cast<double>(static_cast<int64_t>(value)))
    return std::to_string(static_cast<int64_t>(value));
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;  // the shortest exact form
  return std::string(text, end);
}

// HELP text: backslash and line feed escaped.
std::string EscapeHelp(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}
}  // namespace

// Label values sit inside double quotes, so a quote is escaped as well as a backslash and a line
// feed. For example, a"b becomes a\"b.
std::string EscapeLabel(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Modules[id] creates a module's zeroed counts on its first command. A power cycle is counted in
// Results, and in PowerCycles only when it ended ok on channel 0 or 1, but it is never timed.
void TCommandStats::Count(const std::string& id, const TCommandEnd& end) {
  TModuleCounts& counts = Modules[id];
  ++counts.Results[ResultIndex(end.Result)];
  if (end.PowerCycle) {
    if (end.Result == TCommandResult::crOk && (end.Channel == 0 || end.Channel == 1))
      ++counts.PowerCycles[end.Channel];
    return;
  }
  // Only what was sent to the module is timed: a refusal takes no time.
  if (ResultIndex(end.Result) == 2) return;
  ++Timed;
  Seconds += end.Seconds;
  // Each timed command goes into the first bucket whose bound is at least its seconds. A command
  // slower than the last bound goes into no bucket and shows only in Timed, the +Inf count.
  for (size_t i = 0; i < BUCKETS.size(); ++i)
    if (end.Seconds <= BUCKETS[i]) return void(++Buckets[i]);
}

void TMetricsWriter::Family(const std::string& name, const std::string& type,
                            const std::string& help) {
  FText += "# HELP " + name + " " + EscapeHelp(help) + "\n# TYPE " + name + " " + type + "\n";
}

// Sample("x", {{"a", "1"}}, 2) writes x{a="1"} 2. With no labels the braces are left out, giving x
// 2.
void TMetricsWriter::Sample(const std::string& name,
                            std::initializer_list<std::pair<const char*, std::string>> labels,
                            double value) {
  FText += name;
  if (labels.size() > 0) {
    char separator = '{';
    for (const auto& [label, text] : labels) {
      FText += separator;
      FText += label;
      FText += "=\"";
      FText += EscapeLabel(text);
      FText += '"';
      separator = ',';
    }
    FText += '}';
  }
  FText += ' ';
  FText += Number(value);
  FText += '\n';
}

TMetrics::TMetrics(const TFleetApi& fleet, const TCommandStats& stats, std::string version)
    : FFleet(fleet), FStats(stats), FVersion(std::move(version)) {}

std::string TMetrics::Text() const {
  // This instance's own modules only: another instance's are scraped there, not twice.
  std::vector<TModuleView> modules = FFleet.Modules();
  std::erase_if(modules, [](const TModuleView& module) { return !module.Local; });
  std::string text;
  text.reserve(512 + modules.size() * 1024);
  TMetricsWriter out(text);
  out.Family("twinlink_build_info", "gauge", "The service's version, as a label; always 1.");
  out.Sample("twinlink_build_info", {{"version", FVersion}}, 1);
  out.Family("twinlink_up", "gauge", "1 when the service is connected to the module.");
  for (const TModuleView& module : modules)
    out.Sample("twinlink_up",
               {{"module", module.Id}, {"mac", module.Mac}, {"address", module.Address}},
               module.Online ? 1 : 0);
  const auto channel = [](size_t index) { return std::to_string(index + 1); };
  out.Family("twinlink_channel_on", "gauge",
             "1 when the channel's relay is in its on state, as last acknowledged.");
  // A channel whose state is not yet known gets no channel_on sample, rather than a 0.
  for (const TModuleView& module : modules)
    for (size_t i = 0; i < module.Channels.size(); ++i)
      if (module.Channels[i].State)
        out.Sample("twinlink_channel_on", {{"module", module.Id}, {"channel", channel(i)}},
                   module.Channels[i].On ? 1 : 0);
  out.Family("twinlink_channel_info", "gauge", "The channel's mode (PO, PF, NO, NC); always 1.");
  for (const TModuleView& module : modules)
    for (size_t i = 0; i < module.Channels.size(); ++i) {
      const int mode = module.Channels[i].Mode;
      out.Sample("twinlink_channel_info",
                 {{"module", module.Id},
                  {"channel", channel(i)},
                  {"mode", mode >= 0 && mode < 4 ? MODE_NAMES[mode] : "unknown"}},
                 1);
    }
  // A module with no finished command has no entry, so these static zeroed counts stand in. The
  // lookup is read-only, so a scrape never adds entries to FStats.
  static const TCommandStats::TModuleCounts NONE;
  const auto counts = [&](const std::string& id) -> const TCommandStats::TModuleCounts& {
    const auto found = FStats.Modules.find(id);
    return found == FStats.Modules.end() ? NONE : found->second;
  };
  out.Family("twinlink_power_cycles_total", "counter",
             "Power cycles that finished with their restore acknowledged.");
  for (const TModuleView& module : modules)
    for (size_t i = 0; i < 2; ++i)
      out.Sample("twinlink_power_cycles_total", {{"module", module.Id}, {"channel", channel(i)}},
                 static_cast<double>(counts(module.Id).PowerCycles[i]));
  out.Family("twinlink_restores_total", "counter",
             "Channels driven back to their desired state after the module came back from its "
             "own restart with them elsewhere.");
  for (const TModuleView& module : modules)
    for (size_t i = 0; i < 2; ++i)
      out.Sample("twinlink_restores_total", {{"module", module.Id}, {"channel", channel(i)}},
                 static_cast<double>(module.Channels[i].Restores));
  out.Family("twinlink_commands_total", "counter",
             "Commands from every front-end by how they ended: ok (acknowledged), "
             "not_acknowledged (offline or no acknowledgement in time), refused (never sent).");
  for (const TModuleView& module : modules)
    for (size_t i = 0; i < RESULT_NAMES.size(); ++i)
      out.Sample("twinlink_commands_total", {{"module", module.Id}, {"result", RESULT_NAMES[i]}},
                 static_cast<double>(counts(module.Id).Results[i]));
  out.Family("twinlink_command_duration_seconds", "histogram",
             "Switches and reads sent to a module, from their queueing to their end.");
  // Buckets are made cumulative here. Buckets {3, 1, 0} give samples 3, 4 and 4, and +Inf takes
  // Timed.
  uint64_t below = 0;
  for (size_t i = 0; i < TCommandStats::BUCKETS.size(); ++i) {
    below += FStats.Buckets[i];
    out.Sample("twinlink_command_duration_seconds_bucket",
               {{"le", Number(TCommandStats::BUCKETS[i])}}, static_cast<double>(below));
  }
  out.Sample("twinlink_command_duration_seconds_bucket", {{"le", "+Inf"}},
             static_cast<double>(FStats.Timed));
  out.Sample("twinlink_command_duration_seconds_sum", {}, FStats.Seconds);
  out.Sample("twinlink_command_duration_seconds_count", {}, static_cast<double>(FStats.Timed));
  // Sections added from outside follow the built-in families, in the order they were added.
  for (const TSection& section : FSections) section(out);
  return text;
}

// Claims every request for PATH. Methods other than GET and HEAD get 405 with Allow: GET, and GET
// or HEAD gets text rebuilt on each scrape.
bool TMetrics::Handle(const THttpRequest& request,
                      const std::shared_ptr<THttpExchange>& exchange) const {
  if (request.Path != PATH) return false;
  if (request.Method != "GET" && request.Method != "HEAD") {
    exchange->Respond({405, "text/plain", "use GET\n", {{"Allow", "GET"}}});
    return true;
  }
  exchange->Respond({200, CONTENT_TYPE, Text(), {{"Cache-Control", "no-store"}}});
  return true;
}
