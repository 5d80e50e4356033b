// A stand-in launcher on Windows. Without arguments it reads its own
// resources and writes, in UTF-8, to "report" in its working folder the state
// of its archive, the string-table entry 7 and its own path. With "lock" it
// takes the instance lock of its working folder and waits to be ended.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/InstanceLock.h"
#include "platform/Resources.h"
#include "platform/Text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"lock") {
    // The test polls the same lock while it waits for this one to hold it,
    // so a first try may meet the test's own short hold: try for a while.
    InstanceLock::State state = InstanceLock::State::Busy;
    for (int i = 0; i < 1500 && state == InstanceLock::State::Busy; ++i) {
      state = InstanceLock::AcquireForProcess(std::filesystem::current_path());
      if (state == InstanceLock::State::Busy) Sleep(20);
    }
    if (state != InstanceLock::State::Held) return 5;
    Sleep(60000);
    return 0;
  }
  const auto archive = OwnResources();
  const std::u8string path = OwnExecutablePath().u8string();
  const std::string report = std::to_string(static_cast<int>(archive->state())) + "\n" +
                             TextCodec::Utf8(LoadStr(7)) + "\n" +
                             std::string(path.begin(), path.end()) + "\n";
  FILE* out = _wfopen(L"report", L"wb");
  if (out == nullptr) return 3;
  const bool written = std::fwrite(report.data(), 1, report.size(), out) == report.size();
  return std::fclose(out) == 0 && written ? 0 : 4;
}
