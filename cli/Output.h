// What the tool prints: one plain line per module or channel for people, one JSON document
// (QJsonDocument) for scripts.
#pragma once

#include <QJsonObject>
#include <optional>
#include <string>
#include <vector>

#include "cli/ModuleResolver.h"
#include "session/ModuleSession.h"

struct TChannelReport {
  int Channel = 1;  // 1 or 2
  int Mode = 0;
  std::optional<TRelayDisplay> Display;
};

// One module's outcome: its configuration and the channels asked about, or why not.
struct TModuleReport {
  std::string Module;  // as given on the command line
  TModuleAddress Address;
  std::string Mac;  // when known
  int ExitCode = 0;
  std::string Error;
  std::string Configuration;
  std::optional<uint8_t> Code;
  std::vector<TChannelReport> Channels;
  std::string Note;  // a reset's "at the reset level for 31.0 s"
};

// The report of an open session: configuration and the given channels (1, 2), as acknowledged.
TModuleReport ReportOf(const TModuleSession& session, const std::vector<int>& channels);

QJsonObject ModuleJson(const TModuleReport& report);
// "10.0.0.5:5000 Twinlink / B13 (E0): 1 PO Power On, 2 NO Opened Contact"
std::string StatusLine(const TModuleReport& report);
// "10.0.0.5:5000 channel 1: Power On", one per channel.
std::string ChannelLines(const TModuleReport& report);
std::string DiscoverLines(const std::vector<TFoundModule>& modules);
std::string DiscoverJson(const std::vector<TFoundModule>& modules);
std::string JsonText(const QJsonObject& object);
std::string JsonText(const std::vector<QJsonObject>& list);
