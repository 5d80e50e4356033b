// The running executable's bytes on Linux.
#include "platform/Resources.h"

std::filesystem::path SystemExecutableFile() { return "/proc/self/exe"; }
