// The window's message boxes: modal Qt boxes on the GUI thread, and the hand-over that lets a
// worker thread wait for one (or give up on it) without blocking the GUI thread.
#pragma once

#include "platform/MessageBox.h"

// Makes ShowMessageBox and ShowMessageBoxFromThread show modal boxes. Without a QApplication
// the texts still go to stderr.
void InstallQtMessageBoxes();
