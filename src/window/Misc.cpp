#include "window/Misc.h"

#include "platform/DesktopShortcut.h"
#include "platform/Resources.h"

namespace Misc {

void CreateDesktopIcon(const Text& exePath, const Text& name, const Text& workingFolder,
                       const Text& description) {
  if (name.empty()) return;
  const UserDirs dirs = UserDirs::FromEnvironment();
  const auto desktop = DesktopFolder(dirs);
  if (!desktop) return;
  const std::string utf8Name = TextCodec::Utf8(name);
  std::string icon;
  if (const ResourceEntry* png = OwnResources()->Find(ResType::Icon, 1)) {
    icon = InstallUserIcon(dirs, utf8Name, png->data).string();
  }
  WriteDesktopEntry(*desktop, {utf8Name, TextCodec::Utf8(exePath), TextCodec::Utf8(workingFolder),
                               TextCodec::Utf8(description), icon});
}

}  // namespace Misc
