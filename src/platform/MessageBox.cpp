/*
 * Sends messages to the installed presenter, or to stderr when none is set. A pending note is kept
 * under a mutex and joined to the next message shown, whichever thread shows it.
 */
#include "platform/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace {
StderrPresenter g_stderr;
std::atomic<MessagePresenter*> g_presenter{nullptr};
std::mutex g_noteMutex;
Text g_note;
}  // namespace

void NoteForNextMessage(const Text& note) {
  std::lock_guard lock(g_noteMutex);
  g_note = note;
}

// The pointer is not owned: the presenter must outlive its use here. Null brings back stderr.
void SetMessagePresenter(MessagePresenter* presenter) { g_presenter = presenter; }

void ShowMessage(const Text& text, const Text& caption, MsgIcon icon) {
  // Shortened before the note is added, so a long text cannot push the note out.
  Text shown = TextCodec::Shorten(text, kMaxBoxText);
  {
    std::lock_guard lock(g_noteMutex);
    if (!g_note.empty()) {
      shown += u'\n';
      shown += g_note;
      // Cleared under the same lock, so a note appears in one message only.
      g_note.clear();
    }
  }
  MessagePresenter* p = g_presenter.load();
  (p != nullptr ? *p : static_cast<MessagePresenter&>(g_stderr))
      .Show(shown, TextCodec::Shorten(caption, kMaxBoxCaption), icon);
}

void StderrPresenter::Show(const Text& text, const Text& caption, MsgIcon) {
  std::string body = TextCodec::Utf8(TextCodec::WithoutControls(text, true));
  // Indents continuation lines. The next search starts 3 further on, past the newline and the two
  // spaces just inserted.
  for (size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', at + 3)) {
    body.insert(at + 1, "  ");
  }
  const std::string line =
      TextCodec::Utf8(TextCodec::WithoutControls(caption, false)) + ": " + body + "\n";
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
