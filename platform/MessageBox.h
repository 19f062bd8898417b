// Message boxes and the standard exception display, as the core sees them. How a box is shown
// is installed by the program: the window installs modal boxes (QtMessageBox.h); without one,
// as in the command-line tools, the caption and text go to stderr. A handler can replace
// both, so that tests capture the texts instead of blocking on a modal box.
#pragma once

#include <exception>
#include <functional>
#include <string>

enum class TMsgDlgType { mtWarning, mtError, mtInformation };

struct TMessageBoxCall {
  std::string Caption;
  std::string Text;
  TMsgDlgType Type;
};

using TMessageBoxHandler = std::function<void(const TMessageBoxCall&)>;

// Shows a modal box with one OK button and returns when it is dismissed. GUI thread only.
// Captions: mtWarning "Warning", mtError "Error", mtInformation "Information" unless given.
void ShowMessageBox(const std::string& caption, const std::string& text, TMsgDlgType type);

// As ShowMessageBox, from a thread that is not the GUI thread (the discovery worker). With a
// handler installed, the handler runs on the calling thread. Otherwise the box is shown on the
// GUI thread and the caller waits until it is dismissed, or until abandon() returns true
// (checked every 50 ms or sooner), so a worker asked to stop never hangs on a box while the GUI
// thread waits for it. Called on the GUI thread it is ShowMessageBox; without an application
// object it shows nothing.
void ShowMessageBoxFromThread(const std::string& caption, const std::string& text, TMsgDlgType type,
                              std::function<bool()> abandon);

// MessageDlg(text, mtWarning, [mbOK], 0): caption from the type.
void MessageDlg(const std::string& text, TMsgDlgType type);

// The standard exception display: a box with the error's text, after which the program goes on.
void ShowException(const std::exception& error);

// Runs a handler body and shows whatever escapes it through the standard exception display,
// as the application object does for every event it dispatches.
template <typename F>
void Guarded(F&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

// Replaces the box (nullptr restores the real one); returns the previous handler.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

// The real boxes: Show on the GUI thread, ShowFromThread from any thread (see above).
struct TMessageBoxDisplay {
  std::function<void(const TMessageBoxCall&)> Show;
  std::function<void(const TMessageBoxCall&, const std::function<bool()>& abandon)> ShowFromThread;
};
void SetMessageBoxDisplay(TMessageBoxDisplay display);
