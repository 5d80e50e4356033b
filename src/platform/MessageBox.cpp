#include "platform/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace {
StderrPresenter g_stderr;
std::atomic<MessagePresenter*> g_presenter{nullptr};
}  // namespace

void SetMessagePresenter(MessagePresenter* presenter) { g_presenter = presenter; }

void ShowMessage(const Text& text, const Text& caption, MsgIcon icon) {
  MessagePresenter* p = g_presenter.load();
  (p != nullptr ? *p : static_cast<MessagePresenter&>(g_stderr)).Show(text, caption, icon);
}

void StderrPresenter::Show(const Text& text, const Text& caption, MsgIcon) {
  const std::string line = TextCodec::Utf8(caption) + ": " + TextCodec::Utf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void RecordingPresenter::Show(const Text& text, const Text& caption, MsgIcon icon) {
  std::lock_guard lock(mutex_);
  boxes_.push_back({text, caption, icon});
}

std::vector<RecordingPresenter::Box> RecordingPresenter::Boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

void RecordingPresenter::Clear() {
  std::lock_guard lock(mutex_);
  boxes_.clear();
}
