// Borrowing a module from the fleet service. A module serves one connection at a time; when the
// service holds it, the window asks the service to lend it before connecting, and the service
// takes it back when the window disconnects, exits or dies. With no service running nothing of
// this happens and the window connects as it always did.
#include <QPushButton>
#include <cstdlib>

#include "client/ServiceSocket.h"
#include "platform/MessageBox.h"
#include "shell/MainForm.h"

bool TMainForm::BorrowFromService() {
  const TServiceSocket service =
      FindServiceSocket(FOptions.ServiceSocket, std::getenv("XDG_RUNTIME_DIR"));
  if (service.State == TSocketState::ssNone) return false;
  if (service.State == TSocketState::ssDenied) {
    MessageDlg("The module can't be borrowed from twinlinkd: " + service.Error,
               TMsgDlgType::mtWarning);
    return true;
  }
  EnableControls(false, false);
  FLoan = std::make_unique<TServiceLoan>(
      service.Path, ClientSocket.Address + ":" + std::to_string(ClientSocket.Port),
      [this](TLoanState state, const std::string& reason) {
        Handle([&] { LoanAnswered(state, reason); });
      });
  return true;
}

void TMainForm::LoanAnswered(TLoanState state, const std::string& reason) {
  switch (state) {
    case TLoanState::lsNotServed:
      FLoan.reset();
      [[fallthrough]];
    case TLoanState::lsGranted:
      ClientSocket.Open();
      return;
    case TLoanState::lsRefused:
    case TLoanState::lsFailed:
      break;
  }
  FLoan.reset();
  EnableControls(false, true);
  MessageDlg("twinlinkd serves this module and did not lend it: " + reason, TMsgDlgType::mtWarning);
}
