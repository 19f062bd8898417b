// twinlinkd's TCP listeners end to end, asked by curl as a CI lab and a browser would: the real
// service with token files, between two twinlink-sim modules, one of which never acknowledges.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <cerrno>
#include <cstring>

#include "support/CliProcess.h"
#include "support/EventLoop.h"
#include "support/HttpCall.h"
#include "support/MqttBroker.h"
#include "support/PrivateNetwork.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

const std::string ID = "02544c01a000";
const std::string MUTE_ID = "02544c01a007";
const std::string CONTROL = "Bearer c0ntrol-t0ken";
const std::string READ = "Bearer r3ad-t0ken";

size_t PinCommands(const TSimProcess& sim) {
  size_t count = 0;
  for (const TTranscriptLine& line : sim.Transcript())
    if (line.Kind == "in")
      for (size_t i = 0; i + 3 < line.Bytes.size(); ++i)
        count += line.Bytes[i] == 0xFF && line.Bytes[i + 1] == 0xFA && line.Bytes[i + 2] == 0x2C &&
                 line.Bytes[i + 3] == 0x32;
  return count;
}

class TwinlinkdHttpTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(FSim.Ready()) << FSim.Error();
    ASSERT_TRUE(FMute.Ready()) << FMute.Error();
    WriteFile(FFolder.File("control.token"), "c0ntrol-t0ken\n");
    WriteFile(FFolder.File("read.token"), "r3ad-t0ken\n");
    FListen = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    FPdu = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    WriteFile(FFolder.File("twinlinkd.ini"),
              "[modules]\naddresses = 127.0.0.1:" + std::to_string(FSim.Port()) +
                  ", 127.0.0.2:" + std::to_string(FMute.Port()) +
                  "\n[http]\nlisten = " + FListen.substr(7) + "\npdudaemon = " + FPdu.substr(7) +
                  "\ntoken-file = " + FFolder.File("control.token") + "\nread-token-file = " +
                  FFolder.File("read.token") + "\n[pdudaemon-aliases]\nboard-1 = " + ID + ", 2\n");
    FService = std::make_unique<TChildProcess>(
        std::vector<std::string>{TWINLINK_BUILD_DIR "/twinlinkd", "--config",
                                 FFolder.File("twinlinkd.ini"), "--socket",
                                 FFolder.File("api.sock"), "--settings",
                                 FFolder.File("settings.ini"), "--log", FFolder.File("events.log")},
        FFolder.File("service.log"));
    // Both modules known by their MACs, the first one online.
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::string modules =
              HttpCall(FListen + "/api/v1/modules", {"-H", "Authorization: " + READ}).Body;
          return modules.find(R"("online":true)") != std::string::npos &&
                 modules.find(MUTE_ID) != std::string::npos;
        },
        12000))
        << ReadFile(FFolder.File("service.log"));
  }

  THttpCall Pdu(const std::string& target, std::vector<std::string> args = {}) {
    return HttpCall(FPdu + target, args);
  }

  TTempDir FFolder;
  TSimProcess FSim{{"--udp", "127.0.0.1", "--module", "code=E0"}};
  TSimProcess FMute{{"--udp", "127.0.0.2", "--module",
                     "code=E0,listen=127.0.0.2,mac=02:54:4C:01:A0:07", "--drop-acks", "1000000"}};
  std::string FListen, FPdu;
  std::unique_ptr<TChildProcess> FService;
};

TEST_F(TwinlinkdHttpTest, PdudaemonRoutesNeedTheControlTokenAndAnswer200OnlyWhenAcknowledged) {
  const std::string on = "/power/control/on?hostname=" + ID + "&port=1";
  const size_t before = PinCommands(FSim);
  const THttpCall anonymous = Pdu(on);
  EXPECT_EQ(anonymous.Status, 401);
  EXPECT_EQ(anonymous.Headers.at("www-authenticate"), "Bearer");
  EXPECT_EQ(Pdu(on, {"-H", "Authorization: " + READ}).Status, 403);
  // What Chromium sends for <img src> on another site's page, with a token the browser holds.
  EXPECT_EQ(Pdu(on, {"-H", "Authorization: " + CONTROL, "-H", "Sec-Fetch-Site: cross-site", "-H",
                     "Sec-Fetch-Mode: no-cors", "-H", "Sec-Fetch-Dest: image", "-H",
                     "Referer: http://evil.example/"})
                .Status,
            403);
  EXPECT_EQ(PinCommands(FSim), before);  // none of these reached the module

  const THttpCall switched = Pdu(on, {"-H", "Authorization: " + CONTROL});
  EXPECT_EQ(switched.Status, 200);
  EXPECT_EQ(switched.Body, "OK - accepted request");
  EXPECT_EQ(switched.Headers.at("content-type"), "text/plain");
  EXPECT_GT(PinCommands(FSim), before);
  QElapsedTimer clock;
  clock.start();
  const THttpCall cycled =
      Pdu("/power/control/reboot?alias=board-1&delay=1", {"-H", "Authorization: " + CONTROL});
  EXPECT_EQ(cycled.Status, 200);
  EXPECT_GE(clock.elapsed(), 1000);  // answered after the restore

  // A module that was answering and stops (its process frozen, its connection open): the
  // command sent is not acknowledged, and the lab is told so.
  ::kill(FSim.Pid(), SIGSTOP);
  const THttpCall frozen =
      Pdu("/power/control/off?hostname=" + ID + "&port=1", {"-H", "Authorization: " + CONTROL});
  ::kill(FSim.Pid(), SIGCONT);
  EXPECT_EQ(frozen.Status, 500);
  EXPECT_EQ(frozen.Body, "Invalid request");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return HttpCall(FListen + "/api/v1/modules/" + ID, {"-H", "Authorization: " + READ})
                   .Body.find(R"("online":true)") != std::string::npos;
      },
      WAIT_MS));  // back once it answers again

  // The module that drops every acknowledgement: never a 200, and the log says why.
  const THttpCall dropped =
      Pdu("/power/control/reboot?hostname=127.0.0.2&port=1", {"-H", "Authorization: " + CONTROL});
  EXPECT_EQ(dropped.Status, 500);
  EXPECT_EQ(dropped.Body, "Invalid request");
  EXPECT_NE(ReadFile(FFolder.File("service.log"))
                .find("pdudaemon reboot hostname=127.0.0.2 port=1 (" + MUTE_ID + "): "),
            std::string::npos)
      << ReadFile(FFolder.File("service.log"));

  // Every one of them counted, whatever the front-end.
  const THttpCall metrics = HttpCall(FListen + "/metrics", {"-H", "Authorization: " + READ});
  EXPECT_EQ(metrics.Status, 200);
  EXPECT_EQ(metrics.Headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const std::string& line :
       {"twinlink_up{module=\"" + ID + "\",mac=\"02:54:4C:01:A0:00\",address=\"127.0.0.1\"} 1",
        "twinlink_up{module=\"" + MUTE_ID + "\",mac=\"02:54:4C:01:A0:07\",address=\"127.0.0.2\"} 0",
        "twinlink_power_cycles_total{module=\"" + ID + "\",channel=\"2\"} 1",
        "twinlink_commands_total{module=\"" + ID + "\",result=\"ok\"} 2",
        "twinlink_commands_total{module=\"" + ID + "\",result=\"not_acknowledged\"} 1",
        "twinlink_commands_total{module=\"" + MUTE_ID + "\",result=\"not_acknowledged\"} 1"})
    EXPECT_NE(metrics.Body.find("\n" + line + "\n"), std::string::npos) << line << metrics.Body;
}

TEST_F(TwinlinkdHttpTest, TheApiListenerKeepsTokensAndOtherSitesOut) {
  const std::string channel = FListen + "/api/v1/modules/" + ID + "/channels/2";
  const std::vector<std::string> post = {"-X", "POST", "--data", R"({"action":"off"})"};
  const auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), post.begin(), post.end());
    return HttpCall(channel, extra);
  };
  const std::string json = "Content-Type: application/json";
  struct TRow {
    const char* Name;
    THttpCall Call;
    int Status;
  };
  const TRow rows[] = {
      {"no token", HttpCall(FListen + "/api/v1/modules"), 401},
      {"read token reads", HttpCall(FListen + "/api/v1/modules", {"-H", "Authorization: " + READ}),
       200},
      {"read token can't switch", with({"-H", "Authorization: " + READ, "-H", json}), 403},
      {"a form's content type", with({"-H", "Authorization: " + CONTROL}), 415},
      {"rebound host name",
       with({"-H", "Authorization: " + CONTROL, "-H", json, "-H", "Host: evil.example"}), 421},
      {"another site's script",
       with({"-H", "Authorization: " + CONTROL, "-H", json, "-H", "Origin: http://evil.example",
             "-H", "Sec-Fetch-Site: cross-site", "-H", "Sec-Fetch-Mode: cors"}),
       403},
      {"the page's own script",
       with({"-H", "Authorization: " + CONTROL, "-H", json, "-H", "Origin: " + FListen, "-H",
             "Sec-Fetch-Site: same-origin", "-H", "Sec-Fetch-Mode: cors"}),
       200},
      {"the page needs no token", HttpCall(FListen + "/"), 200},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(row.Call.Status, row.Status) << row.Name << ": " << row.Call.Body;
    for (const auto& [name, value] : row.Call.Headers)
      EXPECT_EQ(name.rfind("access-control-", 0), std::string::npos) << row.Name;
  }
}

// Each TCP listener takes at most 32 connections at once from one address (the rest of its
// limits: tests/http_httplimits_test.cpp).
TEST_F(TwinlinkdHttpTest, EachTcpListenerHoldsAtMost32ConnectionsFromOneAddress) {
  const auto open = [](sockaddr* at, socklen_t size) {
    const int fd = ::socket(at->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, at, size), 0) << std::strerror(errno);
    return fd;
  };
  const auto closedByPeer = [](int fd) {
    char byte = 0;
    const ssize_t count = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return count == 0 || (count < 0 && errno != EAGAIN);
  };
  std::vector<int> held;
  for (const std::string& url : {FListen, FPdu}) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 32; ++i) held.push_back(open(reinterpret_cast<sockaddr*>(&at), sizeof at));
    const int extra = open(reinterpret_cast<sockaddr*>(&at), sizeof at);
    EXPECT_TRUE(WaitUntil([&] { return closedByPeer(extra); })) << url;
    ::close(extra);
    EXPECT_FALSE(closedByPeer(held.back())) << url;
  }
  for (const int fd : held) ::close(fd);
}

// A lab's token file: a token a person or CI runner. One taken out of the file and SIGHUP: it is
// refused from then on (401) on both listeners, the others still work; a file that can't be read
// then leaves no token usable (503) until it can, never the old ones.
TEST_F(TwinlinkdHttpTest, NamedTokensAreTakenBackWithSighup) {
  const std::string modules = FListen + "/api/v1/modules";
  const std::string on = "/power/control/on?hostname=" + ID + "&port=1";
  const auto status = [&](const std::string& url, const std::string& token) {
    return HttpCall(url, {"-H", "Authorization: Bearer " + token}).Status;
  };
  const auto reread = [&](const std::string& text, const std::string& logged) {
    WriteFile(FFolder.File("control.token"), text);
    ::kill(FService->Pid(), SIGHUP);
    return WaitUntil(
        [&] { return ReadFile(FFolder.File("service.log")).find(logged) != std::string::npos; });
  };
  ASSERT_TRUE(reread("# bench lab\nalice:al1ce-t0ken\nci-runner-1:c1-t0ken\n",
                     "SIGHUP: the tokens read again: alice, ci-runner-1 (control); read (read)"))
      << ReadFile(FFolder.File("service.log"));
  for (const char* token : {"al1ce-t0ken", "c1-t0ken"}) {
    EXPECT_EQ(status(modules, token), 200) << token;
    EXPECT_EQ(status(FPdu + on, token), 200) << token;
  }
  EXPECT_EQ(status(modules, "c0ntrol-t0ken"), 401);  // the bare token the file held before

  ASSERT_TRUE(reread("alice:al1ce-t0ken\n", "SIGHUP: the tokens read again: alice (control)"));
  EXPECT_EQ(status(modules, "c1-t0ken"), 401);
  EXPECT_EQ(status(FPdu + on, "c1-t0ken"), 401);
  EXPECT_EQ(status(modules, "al1ce-t0ken"), 200);
  EXPECT_EQ(status(FPdu + on, "al1ce-t0ken"), 200);
  EXPECT_EQ(status(modules, "r3ad-t0ken"), 200);  // the read file, untouched

  ASSERT_TRUE(
      reread("alice:al1ce-t0ken\nalice:again\n", "line 2: the name 'alice' is on line 1 already"));
  EXPECT_EQ(status(modules, "al1ce-t0ken"), 503);
  EXPECT_EQ(status(FPdu + on, "al1ce-t0ken"), 503);
  ASSERT_TRUE(reread("alice:al1ce-t0ken\n", "SIGHUP: the tokens read again: alice (control)"));
  EXPECT_EQ(status(modules, "al1ce-t0ken"), 200);
  EXPECT_EQ(FService->Stop(SIGTERM), 0);  // SIGHUP never stopped it
}

// Without a token file `listen` asks for the control token the service made, on loopback too:
// an account outside group twinlink can neither switch over TCP nor fetch the token, a member
// fetches it over the API socket and switches with it, and it stays the same across restarts.
// pdudaemon's listener keeps its rule: no token without token files.
TEST(TwinlinkdHttp, AnOutsiderIsRefusedOnLoopbackAndAMemberFetchesTheToken) {
  REQUIRE_PRIVATE_NETWORK();
  TSimProcess sim({"--udp", "127.0.0.1", "--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  TTempDir folder;
  ::chmod(folder.Path().c_str(), 0755);  // the socket's mode alone keeps others out
  const std::string listen = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const std::string pdu = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  WriteFile(folder.File("twinlinkd.ini"),
            "[modules]\naddresses = 127.0.0.1:" + std::to_string(sim.Port()) +
                "\n[http]\nlisten = " + listen.substr(7) + "\npdudaemon = " + pdu.substr(7) + "\n");
  const std::vector<std::string> argv = {TWINLINK_BUILD_DIR "/twinlinkd",
                                         "--config",
                                         folder.File("twinlinkd.ini"),
                                         "--socket",
                                         folder.File("api.sock"),
                                         "--settings",
                                         folder.File("settings.ini"),
                                         "--state-dir",
                                         folder.File("state")};
  auto service = std::make_unique<TChildProcess>(argv, folder.File("service.log"));
  const std::string channel = listen + "/api/v1/modules/" + ID + "/channels/1";
  const std::vector<std::string> post = {
      "-X", "POST", "-H", "Content-Type: application/json", "--data", R"({"action":"on"})"};
  // A member fetches the token over the API socket; the module is online.
  TCliResult member;
  ASSERT_TRUE(WaitUntil([&] {
    member = RunCli({"--socket", folder.File("api.sock"), "token"});
    return member.ExitCode == 0;
  })) << member.Err
      << ReadFile(folder.File("service.log"));
  ASSERT_EQ(member.Out.size(), 65u) << member.Out;  // 32 random bytes in hex, a line end
  const std::string token = member.Out.substr(0, 64);
  ASSERT_TRUE(WaitUntil([&] {
    return HttpCall(listen + "/api/v1/modules/" + ID, {"-H", "Authorization: Bearer " + token})
               .Body.find(R"("online":true)") != std::string::npos;
  })) << ReadFile(folder.File("service.log"));

  // Anyone else on this machine: no token over loopback, no way to fetch it.
  const size_t before = PinCommands(sim);
  const THttpCall outsider = HttpCall(channel, post);
  EXPECT_EQ(outsider.Status, 401);
  EXPECT_EQ(outsider.Headers.at("www-authenticate"), "Bearer");
  EXPECT_EQ(HttpCall(listen + "/api/v1/modules").Status, 401);
  EXPECT_EQ(HttpCall(listen + "/metrics").Status, 401);
  EXPECT_EQ(HttpCall(listen + "/").Status, 200);  // the page, which asks for the token
  if (::geteuid() == 0) {
    const auto refused = RunCli({"--socket", folder.File("api.sock"), "token"}, 20000,
                                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(refused.ExitCode, 3) << refused.Err;
    EXPECT_NE(refused.Err.find("join group twinlink"), std::string::npos) << refused.Err;
    EXPECT_EQ(refused.Out, "");
  }
  EXPECT_EQ(PinCommands(sim), before);

  std::vector<std::string> authorized = post;
  authorized.insert(authorized.end(), {"-H", "Authorization: Bearer " + token});
  const THttpCall switched = HttpCall(channel, authorized);
  EXPECT_EQ(switched.Status, 200) << switched.Body;
  EXPECT_GT(PinCommands(sim), before);
  // Never over TCP, with whatever token; pdudaemon's listener asks for none.
  EXPECT_EQ(HttpCall(listen + "/api/v1/token", {"-H", "Authorization: Bearer " + token}).Status,
            403);
  EXPECT_EQ(HttpCall(pdu + "/power/control/off?hostname=127.0.0.1&port=1").Status, 200);
  struct stat kept {};
  ASSERT_EQ(::stat(folder.File("state/control.token").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0600u);

  EXPECT_EQ(service->Stop(SIGTERM), 0);
  service = std::make_unique<TChildProcess>(argv, folder.File("service.log"));
  ASSERT_TRUE(WaitUntil([&] {
    return RunCli({"--socket", folder.File("api.sock"), "token"}).Out == member.Out;
  })) << ReadFile(folder.File("service.log"));
  EXPECT_EQ(HttpCall(listen + "/api/v1/modules", {"-H", "Authorization: Bearer " + token}).Status,
            200);
}

TEST(TwinlinkdHttp, RefusesPdudaemonBeyondLoopbackWithoutATokenFile) {
  REQUIRE_PRIVATE_NETWORK();
  TTempDir folder;
  WriteFile(folder.File("twinlinkd.ini"), "[http]\npdudaemon = 10.1.2.3:16421\n");
  QProcess service;
  service.start(TWINLINK_BUILD_DIR "/twinlinkd",
                {"--config", QString::fromStdString(folder.File("twinlinkd.ini")), "--listen",
                 "10.1.2.3:8080", "--module", "127.0.0.1:5000", "--socket",
                 QString::fromStdString(folder.File("api.sock")), "--settings",
                 QString::fromStdString(folder.File("settings.ini"))});
  ASSERT_TRUE(service.waitForFinished(10000));
  EXPECT_EQ(service.exitCode(), 2);
  EXPECT_NE(service.readAllStandardError().toStdString().find(
                "10.1.2.3:16421 (http pdudaemon) is not a loopback address: set [http] "
                "token-file"),
            std::string::npos);
}

}  // namespace
