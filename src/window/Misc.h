#pragma once
// The desktop shortcut to the launcher.
#include "platform/Text.h"

namespace Misc {

// Writes <desktop>/<name>.desktop pointing at exePath, with the working folder
// and comment given and the launcher's icon. An empty name, or no desktop
// folder, writes nothing.
void CreateDesktopIcon(const Text& exePath, const Text& name, const Text& workingFolder,
                       const Text& description);

}  // namespace Misc
