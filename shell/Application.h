// What the window's application object is given before any window exists: version, icon and
// modal message boxes. No display name: the window system would append it to the
// caption of every box ("Warning — ..."), and the captions must read exactly as the program
// names them.
#pragma once

// Call once, after the QApplication is made.
void SetUpApplication();
