// Several services on one broker, as a user runs them: a real mosquitto and twinlink-sim in the
// test's private network namespace (the hub, FederationHosts.h) and build/twinlinkd with
// [mqtt] instance, each instance on a host of its own (a network namespace) that reaches the
// broker and the modules over its veth, never over loopback. A watcher subscribed to everything
// sees what the broker carries. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <QJsonObject>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/FederationHosts.h"
#include "support/HttpCall.h"
#include "support/MqttBroker.h"
#include "support/TempDir.h"

// Modules that aren't there (nothing listens on ports 1 and 2 of an instance's own loopback)
// have their MACs stored: their IDs are known at once. SIM_ID is the simulator's first module.
constexpr char MODULE_ID[] = "02544c01a001";
constexpr char OTHER_ID[] = "02544c01a002";
constexpr char SIM_ID[] = "02544c01a000";

QJsonObject Json(const std::string& text);

class TFederationTest : public testing::Test {
 protected:
  void SetUp() override;

  // twinlink-sim's arguments: one module on the hub's modules address, answering searches there.
  static std::vector<std::string> SimArgs();

  // An instance named name on its host (made at its first start, kept for a restart) with
  // module 1 (MODULE_ID) or 2 (OTHER_ID) on that port of the host's loopback, or the simulator's
  // first module at that port of the hub; its API on TCP when apiPort is set; more [mqtt]
  // settings in mqtt (then other sections, if any). Its API's Unix socket is Socket(name).
  std::unique_ptr<TChildProcess> StartInstance(const std::string& name, int apiPort = 0,
                                               int module = 1, const std::string& mqtt = "");
  // rack-a holding the simulator's module (its channel 1 read) and rack-b standing by for it,
  // both with the [mqtt] settings in mqtt; a failure says where they stopped.
  testing::AssertionResult StartOwnerAndStandby(int simPort, const std::string& mqtt,
                                                std::unique_ptr<TChildProcess>& rackA,
                                                std::unique_ptr<TChildProcess>& rackB);
  THost& Host(const std::string& name);
  std::string Socket(const std::string& name) const { return Folder.File(name + ".sock"); }
  // Its stderr: the service's log.
  std::string Log(const std::string& name) const { return ReadFile(Folder.File(name + ".log")); }
  bool Logged(const std::string& name, const std::string& line) const {
    return Log(name).find(line) != std::string::npos;
  }
  // Its API through its socket: path below /api/v1/, curl's other arguments in args.
  THttpCall Api(const std::string& name, const std::string& path,
                const std::vector<std::string>& args = {}) const;
  // The module as the instance's API lists it; empty when it does not.
  QJsonObject Listed(const std::string& name, const std::string& id) const;

  TTempDir Folder;
  std::unique_ptr<TMqttBroker> Broker;
  std::unique_ptr<TMqttClient> Watcher;
  std::map<std::string, std::unique_ptr<THost>> Hosts;
};
