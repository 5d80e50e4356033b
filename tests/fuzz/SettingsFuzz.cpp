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
  const Result<SettingsFields> fields = DecodeSettingsResource(Fuzz::AsText(data, size));
  if (!fields) {
    Fuzz::Check(!fields.message().empty(), "settings refused without a reason");
    return 0;
  }
  const Result<std::string> encoded = EncodeSettingsResource(*fields);
  Fuzz::Check(encoded.ok(), "decoded settings do not encode again: " +
                                (encoded ? std::string() : encoded.message()));
  const Result<SettingsFields> again = DecodeSettingsResource(*encoded);
  Fuzz::Check(again && Same(*again, *fields), "settings change on the way back");
  // What the launcher derives from the fields must not fail on any text.
  const Settings settings = SettingsFromFields(*fields, 0);
  if (IsConfinedPath(settings.gamePath)) (void)LocalPath(settings.gamePath);
  (void)DataDatPath("/launcher", settings.gamePath);
  return 0;
}
