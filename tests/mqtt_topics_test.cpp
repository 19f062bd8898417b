// The bridge's names and the reading of commands: module IDs, command topics and payloads, and
// the JSON it publishes, without a broker or a module.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "mqtt/Payloads.h"
#include "mqtt/Topics.h"

namespace {

// Parses the text and returns its top-level object; if the text fails to parse or is not an
// object, Qt returns an empty object, so each later lookup fails its expectation instead of
// crashing.
QJsonObject Json(const std::string& text) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

TEST(MqttTopics, ModuleIds) {
  struct TRow {
    const char* Mac;
    const char* Address;
    int Port;
    const char* Id;
  };
  const TRow rows[] = {
      {"02:54:4C:01:A0:00", "10.0.0.5", 5000, "02544c01a000"},
      {"02:54:4c:01:af:1b", "10.0.0.5", 5000, "02544c01af1b"},
      {"", "10.0.0.5", 5000, "10_0_0_5_5000"},
      {"", "127.0.0.1", 41234, "127_0_0_1_41234"},
  };
  for (const TRow& row : rows) EXPECT_EQ(ModuleIdOf(row.Mac, row.Address, row.Port), row.Id);
}

TEST(MqttTopics, CommandTopics) {
  struct TRow {
    const char* Prefix;
    const char* Topic;
    bool Command;
    const char* Id;
    TCommandKind Kind;
    int Channel;
    const char* Error;
  };
  // Command says whether the topic is recognised under the prefix at all. Channel is zero-based,
  // so topic "1" gives 0 and "2" gives 1. A read addresses no channel and has -1. A channel
  // outside 1..2 still yields a command with its Id and Kind, but with Channel -1 and an Error. A
  // topic is refused for a foreign prefix, an unknown verb such as "state", an extra level, an
  // empty ID, or a prefix with no slash after it ("twinlinkx").
  const TRow rows[] = {
      {"twinlink", "twinlink/02544c01a000/1/set", true, "02544c01a000", TCommandKind::ckSet, 0, ""},
      {"twinlink", "twinlink/x/2/reset", true, "x", TCommandKind::ckReset, 1, ""},
      {"twinlink", "twinlink/x/read", true, "x", TCommandKind::ckRead, -1, ""},
      {"twinlink", "twinlink/x/3/set", true, "x", TCommandKind::ckSet, -1,
       "unknown channel '3' (1 or 2)"},
      {"twinlink", "twinlink/x/0/reset", true, "x", TCommandKind::ckReset, -1,
       "unknown channel '0' (1 or 2)"},
      {"site/a", "site/a/x/1/set", true, "x", TCommandKind::ckSet, 0, ""},
      {"site/a", "twinlink/x/1/set", false, "", TCommandKind::ckRead, 0, ""},
      {"twinlink", "twinlink/x/1/state", false, "", TCommandKind::ckRead, 0, ""},
      {"twinlink", "twinlink/x/1/set/more", false, "", TCommandKind::ckRead, 0, ""},
      {"twinlink", "twinlink//read", false, "", TCommandKind::ckRead, 0, ""},
      {"twinlink", "twinlinkx/x/read", false, "", TCommandKind::ckRead, 0, ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Topic);
    const auto command = TTopics(row.Prefix).ParseCommand(row.Topic);
    // This is an ASSERT so the dereferences below never run on an empty optional; for rows where
    // Command is false, the remaining fields are not checked.
    ASSERT_EQ(command.has_value(), row.Command);
    if (!command) continue;
    EXPECT_EQ(command->Id, row.Id);
    EXPECT_EQ(command->Kind, row.Kind);
    EXPECT_EQ(command->Channel, row.Channel);
    EXPECT_EQ(command->Error, row.Error);
  }
}

// An instance's topics, and the owner and instance status topics read back.
TEST(MqttTopics, InstanceAndOwnerTopics) {
  // With only a prefix, the bridge's own status lives at prefix/bridge/status. With an instance
  // name, it moves to prefix/instances/<name>/status.
  const TTopics alone("site/a");
  EXPECT_EQ(alone.OwnStatus(), "site/a/bridge/status");
  const TTopics topics("site/a", "homeassistant", "rack-a");
  EXPECT_EQ(topics.OwnStatus(), "site/a/instances/rack-a/status");
  EXPECT_EQ(topics.InstanceInfo("rack-b"), "site/a/instances/rack-b/info");
  EXPECT_EQ(topics.Owner("x"), "site/a/x/owner");
  struct TRow {
    const char* Topic;
    const char* Owner;        // the module, "" for none
    const char* Instance;     // whose status, "" for none
    const char* InfoOf = "";  // whose info, "" for none
  };
  // Each parser accepts exactly one shape: prefix/<id>/owner, prefix/instances/<name>/status or
  // prefix/instances/<name>/info. An empty name, an extra level or another prefix gives nullopt,
  // which is compared here as "". "instances" is not taken as a module ID in an owner topic.
  const TRow rows[] = {
      {"site/a/02544c01a000/owner", "02544c01a000", ""},
      {"site/a/instances/rack-b/status", "", "rack-b"},
      {"site/a/instances/owner", "", ""},
      {"site/a/instances//status", "", ""},
      {"site/a//owner", "", ""},
      {"site/a/x/1/owner", "", ""},
      {"site/b/x/owner", "", ""},
      {"site/a/instances/rack-b/info", "", "", "rack-b"},
      {"site/a/instances//info", "", ""},
      {"site/a/rack-b/info", "", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Topic);
    EXPECT_EQ(topics.ParseOwner(row.Topic).value_or(""), row.Owner);
    EXPECT_EQ(topics.ParseInstanceStatus(row.Topic).value_or(""), row.Instance);
    EXPECT_EQ(topics.ParseInstanceInfo(row.Topic).value_or(""), row.InfoOf);
  }
}

TEST(MqttTopics, Payloads) {
  struct TSetRow {
    const char* Payload;
    std::optional<TSetAction> Action;
  };
  // ON, OFF and TOGGLE match regardless of case once surrounding whitespace is trimmed, so "
  // OFF\n" is off. Anything else, including empty, "1" and "true", gives nullopt.
  const TSetRow sets[] = {
      {"ON", TSetAction::saOn}, {"OFF", TSetAction::saOff},    {"TOGGLE", TSetAction::saToggle},
      {"on", TSetAction::saOn}, {" OFF\n", TSetAction::saOff}, {"", std::nullopt},
      {"1", std::nullopt},      {"ONN", std::nullopt},         {"true", std::nullopt},
  };
  for (const TSetRow& row : sets)
    EXPECT_EQ(ParseSetPayload(row.Payload), row.Action) << row.Payload;

  // Empty is MQTT's own (a button's press); the rest are the seconds every front-end takes.
  struct TResetRow {
    const char* Payload;
    int Seconds;  // 0: refused
  };
  // An empty or whitespace-only payload means 30 seconds. Otherwise the trimmed payload must be a
  // whole number from 1 to 86400, so " 5 " gives 5. Zero, 86401, negatives, fractions, text and
  // values past int range all give 0.
  const TResetRow resets[] = {
      {"", 30}, {" \n", 30},  {"1", 1},  {"30", 30}, {"3600", 3600}, {"86400", 86400},   {" 5 ", 5},
      {"0", 0}, {"86401", 0}, {"-1", 0}, {"1.5", 0}, {"abc", 0},     {"99999999999", 0},
  };
  for (const TResetRow& row : resets) {
    const TResetSeconds parsed = ParseResetPayload(row.Payload);
    EXPECT_EQ(parsed.Seconds, row.Seconds) << row.Payload;
    // Error is empty exactly when Seconds is nonzero, and every refusal shares one message.
    EXPECT_EQ(parsed.Error, row.Seconds ? "" : "seconds must be a whole number from 1 to 86400")
        << row.Payload;
  }
}

TEST(MqttTopics, InfoAndDiscoveryJson) {
  const TTopics topics("twinlink");
  TModuleIdentity identity{"02544c01a000", "02:54:4C:01:A0:00", "10.0.0.5", 5000, "Pump house"};
  // The code 0xE0 is written as uppercase hex text "E0". In the bare case, the empty MAC and the
  // missing name and code become JSON null rather than being left out.
  const QJsonObject info = Json(InfoJson(identity, "Twinlink / B13", 0xE0));
  EXPECT_EQ(info["mac"].toString(), "02:54:4C:01:A0:00");
  EXPECT_EQ(info["address"].toString(), "10.0.0.5");
  EXPECT_EQ(info["port"].toInt(), 5000);
  EXPECT_EQ(info["name"].toString(), "Pump house");
  EXPECT_EQ(info["configuration"].toString(), "Twinlink / B13");
  EXPECT_EQ(info["code"].toString(), "E0");
  const QJsonObject bare =
      Json(InfoJson({"10_0_0_5_5000", "", "10.0.0.5", 5000, std::nullopt}, "x", std::nullopt));
  EXPECT_TRUE(bare["mac"].isNull());
  EXPECT_TRUE(bare["name"].isNull());
  EXPECT_TRUE(bare["code"].isNull());

  // The channel argument is zero-based, so channel 1 is published as "2" in both unique_id and the
  // topics. Availability lists the bridge status and the module status with mode "all", which
  // makes the entity available only while both are online.
  const QJsonObject sw = Json(SwitchConfigJson(topics, identity, 1, "Twinlink / B13"));
  EXPECT_EQ(sw["unique_id"].toString(), "twinlink_02544c01a000_2");
  EXPECT_EQ(sw["command_topic"].toString(), "twinlink/02544c01a000/2/set");
  EXPECT_EQ(sw["state_topic"].toString(), "twinlink/02544c01a000/2/state");
  EXPECT_EQ(sw["payload_on"].toString(), "ON");
  EXPECT_EQ(sw["payload_off"].toString(), "OFF");
  EXPECT_EQ(sw["availability_mode"].toString(), "all");
  const QJsonArray availability = sw["availability"].toArray();
  ASSERT_EQ(availability.size(), 2);
  EXPECT_EQ(availability[0].toObject()["topic"].toString(), "twinlink/bridge/status");
  EXPECT_EQ(availability[1].toObject()["topic"].toString(), "twinlink/02544c01a000/status");
  const QJsonObject device = sw["device"].toObject();
  EXPECT_EQ(device["identifiers"].toArray()[0].toString(), "twinlink_02544c01a000");
  EXPECT_EQ(device["name"].toString(), "Pump house");
  EXPECT_EQ(device["manufacturer"].toString(), "Twinlink");
  EXPECT_EQ(device["model"].toString(), "Twinlink / B13");

  const QJsonObject button = Json(ButtonConfigJson(topics, identity, 0, "Twinlink / B13"));
  EXPECT_EQ(button["unique_id"].toString(), "twinlink_02544c01a000_1_reset");
  EXPECT_EQ(button["command_topic"].toString(), "twinlink/02544c01a000/1/reset");
  EXPECT_EQ(button["payload_press"].toString(), "30");
  // The button carries the same device object as the switch, so both entities attach to one
  // device.
  EXPECT_EQ(button["device"].toObject(), device);
  // These also take zero-based channels: ("m", 0) gives m_1 and ("m", 1) gives m_2_reset.
  EXPECT_EQ(topics.SwitchConfig("m", 0), "homeassistant/switch/m_1/config");
  EXPECT_EQ(topics.ButtonConfig("m", 1), "homeassistant/button/m_2_reset/config");
}

}  // namespace
