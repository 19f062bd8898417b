// twinlinkctl's search end to end: the real binary broadcasts inside the test's private network,
// where twinlink-sim in a peer namespace plays three modules and sends junk replies.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <tuple>

#include "link/Frames.h"
#include "platform/IniFile.h"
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

// A module is who it is: two modules named with their MACs trade addresses (as DHCP may hand
// them out), and each name still drives its own module with its own channel modes.
const char MAC_A[] = "02:54:4C:01:A0:0A";
const char MAC_B[] = "02:54:4C:01:A0:0B";
const char MAC_STRANGER[] = "02:54:4C:01:A0:0C";

// The pin command bytes a module received, in order.
std::vector<uint8_t> PinCommands(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> commands;
  for (size_t i = 0; i + 4 < in.size(); ++i)
    if (in[i] == IAC && in[i + 1] == SB && in[i + 3] == PIN_COMMAND) commands.push_back(in[i + 4]);
  return commands;
}

bool Has(const std::vector<uint8_t>& commands, uint8_t command) {
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

class TwinlinkctlIdentity : public ::testing::Test {
 protected:
  TwinlinkctlIdentity() : FNet(1) {}
  void SetUp() override { REQUIRE_NET_NAMESPACE(FNet); }

  // One module per (MAC, peer address, start pins), in this order in the transcript. Code D0
  // states no configuration, so the stored modes decide what "on" sends.
  std::unique_ptr<TSimProcess> StartModules(
      const std::vector<std::tuple<const char*, int, const char*>>& modules) {
    std::vector<std::string> args{"--udp"};
    for (const auto& [mac, peer, pins] : modules) {
      const std::string address = FNet.PeerAddress(peer);
      args.insert(args.end(), {"--module", std::string("code=D0,pins=") + pins + ",mac=" + mac +
                                               ",ip=" + address + ",listen=" + address});
    }
    auto sim = std::make_unique<TSimProcess>(args, FNet.InPeer({}));
    EXPECT_TRUE(sim->Ready()) << sim->Error();
    return sim;
  }
  TCliResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", FFolder.File("settings.ini")});
    return RunCli(args);
  }
  std::string At(const TSimProcess& sim, size_t module) {
    return sim.ListenAddress(module) + ":" + std::to_string(sim.Port(module));
  }

  TNetNamespace FNet;
  TTempDir FFolder;
};

TEST_F(TwinlinkctlIdentity, NamesAndModesFollowTheModuleWhenAddressesAreTraded) {
  // Alpha is PO, Bravo PF. Channel 1 starts off in each one's own mode (A's pin Hi, B's pin Lo)
  // and reads as on in the other's: a mode applied to the wrong module sends nothing.
  const std::string a = FNet.PeerAddress(0), b = FNet.PeerAddress(1);
  WriteFile(FFolder.File("settings.ini"),
            "[" + a + "]\r\nChannel1=0\r\n[" + b + "]\r\nChannel1=1\r\n");
  {
    const auto sim = StartModules({{MAC_A, 0, "00"}, {MAC_B, 1, "20"}});
    ASSERT_TRUE(sim->Ready());
    // Naming learns each module's MAC by a search to its address and stores it.
    const auto alpha = Run({"name", At(*sim, 0), "Alpha"});
    ASSERT_EQ(alpha.ExitCode, 0) << alpha.Err;
    EXPECT_EQ(alpha.Out, At(*sim, 0) + " (" + MAC_A + ") is \"Alpha\"\n");
    ASSERT_EQ(Run({"name", At(*sim, 1), "Bravo"}).ExitCode, 0);
    const TIniFile ini(FFolder.File("settings.ini"));
    EXPECT_EQ(ini.ReadString(a, "MAC", ""), MAC_A);
    EXPECT_EQ(ini.ReadString(b, "MAC", ""), MAC_B);
  }
  // The second search finds them at each other's address.
  const auto sim = StartModules({{MAC_A, 1, "00"}, {MAC_B, 0, "20"}});
  ASSERT_TRUE(sim->Ready());
  const auto listed = Run({"discover", "--wait", "0.5"});
  EXPECT_NE(listed.Out.find(std::string(MAC_A) + "  " + At(*sim, 0) + "  Alpha\n"),
            std::string::npos)
      << listed.Out;
  EXPECT_NE(listed.Out.find(std::string(MAC_B) + "  " + At(*sim, 1) + "  Bravo\n"),
            std::string::npos)
      << listed.Out;
  for (const char* name : {"Alpha", "Bravo"}) {
    const auto result = Run({"--json", "on", name, "1"});
    ASSERT_EQ(result.ExitCode, 0) << name << ": " << result.Err;
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(result.Out)).object();
    EXPECT_EQ(json["mac"].toString().toStdString(), name[0] == 'A' ? MAC_A : MAC_B);
    EXPECT_EQ(json["channels"].toArray().at(0).toObject()["mode"].toString(),
              name[0] == 'A' ? "PO" : "PF");
  }
  // Each frame reached the module with the right MAC: A turned on by Lo (15), B by Hi (25).
  EXPECT_TRUE(Has(PinCommands(sim->Bytes("in", 0)), 0x15));
  EXPECT_FALSE(Has(PinCommands(sim->Bytes("in", 0)), 0x25));
  EXPECT_TRUE(Has(PinCommands(sim->Bytes("in", 1)), 0x25));
  EXPECT_FALSE(Has(PinCommands(sim->Bytes("in", 1)), 0x15));
}

TEST_F(TwinlinkctlIdentity, AStrangerAtAStoredAddressIsNotDriven) {
  const std::string a = FNet.PeerAddress(0);
  WriteFile(FFolder.File("settings.ini"),
            "[" + a + "]\r\nName=Alpha\r\nMAC=" + MAC_A + "\r\nChannel1=1\r\n");
  const auto sim = StartModules({{MAC_STRANGER, 0, "00"}});
  ASSERT_TRUE(sim->Ready());
  const std::string stranger = At(*sim, 0);
  struct TRow {
    std::string Module;
    std::string Said;
  };
  const std::vector<TRow> rows = {
      {"Alpha", "module \"Alpha\" (" + a + ") was " + MAC_A + ", but " + MAC_STRANGER +
                    " answers there now"},
      {stranger, a + " was " + MAC_A + ", but " + MAC_STRANGER + " answers there now"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Module);
    const auto result = Run({"--wait", "0.5", "on", row.Module, "1"});
    EXPECT_EQ(result.ExitCode, 3);
    EXPECT_NE(result.Err.find(row.Said), std::string::npos) << result.Err;
  }
  const auto lines = sim->Transcript();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const TTranscriptLine& line) { return line.Kind == "connect"; }),
            0);
  // By its own MAC the stranger is reachable, with default modes: the section is Alpha's.
  const auto direct = Run({"--json", "read", MAC_STRANGER, "1"});
  EXPECT_EQ(direct.ExitCode, 0) << direct.Err;
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(direct.Out))
                .object()["channels"]
                .toArray()
                .at(0)
                .toObject()["mode"]
                .toString(),
            "PO");
}

// A reply counts only from the address it names; one MAC that answers at two addresses can't say
// which module is meant: by that MAC or a name that stores it, nothing is sent (exit 3, both
// addresses named). Its own ADDRESS:PORT still reaches each.
TEST_F(TwinlinkctlIdentity, AForgedReplyIsIgnoredAndAMacAtTwoAddressesRefused) {
  const std::string a = FNet.PeerAddress(0), b = FNet.PeerAddress(1);
  WriteFile(FFolder.File("settings.ini"), "[" + a + "]\r\nName=Alpha\r\nMAC=" + MAC_A + "\r\n");
  const auto module = [&](const std::string& ip, int listen) {
    return std::string("code=D0,pins=00,mac=") + MAC_A + ",ip=" + ip +
           ",listen=" + FNet.PeerAddress(listen);
  };
  {
    // The second says A is at an address of no interface: sent from another one.
    TSimProcess sim({"--udp", "--module", module(a, 0), "--module", module("10.254.254.254", 1)},
                    FNet.InPeer({}));
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    const auto listed = Run({"--json", "discover", "--wait", "0.5"});
    const QJsonArray modules =
        QJsonDocument::fromJson(QByteArray::fromStdString(listed.Out)).array();
    ASSERT_EQ(modules.size(), 1) << listed.Out;
    EXPECT_EQ(modules.at(0).toObject()["address"].toString().toStdString(), a);
    for (const char* name : {MAC_A, "Alpha"}) {
      const auto result = Run({"status", name});
      EXPECT_EQ(result.ExitCode, 0) << name << ": " << result.Err;
      EXPECT_EQ(result.Out.rfind(At(sim, 0) + " ", 0), 0u) << result.Out;
    }
  }
  TSimProcess sim({"--udp", "--module", module(a, 0), "--module", module(b, 1)}, FNet.InPeer({}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  for (const char* name : {MAC_A, "Alpha"}) {
    SCOPED_TRACE(name);
    const auto result = Run({"on", name, "1"});
    EXPECT_EQ(result.ExitCode, 3);
    EXPECT_NE(result.Err.find(std::string(MAC_A) + " answers at "), std::string::npos)
        << result.Err;
    EXPECT_NE(result.Err.find(At(sim, 0)), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find(At(sim, 1)), std::string::npos) << result.Err;
  }
  const auto lines = sim.Transcript();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const TTranscriptLine& line) { return line.Kind == "connect"; }),
            0);
  EXPECT_EQ(Run({"status", At(sim, 1)}).ExitCode, 0);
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
