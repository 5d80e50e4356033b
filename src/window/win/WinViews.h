#pragma once
// The labels the session writes into, as plain state of the Win32 window:
// every change marks the window for its next composition. Used on the main
// thread only (the session reaches them through Synchronize / Queue). The
// buttons and bars are the skin's own (Skin::ImageButton, Skin::ProgressBar).
#include <functional>

#include "platform/Views.h"

class WinLabel final : public LabelView {
 public:
  explicit WinLabel(std::function<void()> changed) : changed_(std::move(changed)) {}
  void SetCaption(const Text& caption) override {
    if (caption == caption_) return;
    caption_ = caption;
    changed_();
  }
  Text Caption() const override { return caption_; }
  void SetVisible(bool visible) override {
    if (visible == visible_) return;
    visible_ = visible;
    changed_();
  }
  bool Visible() const override { return visible_; }

 private:
  std::function<void()> changed_;
  Text caption_;
  bool visible_ = true;
};
