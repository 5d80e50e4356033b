#pragma once
// A symbolic link to a file, made the system's way; false when none could be
// made. Each test program that uses it compiles its system's FileLink.cpp.
#include <filesystem>

namespace TestFiles {
bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& link);
}
