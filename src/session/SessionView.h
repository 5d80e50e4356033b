#pragma once
// What a stage of the session shows and asks, reached through the session
// that runs it: the status line and meters go out through its reporter (never
// waiting for the window), boxes only while the player has not closed it.
#include <cstdint>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Views.h"
#include "session/SessionOutcome.h"
#include "session/Status.h"

class SessionView {
 public:
  virtual ~SessionView() = default;
  // Stores the code in the status label's tag and sets the status text to
  // language string |code| (rendered with path for a negative code).
  virtual void SetStatus(int32_t code, const Text& path = Text(),
                         const std::vector<int64_t>& numbers = {}) = 0;
  // The record the next PublishStatus hands to the window.
  virtual StatusRecord& Status() = 0;
  virtual void PublishStatus() = 0;
  virtual void SetMeterLabelsVisible(bool visible) = 0;
  virtual void SetTaskbarState(TaskbarState state) = 0;
  // A box, unless the player has closed the window.
  virtual void Show(const Text& text, const Text& caption, MsgIcon icon) = 0;
  // The failure line: status 3 in the label's tag, a box saying why (when
  // text is given), then the status text.
  virtual SessionOutcome Failed(const Text& text = Text(), const Text& caption = Text()) = 0;
  // Only the tag of the failure line (the text follows with Failed).
  virtual void MarkFailed() = 0;
  // The player closed the window: every transfer stops at its next piece.
  virtual bool Stopping() const = 0;
  // Text |index| of the current language, or its built-in text.
  virtual Text LanguageText(int index) const = 0;
};
