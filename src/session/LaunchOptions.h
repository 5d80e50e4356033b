#pragma once
// The player's options, read by the program entry and handed to the window
// or to the terminal mode.
#include <cstdint>

struct LaunchOptions {
  bool headless = false;   // --headless: no window, messages as lines on stderr
  bool fullCheck = false;  // --full-check: hash every file, as the Full check button does
  int64_t maxSpeed = 0;    // --max-speed or QUARNEL_MAX_SPEED: bytes a second; 0: no cap
};
