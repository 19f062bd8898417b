// What the tool prints: one plain line per module or channel for people, one JSON document
// (fleet/ModuleJson.h, indented) for scripts.
#pragma once

#include <QJsonObject>
#include <string>
#include <vector>

#include "fleet/ModuleModel.h"
#include "session/ModuleSession.h"

// One module's outcome: the module as read and the channels asked about, or why not.
struct TModuleReport {
  std::string Given;          // the MODULE as given on the command line
  TModuleView Module;         // where it is, its MAC when known, what was acknowledged
  std::vector<int> Channels;  // those asked about, 1 or 2
  int ExitCode = 0;
  std::string Error;
  std::string Note;  // a reset's "at the reset level for 31.0 s"
};

// The report of an open session: configuration and both channels, as acknowledged; the given
// channels (1, 2) are those the report tells.
TModuleReport ReportOf(const TModuleSession& session, const std::vector<int>& channels);

QJsonObject ReportJson(const TModuleReport& report);
// "10.0.0.5:5000 Twinlink / B13 (E0): 1 PO Power On, 2 NO Opened Contact"
std::string StatusLine(const TModuleReport& report);
// "10.0.0.5:5000 channel 1: Power On", one per channel.
std::string ChannelLines(const TModuleReport& report);
std::string DiscoverLines(const std::vector<TModuleIdentity>& modules);
std::string DiscoverJson(const std::vector<TModuleIdentity>& modules);
