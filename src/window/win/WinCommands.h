#pragma once
// What the Windows window's commands do outside the window: the session's
// start (the one place that knows how a session is made from the window's
// views), the game's start with its token, links and the desktop shortcut.
#include <memory>

#include "platform/Views.h"
#include "session/DownloaderThread.h"
#include "session/Settings.h"

namespace WinCommands {

struct SessionViews {
  LabelView* status;
  LabelView* download;
  LabelView* speed;
  ProgressBarView* fileBar;
  ProgressBarView* totalBar;
  ButtonView* start;
  ButtonView* fullCheck;
};

// Starts an update session drawing through the views.
std::unique_ptr<TDownloaderThread> StartSession(LauncherSettings& launcher, bool backup,
                                                bool forceFullCheck, int64_t maxSpeed,
                                                TaskbarSlot& taskbar, LanguageStrings& strings,
                                                const SessionViews& views);
// Starts the game of the settings (confined to the launcher's folder) with a
// fresh launch token in its environment; a game that cannot start is not reported.
void StartGame(const Settings& settings);
// Opens an address with the system's handler; an empty one does nothing.
void OpenLink(const char* address);
// Places the desktop shortcut unless the settings say not to.
void PlaceShortcut(const Settings& settings);

}  // namespace WinCommands
