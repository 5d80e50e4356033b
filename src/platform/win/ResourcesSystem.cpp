// The running executable's bytes on Windows: the module's own path (UTF-8
// from GetModuleFileNameW, so folders with any letters work).
#include <string>

#include "platform/Resources.h"
#include "platform/SelfProcess.h"

std::filesystem::path SystemExecutableFile() {
  const std::string utf8 = SelfProcess::ExecutablePath();
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
