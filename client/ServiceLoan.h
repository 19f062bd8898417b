// The window's loan of a module from the service. The service serves one connection per module
// and the window speaks to the module itself, so before connecting the window asks the service
// whether it serves the module and, if so, to lend it. The loan is the open request: the module
// goes back to the service when the loan is released or destroyed, and, since the kernel closes
// the connection, when the window dies.
//
// The asking happens on a thread of its own; the answer is handed to the Qt thread that made the
// loan.
#pragma once

#include <QSocketNotifier>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/RequestQueue.h"

class TServiceRequest;

enum class TLoanState {
  lsNotServed,  // the service does not serve the module: connect directly
  lsGranted,    // lent: connect, and keep the loan while connected
  lsRefused,    // the service keeps the module (a power cycle runs): do not connect
  lsFailed,     // the service did not answer as it should: do not connect
};

class TServiceLoan {
 public:
  using TAnswered = std::function<void(TLoanState state, const std::string& reason)>;

  // module: "ADDRESS:PORT". answered runs once, on this thread's event loop, unless the loan
  // is destroyed first.
  TServiceLoan(const std::string& socketPath, const std::string& module, TAnswered answered);
  ~TServiceLoan();  // releases the loan, at once
  TServiceLoan(const TServiceLoan&) = delete;
  TServiceLoan& operator=(const TServiceLoan&) = delete;

 private:
  void Run();
  void Answer(TLoanState state, const std::string& reason);  // the asking thread
  void Deliver();                                            // the loan's own thread

  TAnswered FAnswered;
  // The answer crosses from the asking thread by this queue (its descriptor wakes the event
  // loop), the reason beside it.
  TRequestQueue FAnswers;
  std::unique_ptr<QSocketNotifier> FNotifier;
  std::mutex FLock;
  std::string FReason;
  std::atomic<bool> FRelease{false};
  std::atomic<bool> FAnswerSent{false};
  // Whether the service serves the module, then the loan itself: both stopped to release.
  std::unique_ptr<TServiceRequest> FAsk;
  std::unique_ptr<TServiceRequest> FLend;
  std::thread FThread;
};
