// A request between instances and its answer, written and read back; what is not a request; and
// the recent correlation data that make a request delivered twice run once.
#include <gtest/gtest.h>

#include "mqtt/Requests.h"

namespace {

// Both requests go through RequestJson and back through ParseRequest. A read request carries no
// command, so only Asker and Read are compared for it.
TEST(MqttRequests, RequestsAndAnswersReadBack) {
  TRemoteRequest reset;
  reset.Asker = "rack-b";
  reset.Command = {1, TChannelAction::caReset, 30, {"alice", "api", "curl/8"}};
  TRemoteRequest read;
  read.Asker = "rack-c";
  read.Read = true;
  for (const TRemoteRequest& request : {reset, read}) {
    std::string error;
    const auto back = ParseRequest(RequestJson(request), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->Asker, request.Asker);
    EXPECT_EQ(back->Read, request.Read);
    if (request.Read) continue;
    EXPECT_EQ(back->Command.Channel, request.Command.Channel);
    EXPECT_EQ(back->Command.Action, request.Command.Action);
    EXPECT_EQ(back->Command.Seconds, request.Command.Seconds);
    EXPECT_EQ(back->Command.Origin, request.Command.Origin);
  }
  // The answer goes through AnswerJson and ParseAnswer. A result word that isn't known makes
  // ParseAnswer return nothing.
  const TRemoteAnswer answer{TCommandResult::crLent, "lent to the window", R"({"id":"x"})"};
  const auto back = ParseAnswer(AnswerJson(answer));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Result, answer.Result);
  EXPECT_EQ(back->Error, answer.Error);
  EXPECT_EQ(back->Module, answer.Module);
  EXPECT_FALSE(ParseAnswer(R"({"result":"maybe"})"));
}

TEST(MqttRequests, WhatIsNotARequest) {
  struct TRow {
    const char* Payload;
    const char* Error;
  };
  // Every row must fail, with an error containing the given text. A payload with no asker is
  // rejected the same way as an empty one, and seconds of 0 falls below the lower bound of 1.
  const TRow rows[] = {
      {"", "not a request"},
      {R"({"channel":1,"action":"on"})", "not a request"},
      {R"({"asker":"b","channel":3,"action":"on"})", "channel is not 1 or 2"},
      {R"({"asker":"b","channel":1,"action":"flip"})", "action is not on, off, toggle or reset"},
      {R"({"asker":"b","channel":1,"action":"reset","seconds":0})", "whole number from 1"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Payload);
    std::string error;
    EXPECT_FALSE(ParseRequest(row.Payload, error));
    EXPECT_NE(error.find(row.Error), std::string::npos) << error;
  }
}

TEST(MqttRequests, ARequestRunsOnceAndItsAnswerIsKept) {
  using TSeen = TRecentRequests::TSeen;
  TRecentRequests recent;
  std::string answer;
  // rsNew on first sight, rsRunning until it is answered, then rsAnswered with the stored answer
  // copied into answer.
  EXPECT_EQ(recent.Begin("a", answer), TSeen::rsNew);
  EXPECT_EQ(recent.Begin("a", answer), TSeen::rsRunning);
  recent.Answered("a", "done");
  EXPECT_EQ(recent.Begin("a", answer), TSeen::rsAnswered);
  EXPECT_EQ(answer, "done");
  // Past the bound the oldest are forgotten.
  for (size_t i = 0; i < TRecentRequests::KEPT; ++i)
    EXPECT_EQ(recent.Begin("k" + std::to_string(i), answer), TSeen::rsNew);
  // "a" was the oldest of the KEPT+1 ids, so it is forgotten and counts as new again. The newest k
  // id, never answered, is still running.
  EXPECT_EQ(recent.Begin("a", answer), TSeen::rsNew);
  EXPECT_EQ(recent.Begin("k" + std::to_string(TRecentRequests::KEPT - 1), answer),
            TSeen::rsRunning);
}

}  // namespace
