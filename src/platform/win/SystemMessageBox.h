#pragma once
// Message boxes of the Windows launcher before it has a window: MessageBoxW
// without an owner, task-modal, on the calling thread. When no box can be
// shown (no desktop, as in a service), the text goes to stderr instead, so it
// is never lost.
#include "platform/MessageBox.h"

class SystemMessagePresenter final : public MessagePresenter {
 public:
  void Show(const Text& text, const Text& caption, MsgIcon icon) override;
};
