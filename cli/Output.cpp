/*
 * Builds a module's report from an open session and prints it as plain lines for people or as JSON
 * for scripts. ReportOf fills both channels from the session, and the report's Channels list
 * (1-based) then picks which of them StatusLine and ChannelLines print. ReportJson adds the error,
 * the note, and the text given when no address was learned. DiscoverLines and DiscoverJson list
 * the modules a search found, one entry each.
 */
#include "cli/Output.h"

#include <QJsonArray>

#include "fleet/ModuleJson.h"

namespace {

// A channel whose display state was never read prints "unknown" rather than an empty field.
std::string StateOf(const TChannelView& channel) {
  return channel.State.value_or("unknown");
}

// Channel 1 or 2 maps to index 0 or 1; at() throws std::out_of_range for any other number.
const TChannelView& ChannelOf(const TModuleReport& report, int channel) {
  return report.Module.Channels.at(static_cast<size_t>(channel - 1));
}

}  // namespace

TModuleReport ReportOf(const TModuleSession& session, const std::vector<int>& channels) {
  TModuleReport report;
  TModuleView& module = report.Module;
  module.Address = session.Address();
  module.Port = session.Port();
  module.Configuration = session.Configuration();
  if (const auto code = session.Code()) module.Code = CodeText(*code);
  // Both channels are always filled, whatever was asked; report.Channels only chooses which of
  // them are told.
  for (int channel = 0; channel < 2; ++channel) {
    const TChannelState& state = session.Channel(channel);
    TChannelView& view = module.Channels[static_cast<size_t>(channel)];
    view.Mode = state.Mode;
    if (state.Display) view.State = StateText(*state.Display);
    view.On = state.On();
  }
  report.Channels = channels;
  return report;
}

QJsonObject ReportJson(const TModuleReport& report) {
  QJsonObject object = ModuleJson(report.Module, TModuleJsonForm::mjReport, report.Channels);
  if (!report.Error.empty()) {
    // Without an address the JSON would not say which module failed, so the MODULE text as given
    // stands in its place.
    if (report.Module.Address.empty()) object["module"] = QString::fromStdString(report.Given);
    object["error"] = QString::fromStdString(report.Error);
  }
  if (!report.Note.empty()) object["note"] = QString::fromStdString(report.Note);
  return object;
}

std::string StatusLine(const TModuleReport& report) {
  std::string line = report.Module.Where() + " " + report.Module.Configuration;
  if (report.Module.Code) line += " (" + *report.Module.Code + ")";
  // Another instance's module, switched through its owner.
  if (!report.Module.Local && !report.Module.Owner.empty())
    line += ", held by instance " + report.Module.Owner;
  line += ":";
  for (size_t i = 0; i < report.Channels.size(); ++i) {
    const int channel = report.Channels[i];
    const TChannelView& view = ChannelOf(report, channel);
    // The first channel gets no comma and each later one gets ",": for Channels {1, 2} the line
    // ends ": 1 … , 2 …".
    line += std::string(i ? "," : "") + " " + std::to_string(channel) + " " + ModeText(view.Mode) +
            " " + StateOf(view);
  }
  return line + "\n";
}

std::string ChannelLines(const TModuleReport& report) {
  std::string lines;
  for (const int channel : report.Channels) {
    lines += report.Module.Where() + " channel " + std::to_string(channel) + ": " +
             StateOf(ChannelOf(report, channel));
    // The note, such as a reset's held time, is repeated on every channel's line.
    if (!report.Note.empty()) lines += " (" + report.Note + ")";
    lines += "\n";
  }
  return lines;
}

std::string DiscoverLines(const std::vector<TModuleIdentity>& modules) {
  std::string lines;
  for (const TModuleIdentity& module : modules) {
    lines += module.Mac + "  " + module.Where();
    if (module.Name) lines += "  " + *module.Name;
    lines += "\n";
  }
  return lines;
}

std::string DiscoverJson(const std::vector<TModuleIdentity>& modules) {
  QJsonArray list;
  for (const TModuleIdentity& module : modules)
    list.append(ModuleJson(TModuleView{module}, TModuleJsonForm::mjFound));
  return JsonText(list, QJsonDocument::Indented);
}
