#pragma once
// The views of a headless session: the status text, the "MB of MB (%)" text,
// the speed and a bar, redrawn in place on a terminal and written one line per
// change otherwise.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "headless/TimeLeft.h"
#include "platform/MessageBox.h"
#include "platform/Views.h"

class TerminalLabel final : public LabelView {
 public:
  void SetCaption(const Text& caption) override { caption_ = caption; }
  Text Caption() const override { return caption_; }
  // Compares without the copy Caption() makes.
  bool CaptionIs(const Text& text) const { return caption_ == text; }
  void SetVisible(bool visible) override { visible_ = visible; }
  bool Visible() const override { return visible_; }

 private:
  Text caption_;
  bool visible_ = true;
};

class TerminalBar final : public ProgressBarView {
 public:
  void SetPosition(int64_t position) override { position_ = position; }
  int64_t Position() const override { return position_; }
  void SetMax(int64_t max) override { max_ = max; }
  int64_t Max() const override { return max_; }

 private:
  int64_t position_ = 0;
  int64_t max_ = 0;
};

class TerminalButton final : public ButtonView {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }

 private:
  bool enabled_ = false;
};

// Draws the views; called on the main thread between pumps. Boxes go through
// Presenter() so they never land in the middle of a redrawn line.
class TerminalDisplay {
 public:
  // out: where the progress goes; interactive: redraw in place.
  TerminalDisplay(std::FILE* out, bool interactive);

  TerminalLabel status;
  TerminalLabel download;
  TerminalLabel speed;
  TerminalBar fileBar;
  TerminalBar totalBar;
  TerminalButton startButton;
  TerminalButton fullCheckButton;
  // The texts of the time left behind the byte count while files download.
  const LanguageStrings* strings = nullptr;

  // Draws what changed; on a terminal at most ten times a second unless final.
  void Refresh(bool final = false);
  MessagePresenter& Presenter() { return presenter_; }

  // The one-line form of the views (no escape codes, control characters
  // replaced), width columns at most.
  static std::string Line(const Text& status, const Text& download, const Text& speed,
                          int64_t position, int64_t max, size_t width);

 private:
  class LinePresenter final : public MessagePresenter {
   public:
    explicit LinePresenter(TerminalDisplay& display) : display_(display) {}
    void Show(const Text& text, const Text& caption, MsgIcon icon) override;

   private:
    TerminalDisplay& display_;
  };
  size_t Width() const;
  void ClearLine();

  std::FILE* out_;
  bool interactive_;
  LinePresenter presenter_{*this};
  std::mutex outputMutex_;
  std::string drawn_;
  Text lastStatus_;
  Text lastDownload_;
  TimeLeft timeLeft_;
  std::chrono::steady_clock::time_point lastDraw_{};
};
