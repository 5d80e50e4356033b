#pragma once
// System message boxes without an owner window. The program installs one
// presenter: a modal box on the main thread (GUI), a "caption: text" line on
// stderr (headless), or a recorder (tests).
#include <mutex>
#include <vector>

#include "platform/Text.h"

enum class MsgIcon { None, Error, Warning, Information };

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // May be called from any thread; a GUI presenter hands the box to the main
  // thread and waits until the user closed it.
  virtual void Show(const Text& text, const Text& caption, MsgIcon icon) = 0;
};

// The longest text and caption a box shows; longer ones keep their start and
// their end (TextCodec::Shorten).
inline constexpr size_t kMaxBoxText = 4000;
inline constexpr size_t kMaxBoxCaption = 200;

// Installs the presenter; nullptr restores the stderr presenter.
void SetMessagePresenter(MessagePresenter* presenter);
// Shows a box through the installed presenter, text and caption cut to the
// bounds above.
void ShowMessage(const Text& text, const Text& caption, MsgIcon icon);
// A note added (after a line feed) to the text of the next box shown, from
// any thread; an empty note withdraws a pending one.
void NoteForNextMessage(const Text& note);

// Prints "caption: text" on stderr and returns at once. Control characters
// are replaced; the lines of a text of several lines after the first are
// indented, so no text can pass for a line of its own.
class StderrPresenter final : public MessagePresenter {
 public:
  void Show(const Text& text, const Text& caption, MsgIcon icon) override;
};

// Keeps every box for tests to inspect.
class RecordingPresenter final : public MessagePresenter {
 public:
  struct Box {
    Text text;
    Text caption;
    MsgIcon icon;
  };
  void Show(const Text& text, const Text& caption, MsgIcon icon) override;
  std::vector<Box> Boxes() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Box> boxes_;
};

// Installs a presenter for the lifetime of this object (tests).
class ScopedPresenter {
 public:
  explicit ScopedPresenter(MessagePresenter* presenter) { SetMessagePresenter(presenter); }
  ~ScopedPresenter() { SetMessagePresenter(nullptr); }
  ScopedPresenter(const ScopedPresenter&) = delete;
  ScopedPresenter& operator=(const ScopedPresenter&) = delete;
};
