// twinlinkctl's search end to end: the real binary broadcasts inside the test's private network,
// where twinlink-sim in a peer namespace plays three modules and sends junk replies.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/CliProcess.h"
#include "support/DiscoveryModules.h"
#include "support/NetNamespace.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

class TwinlinkctlDiscover : public ::testing::Test {
 protected:
  TwinlinkctlDiscover() : FNet(2) {}
  void SetUp() override {
    REQUIRE_NET_NAMESPACE(FNet);
    std::vector<std::string> args{"--udp"};
    for (const TModule& m : THREE) {
      const std::string address = FNet.PeerAddress(m.Peer);
      args.insert(args.end(), {"--module", std::string("code=") + m.Code + ",mac=" + m.Mac +
                                               ",ip=" + address + ",listen=" + address});
    }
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

}  // namespace
