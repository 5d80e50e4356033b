#pragma once
// A way for code off the main thread (the self-update) to ask the program to
// end in order, whichever main loop runs: the Qt loop quits, the headless loop
// returns. The main loop installs the handler; a request made before any
// handler exists is remembered and delivered when one is installed.
#include <functional>

namespace AppExit {

// handler runs on the thread that requests the exit; it must only signal the
// main loop (post a quit), never block on it. nullptr removes it.
void SetHandler(std::function<void()> handler);
void Request();
// Whether an exit has been requested since the program started (or Reset).
bool Requested();
// Forgets an earlier request (tests).
void Reset();

}  // namespace AppExit
