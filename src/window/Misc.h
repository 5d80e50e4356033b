#pragma once
// The launcher's place on the desktop: the desktop shortcut, and the
// applications-menu entry with its icons that tell the desktop which program
// the running window is.
#include <string>

#include "platform/Text.h"

namespace Misc {

// The window's class and the menu entry's id: the settings' shortcut name, or
// the launcher's file name when that is empty (DesktopId).
std::string LauncherDesktopId(const Text& shortcutName);

// Writes the applications-menu entry <id>.desktop (Categories Game, the
// window's class) and the launcher's icon in the user's icon theme at the
// usual sizes, at every start. Nothing is written without a home folder.
// The entry's Name is `name`, or "Quarnel" when it is empty.
void RegisterApplication(const std::string& desktopId, const Text& name, const Text& exePath,
                         const Text& workingFolder, const Text& description);

// Writes <desktop>/<name>.desktop pointing at exePath, with the working folder
// and comment given and the launcher's icon, and asks GNOME to trust it. An
// empty name, or no desktop folder, writes nothing.
void CreateDesktopIcon(const Text& exePath, const Text& name, const Text& workingFolder,
                       const Text& description, const std::string& desktopId = {});

}  // namespace Misc
