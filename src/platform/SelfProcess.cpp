#include "platform/SelfProcess.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace SelfProcess {
namespace {
std::mutex g_mutex;
std::vector<std::string> g_arguments;

// Paths are UTF-8 both ways; the narrow forms are not that on every system.
std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
std::string ToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
}  // namespace

std::string WorkingDirectory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::string() : ToUtf8(path);
}

void SetArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(g_mutex);
  g_arguments = std::move(arguments);
}

std::vector<std::string> Arguments() {
  std::lock_guard lock(g_mutex);
  return g_arguments;
}

// Split at the system's separators: "/", and on Windows "\" as well.
std::string FolderOf(const std::string& path) {
  const std::filesystem::path folder = FromUtf8(path).parent_path();
  return folder.empty() ? std::string(".") : ToUtf8(folder);
}

std::string NameOf(const std::string& path) { return ToUtf8(FromUtf8(path).filename()); }

}  // namespace SelfProcess
