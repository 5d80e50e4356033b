#pragma once
// Message boxes of the window build: a modal QMessageBox without an owner
// window, always shown by the main thread; a call from another thread waits
// until the user has closed the box.
#include "platform/MessageBox.h"

class QtMessagePresenter final : public MessagePresenter {
 public:
  void Show(const Text& text, const Text& caption, MsgIcon icon) override;
};
