// twinlinkctl's search end to end: the real binary broadcasts inside the test's private network,
// where twinlink-sim in a peer namespace plays three modules and sends junk replies.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "support/CliProcess.h"
#include "support/DiscoveryModules.h"
#include "support/NetNamespace.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

// The simulator's arguments for modules announcing and listening on the peer's addresses.
std::vector<std::string> SimArgs(const std::vector<TModule>& modules, const TNetNamespace& net) {
  std::vector<std::string> args{"--udp"};
  for (const TModule& m : modules) {
    const std::string address = net.PeerAddress(m.Peer);
    args.insert(args.end(), {"--module", std::string("code=") + m.Code + ",mac=" + m.Mac +
                                             ",ip=" + address + ",listen=" + address});
  }
  return args;
}

class TwinlinkctlDiscover : public ::testing::Test {
 protected:
  TwinlinkctlDiscover() : FNet(2) {}
  void SetUp() override {
    REQUIRE_NET_NAMESPACE(FNet);
    std::vector<std::string> args = SimArgs(THREE, FNet);
    args.insert(args.end(),
                {"--junk-outside-block", "2", "--junk-oversize", "2", "--junk-short", "2"});
    FSim = std::make_unique<TSimProcess>(args, FNet.InPeer({}));
    ASSERT_TRUE(FSim->Ready()) << FSim->Error();
    WriteFile(FFolder.File("settings.ini"),
              "[" + FNet.PeerAddress(1) + "]\r\nName=Rack 4 router\r\n");
  }
  TCliResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", FFolder.File("settings.ini")});
    return RunCli(args);
  }

  TNetNamespace FNet;
  TTempDir FFolder;
  std::unique_ptr<TSimProcess> FSim;
};

TEST_F(TwinlinkctlDiscover, ListsTheModulesInAnswerOrderWithTheirStoredNames) {
  // The limited broadcast and a directed one reach the same modules.
  for (const std::string& target : {std::string(), FNet.BroadcastAddress()}) {
    SCOPED_TRACE(target);
    std::vector<std::string> args{"--json", "discover", "--wait", "0.5"};
    if (!target.empty()) args.insert(args.end(), {"--target", target});
    const auto result = Run(args);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(result.Out)).array();
    ASSERT_EQ(list.size(), 3) << result.Out;
    for (qsizetype i = 0; i < 3; ++i) {
      const TModule& module = THREE[static_cast<size_t>(i)];
      const QJsonObject each = list.at(i).toObject();
      EXPECT_EQ(each["mac"].toString().toStdString(), module.Mac);
      EXPECT_EQ(each["address"].toString().toStdString(), FNet.PeerAddress(module.Peer));
      EXPECT_EQ(each["port"].toInt(), FSim->Port(static_cast<size_t>(i)));
      EXPECT_EQ(each["name"].toString(), module.Peer == 1 ? "Rack 4 router" : "");
    }
  }
}

TEST_F(TwinlinkctlDiscover, MacAndStoredNameWithoutPortAreFoundBySearching) {
  for (const std::string& module :
       {std::string("02:54:4c:01:a0:10"), std::string("Rack 4 router")}) {
    SCOPED_TRACE(module);
    const auto result = Run({"status", module});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, FNet.PeerAddress(1) + ":" + std::to_string(FSim->Port(1)) +
                              " Twinlink / B42 (E5): 1 NC Opened Contact, 2 PF Power On\n");
  }
  const auto missing = Run({"status", "02:54:4C:01:A0:99"});
  EXPECT_EQ(missing.ExitCode, 3);
  EXPECT_NE(missing.Err.find("no module with MAC 02:54:4C:01:A0:99"), std::string::npos);
}

// A host with two network cards on two subnets and the default route through the first only:
// the search finds the modules behind both, each once, and a MAC behind the second card.
TEST(TwinlinkctlDiscoverTwoCards, FindsTheModulesBehindEveryCardOnce) {
  TNetNamespace first(0, TLocalRoute::Default), second(1, TLocalRoute::None);
  REQUIRE_NET_NAMESPACE(first);
  REQUIRE_NET_NAMESPACE(second);
  TSimProcess firstSim(SimArgs(BEHIND_FIRST_CARD, first), first.InPeer({}));
  TSimProcess secondSim(SimArgs(BEHIND_SECOND_CARD, second), second.InPeer({}));
  ASSERT_TRUE(firstSim.Ready()) << firstSim.Error();
  ASSERT_TRUE(secondSim.Ready()) << secondSim.Error();
  TTempDir folder;
  const std::string settings = folder.File("settings.ini");
  WriteFile(settings, "");
  const auto row = [](const TModule& m, const TNetNamespace& net, const TSimProcess& sim,
                      size_t i) {
    return std::string(m.Mac) + " " + net.PeerAddress(m.Peer) + ":" + std::to_string(sim.Port(i));
  };
  std::vector<std::string> all = {row(BEHIND_FIRST_CARD[0], first, firstSim, 0)};
  for (size_t i = 0; i < BEHIND_SECOND_CARD.size(); ++i)
    all.push_back(row(BEHIND_SECOND_CARD[i], second, secondSim, i));

  struct TCase {
    std::string Target;  // "" for the default
    std::vector<std::string> Found;
  };
  // A target of its own is searched alone (one simulator answers for all of its modules).
  for (const TCase& c : {TCase{"", all}, TCase{first.BroadcastAddress(), {all[0]}},
                         TCase{second.PeerAddress(1), {all[1], all[2]}}}) {
    SCOPED_TRACE(c.Target);
    std::vector<std::string> args{"--settings", settings, "--json", "discover", "--wait", "0.5"};
    if (!c.Target.empty()) args.insert(args.end(), {"--target", c.Target});
    const auto result = RunCli(args);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    std::vector<std::string> found;
    for (const QJsonValue each :
         QJsonDocument::fromJson(QByteArray::fromStdString(result.Out)).array()) {
      const QJsonObject module = each.toObject();
      found.push_back(module["mac"].toString().toStdString() + " " +
                      module["address"].toString().toStdString() + ":" +
                      std::to_string(module["port"].toInt()));
    }
    std::sort(found.begin(), found.end());  // the two cards answer in either order
    EXPECT_EQ(found, c.Found) << result.Out;
  }

  const auto status = RunCli({"--settings", settings, "status", BEHIND_SECOND_CARD[1].Mac});
  EXPECT_EQ(status.ExitCode, 0) << status.Err;
  EXPECT_EQ(
      status.Out.rfind(second.PeerAddress(1) + ":" + std::to_string(secondSim.Port(1)) + " ", 0),
      0u)
      << status.Out;
}

}  // namespace
