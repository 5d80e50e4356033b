#include "platform/SelfProcess.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace SelfProcess {
namespace {
std::mutex g_mutex;
std::vector<std::string> g_arguments;
}  // namespace

std::string WorkingDirectory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

void SetArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(g_mutex);
  g_arguments = std::move(arguments);
}

std::vector<std::string> Arguments() {
  std::lock_guard lock(g_mutex);
  return g_arguments;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace SelfProcess
