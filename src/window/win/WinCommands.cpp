/*
 * Turns the window's commands into calls on the session, process and shell code, keeping no state
 * between calls. StartSession packs the views and settings into one bundle and hands it to a new
 * thread object, which it starts and returns to the caller as owner. The other functions read the
 * settings or address given and return nothing, so the window goes on the same way whether they
 * worked or not.
 */
#include "window/win/WinCommands.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/LaunchToken.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "platform/win/DesktopLink.h"
#include "session/SessionSettings.h"

namespace WinCommands {

std::unique_ptr<TDownloaderThread> StartSession(LauncherSettings& launcher, bool backup,
                                                bool forceFullCheck, int64_t maxSpeed,
                                                TaskbarSlot& taskbar, LanguageStrings& strings,
                                                const SessionViews& views) {
  // The leading :: picks the session's own struct, which the one of this namespace would otherwise
  // hide. The values go in by position: swapping two of the same view type would still compile and
  // send texts to the wrong label.
  const ::SessionViews session{views.status,   views.download, views.speed,     views.fileBar,
                               views.totalBar, views.start,    views.fullCheck, &strings};
  Result<DownloadSettings> s =
      MakeDownloadSettings(launcher.settings, backup, forceFullCheck, maxSpeed, session);
  if (!s) {
    // The launcher cannot work with its own settings.
    ShowMessage(TextCodec::FromUtf8Lossy(s.message()), u"Error", MsgIcon::Error);
    // Ends the process at once with code 1, running no destructors or atexit handlers.
    std::_Exit(1);
  }
  auto thread =
      std::make_unique<TDownloaderThread>(true, launcher.storedTimestamp, taskbar, std::move(*s));
  thread->Start();
  return thread;
}

void StartGame(const Settings& settings) {
  const std::filesystem::path folder = LauncherFolder();
  // An empty or unconfined path returns before any process or token is made.
  if (settings.gamePath.empty() || !IsConfinedPath(settings.gamePath)) return;
  const std::filesystem::path game = folder / LocalPath(settings.gamePath);
  const Result<pid_t> started =
      StartProcess(game.string(), folder.string(), {{LaunchToken::kVariable, LaunchToken::Make()}});
  (void)started;
}

void OpenLink(const char* address) {
  if (address == nullptr || *address == '\0') return;
  const Text text = TextCodec::FromUtf8Lossy(address);
  // Copies unit by unit, since wchar_t on Windows holds UTF-16 as well.
  const std::wstring wide(text.begin(), text.end());
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void PlaceShortcut(const Settings& settings) {
  if (settings.skipShortcut) return;
  DesktopLink::Link link;
  link.target = OwnExecutablePath();
  link.workingFolder = LauncherFolder().wstring() + L"\\";
  link.description = L"Play Quarnel";
  const std::wstring name(settings.shortcutName.begin(), settings.shortcutName.end());
  // Only a bad name is reported; other results pass silently.
  if (DesktopLink::PlaceOnDesktop(name, link) == DesktopLink::Result::BadName) {
    // A name that is no file name would place the link outside the desktop.
    std::fprintf(stderr, "launcher: no desktop shortcut: \"%s\" is not a file name\n",
                 TextCodec::Utf8(settings.shortcutName).c_str());
  }
}

}  // namespace WinCommands
