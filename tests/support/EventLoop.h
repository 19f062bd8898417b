// Bounded waiting for the GUI thread's work: processes Qt events until a condition holds or the
// deadline passes. Never sleeps beyond a short event-processing slice.
#pragma once

#include <functional>

// True when condition became true within timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Processes events for about ms milliseconds (for "nothing more happens" checks).
void ProcessEventsFor(int ms);
