#pragma once
// One run of the launcher window: the two windows and what they share. The
// program entry (or a test) makes one and hands it to each window; nothing of
// it lives in globals.
#include <cstdint>
#include <memory>

#include "session/DownloaderThread.h"
#include "session/Settings.h"

class TMainForm;

// What both windows of one run share.
struct WindowShared {
  SessionEnvironment environment;      // where every session works
  bool firstSessionFullCheck = false;  // --full-check: the first session checks every digest
  int64_t maxSpeed = 0;                // --max-speed, for every session; 0: none
  // The launcher's settings and stored timestamp, loaded when the background
  // window is created; each session raises the timestamp it installs.
  LauncherSettings launcher;
  // Whether the latest hit test of either window found a drag area of the
  // front window.
  bool fgCaptionHit = false;
};

// The background window, created first, and the front layer it owns. The
// pair owns both and frees the front layer first.
class WindowPair {
 public:
  explicit WindowPair(WindowShared shared = {});
  ~WindowPair();
  WindowPair(const WindowPair&) = delete;
  WindowPair& operator=(const WindowPair&) = delete;

  // Creates the background window, then the front layer (which starts the
  // first session). Each window knows its role before it is built.
  void Create();
  // Frees the front layer, then the background; a session under way is
  // ended by its window first.
  void Destroy();

  TMainForm* Background() const { return background_.get(); }
  TMainForm* Front() const { return front_.get(); }
  WindowShared& Shared() { return shared_; }

 private:
  WindowShared shared_;
  std::unique_ptr<TMainForm> background_;
  std::unique_ptr<TMainForm> front_;
};
