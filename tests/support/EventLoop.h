// Bounded waiting for the GUI thread's work: processes Qt events until a condition holds or the
// deadline passes. Never sleeps beyond a short event-processing slice.
#pragma once

#include <functional>

// How long a test waits for what it needs before it fails: far beyond what a loaded machine and
// a sanitizer build take, since a wait ends as soon as its condition holds.
constexpr int WAIT_MS = 20000;

// True when condition became true within timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = WAIT_MS);

// Processes events for about ms milliseconds (for "nothing more happens" checks).
void ProcessEventsFor(int ms);
