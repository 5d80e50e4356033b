#include "window/Misc.h"

#include <QBuffer>
#include <QImage>

#include "platform/DesktopShortcut.h"
#include "platform/Resources.h"

namespace Misc {
namespace {

// The sizes desktops ask an icon theme for, from menus to docks.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Installs the launcher's icon at every size; returns the icon's name, or
// empty when there is no icon or no place for it.
std::string InstallIcons(const UserDirs& dirs, const std::string& id) {
  const ResourceEntry* png = OwnResources()->Find(ResType::Icon, 1);
  if (png == nullptr) return {};
  QImage icon;
  if (!icon.loadFromData(reinterpret_cast<const uchar*>(png->data.data()),
                         static_cast<int>(png->data.size()), "PNG")) {
    return {};
  }
  bool any = false;
  for (int size : kIconSizes) {
    const QImage scaled =
        icon.size() == QSize(size, size)
            ? icon
            : icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "PNG")) continue;
    any |= InstallThemeIcon(dirs, id, size,
                            std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  }
  return any ? id : std::string();
}

}  // namespace

std::string LauncherDesktopId(const Text& shortcutName) {
  return DesktopId(TextCodec::Utf8(shortcutName), OwnExecutablePath().filename().string());
}

void RegisterApplication(const std::string& desktopId, const Text& name, const Text& exePath,
                         const Text& workingFolder, const Text& description) {
  const UserDirs dirs = UserDirs::FromEnvironment();
  const std::filesystem::path folder = ApplicationsFolder(dirs);
  if (folder.empty()) return;
  DesktopEntry entry{desktopId,
                     TextCodec::Utf8(exePath),
                     TextCodec::Utf8(workingFolder),
                     TextCodec::Utf8(description),
                     InstallIcons(dirs, desktopId),
                     "Game;",
                     desktopId};
  // The menu shows the shortcut's name (the window's title without one); the
  // id is only the file's name.
  entry.name = name.empty() ? std::string("Quarnel") : TextCodec::Utf8(name);
  const ShortcutResult written = WriteMenuEntry(folder, desktopId, entry);
  (void)written;  // the launcher works without a menu entry; nothing to report
}

void CreateDesktopIcon(const Text& exePath, const Text& name, const Text& workingFolder,
                       const Text& description, const std::string& desktopId) {
  if (name.empty()) return;
  const UserDirs dirs = UserDirs::FromEnvironment();
  const auto desktop = DesktopFolder(dirs);
  if (!desktop) return;
  const std::string utf8Name = TextCodec::Utf8(name);
  const std::string id = desktopId.empty() ? LauncherDesktopId(name) : desktopId;
  std::string icon = InstallIcons(dirs, id);
  if (icon.empty()) {
    if (const ResourceEntry* png = OwnResources()->Find(ResType::Icon, 1)) {
      icon = InstallUserIcon(dirs, utf8Name, png->data).string();
    }
  }
  DesktopEntry entry{utf8Name,
                     TextCodec::Utf8(exePath),
                     TextCodec::Utf8(workingFolder),
                     TextCodec::Utf8(description),
                     icon,
                     "Game;",
                     id};
  if (WriteDesktopEntry(*desktop, entry) == ShortcutResult::Written) {
    MarkTrusted(*desktop / (utf8Name + ".desktop"));
  }
}

}  // namespace Misc
