// Records message boxes instead of showing them (thread-safe: the discovery worker shows its own).
#pragma once

#include <mutex>
#include <vector>

#include "platform/MessageBox.h"

class TMessageBoxCapture {
 public:
  // Installs the process-wide capture used by every test binary.
  static void InstallGlobal();
  static std::vector<TMessageBoxCall> Take();  // returns and forgets what was shown
  static std::vector<TMessageBoxCall> Peek();
};
