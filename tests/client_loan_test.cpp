// The window's loan against the real API over a Unix socket, with a fake fleet behind it.
#include <gtest/gtest.h>

#include "client/ServiceLoan.h"
#include "http/Api.h"
#include "platform/Version.h"
#include "support/EventLoop.h"
#include "support/FakeFleet.h"
#include "support/TempDir.h"

namespace {

class LoanTest : public ::testing::Test {
 protected:
  // Asks for a loan of module and waits for the answer.
  std::unique_ptr<TServiceLoan> Borrow(const std::string& module, const std::string& socket = "") {
    // Cleared before each loan so the wait below ends only on this loan's answer, since one test
    // may call Borrow several times and read each answer from the fields in turn.
    FAnswered = false;
    // An empty socket means the fixture's own service; a given path lets a test aim the loan at a
    // socket where nothing listens.
    auto loan = std::make_unique<TServiceLoan>(socket.empty() ? FSocket : socket, module,
                                               [this](TLoanState state, const std::string& why) {
                                                 FAnswered = true;
                                                 FState = state;
                                                 FReason = why;
                                               });
    // The wait only proves that an answer came; the returned loan lives on in the caller, so
    // whatever it holds stays held until the caller drops it.
    EXPECT_TRUE(WaitUntil([&] { return FAnswered; }));
    return loan;
  }

  // FFleet and FSocket are references into FService, so FService must be declared before them:
  // members are initialized in declaration order.
  TFakeService FService;
  TFakeFleet& FFleet = FService.Fleet;
  const std::string& FSocket = FService.Socket;
  bool FAnswered = false;
  // Starts as failed, so a test that reads FState before any answer never sees a grant.
  TLoanState FState = TLoanState::lsFailed;
  std::string FReason;
};

TEST_F(LoanTest, AServedModuleIsLentUntilTheLoanGoes) {
  auto loan = Borrow("10.0.0.50:5000");
  EXPECT_EQ(FState, TLoanState::lsGranted) << FReason;
  // The fleet records the lent module by its identifier, not by the address the loan asked for.
  EXPECT_EQ(FFleet.Lends, std::vector<std::string>{"02544C01A00A"});
  // The window names itself, for the service's audit.
  EXPECT_EQ(FService.Agents, std::vector<std::string>(2, "twinlink-control/" TWINLINK_VERSION));
  // Running events for three heartbeats with no return recorded shows that a living loan is kept
  // across heartbeats.
  ProcessEventsFor(3 * THttpServer::HEARTBEAT_MS);
  EXPECT_TRUE(FFleet.Returns.empty());
  // Dropping the loan is what gives the module back, and the return reaches the fleet
  // asynchronously, so it is waited for.
  loan.reset();
  EXPECT_TRUE(WaitUntil([&] { return !FFleet.Returns.empty(); }));
}

TEST_F(LoanTest, SaysWhenTheServiceDoesNotServeRefusesOrIsNotThere) {
  auto notServed = Borrow("10.0.0.99:5000");
  EXPECT_EQ(FState, TLoanState::lsNotServed);

  // The fleet now answers a lend with crCycling, which the loan reports as lsRefused with the
  // reason text below.
  FFleet.LendResult = TCommandResult::crCycling;
  auto refused = Borrow("10.0.0.50:5000");
  EXPECT_EQ(FState, TLoanState::lsRefused);
  EXPECT_EQ(FReason, "a power cycle runs on this module");

  // A socket path in the test folder where nothing listens.
  auto nobody = Borrow("10.0.0.50:5000", FService.Folder.File("none.sock"));
  EXPECT_EQ(FState, TLoanState::lsFailed);
  EXPECT_NE(FReason.find("did not answer"), std::string::npos) << FReason;
}

TEST_F(LoanTest, ALoanDroppedBeforeItsAnswerCallsNothing) {
  bool called = false;
  {
    TServiceLoan loan(FSocket, "10.0.0.50:5000",
                      [&](TLoanState, const std::string&) { called = true; });
  }
  // The loan was destroyed before any event ran, so 300 ms of events must not reach its callback.
  ProcessEventsFor(300);
  EXPECT_FALSE(called);
}

}  // namespace
