/*
 * Sends each box to one of three outlets in turn: the installed handler, else the installed
 * display, else a line on stderr. Handler and display sit in one function-local static behind a
 * mutex. Each call copies the current one out under the lock and runs it after the lock is
 * released, so a handler that shows a box or swaps handlers does not deadlock on the lock. An
 * empty caption is replaced by the type's default before any outlet sees the call.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

#include "platform/Version.h"

namespace {

// The replaceable box and the installed display; the discovery worker reads them from its own
// thread.
struct TBoxSlots {
  std::mutex Lock;
  TMessageBoxHandler Handler;
  TMessageBoxDisplay Display;
};

TBoxSlots& Slots() {
  static TBoxSlots slots;
  return slots;
}

TMessageBoxHandler CurrentHandler() {
  std::lock_guard<std::mutex> guard(Slots().Lock);
  return Slots().Handler;
}

TMessageBoxDisplay CurrentDisplay() {
  std::lock_guard<std::mutex> guard(Slots().Lock);
  return Slots().Display;
}

std::string DefaultCaption(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return "Warning";
    case TMsgDlgType::mtError:
      return "Error";
    case TMsgDlgType::mtInformation:
      break;
  }
  return "Information";
}

void PrintCall(const TMessageBoxCall& call) {
  std::fprintf(stderr, "%s: %s\n", call.Caption.c_str(), call.Text.c_str());
}

}  // namespace

void ShowMessageBox(const std::string& caption, const std::string& text, TMsgDlgType type) {
  const TMessageBoxCall call{caption.empty() ? DefaultCaption(type) : caption, text, type};
  // The handler wins over the display on both paths; a display without Show falls through to
  // stderr.
  if (auto handler = CurrentHandler()) {
    handler(call);
  } else if (auto display = CurrentDisplay(); display.Show) {
    display.Show(call);
  } else {
    PrintCall(call);
  }
}

void MessageDlg(const std::string& text, TMsgDlgType type) {
  ShowMessageBox({}, text, type);
}

void ShowException(const std::exception& error) {
  ShowMessageBox(TWINLINK_TITLE, error.what(), TMsgDlgType::mtError);
}

void ShowMessageBoxFromThread(const std::string& caption, const std::string& text, TMsgDlgType type,
                              std::function<bool()> abandon) {
  const TMessageBoxCall call{caption.empty() ? DefaultCaption(type) : caption, text, type};
  if (auto handler = CurrentHandler()) {
    handler(call);
  } else if (auto display = CurrentDisplay(); display.ShowFromThread) {
    display.ShowFromThread(call, abandon);
  } else {
    PrintCall(call);
  }
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
  std::lock_guard<std::mutex> guard(Slots().Lock);
  // Old and new handler are swapped under one lock, so a concurrent reader sees either the old or
  // the new handler, never an empty slot between them.
  TMessageBoxHandler previous = std::move(Slots().Handler);
  Slots().Handler = std::move(handler);
  return previous;
}

void SetMessageBoxDisplay(TMessageBoxDisplay display) {
  std::lock_guard<std::mutex> guard(Slots().Lock);
  Slots().Display = std::move(display);
}
