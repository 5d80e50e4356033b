#pragma once
// Shared by the fuzz targets: a failed property stops the run with a message,
// which libFuzzer reports as a crash and saves the input for.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/MessageBox.h"

namespace Fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what.c_str());
  std::abort();
}

inline void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// Message boxes shown while parsing are dropped: the run checks results, and
// a box per input would flood the log.
class DropBoxes final : public MessagePresenter {
 public:
  void Show(const Text&, const Text&, MsgIcon) override {}
};

inline void DropMessageBoxes() {
  static DropBoxes drop;
  static ScopedPresenter installed(&drop);
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace Fuzz
