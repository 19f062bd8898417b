/*
 * Records each message box shown through the handler InstallGlobal installs into one
 * mutex-guarded, process-wide list, since calls may come from other threads; Take drains the list,
 * Peek copies it.
 */
#include "support/MessageBoxCapture.h"

namespace {
std::mutex gLock;
std::vector<TMessageBoxCall> gCalls;
}  // namespace

void TMessageBoxCapture::InstallGlobal() {
  SetMessageBoxHandler([](const TMessageBoxCall& call) {
    std::lock_guard<std::mutex> guard(gLock);
    gCalls.push_back(call);
  });
}

std::vector<TMessageBoxCall> TMessageBoxCapture::Take() {
  std::lock_guard<std::mutex> guard(gLock);
  std::vector<TMessageBoxCall> calls;
  calls.swap(gCalls);
  return calls;
}

std::vector<TMessageBoxCall> TMessageBoxCapture::Peek() {
  std::lock_guard<std::mutex> guard(gLock);
  return gCalls;
}
