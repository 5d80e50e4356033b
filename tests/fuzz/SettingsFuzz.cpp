// The settings decoder over arbitrary (scrambled) resource bytes: it either
// says why it refuses them, or the fields it read encode and decode to
// themselves.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "session/Settings.h"

namespace {

bool Same(const SettingsFields& a, const SettingsFields& b) {
  return a.reserved == b.reserved && a.baseUrl == b.baseUrl && a.shortcutName == b.shortcutName &&
         a.skipShortcut == b.skipShortcut && a.backup == b.backup && a.gamePath == b.gamePath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const std::optional<SettingsFields> fields =
      DecodeSettingsResource(Fuzz::AsText(data, size), &error);
  if (!fields) {
    Fuzz::Check(!error.empty(), "settings refused without a reason");
    return 0;
  }
  std::string encodeError;
  const std::optional<std::string> encoded = EncodeSettingsResource(*fields, &encodeError);
  Fuzz::Check(encoded.has_value(), "decoded settings do not encode again: " + encodeError);
  const std::optional<SettingsFields> again = DecodeSettingsResource(*encoded);
  Fuzz::Check(again && Same(*again, *fields), "settings change on the way back");
  // What the launcher derives from the fields must not fail on any text.
  const Settings settings = SettingsFromFields(*fields, 0);
  if (IsConfinedPath(settings.gamePath)) (void)LocalPath(settings.gamePath);
  (void)DataDatPath("/launcher", settings.gamePath);
  return 0;
}
