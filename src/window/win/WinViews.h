#pragma once
// The views the session draws through, as plain state of the Win32 window:
// every change marks the window for its next composition. Used on the main
// thread only (the session reaches them through Synchronize / Queue).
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

class WinBar final : public ProgressBarView {
 public:
  WinBar(std::function<void()> changed, bool visible)
      : changed_(std::move(changed)), visible_(visible) {}
  void SetPosition(int64_t position) override {
    if (position == position_) return;
    position_ = position;
    changed_();
  }
  int64_t Position() const override { return position_; }
  void SetMax(int64_t max) override {
    if (max == max_) return;
    max_ = max;
    changed_();
  }
  int64_t Max() const override { return max_; }
  bool Visible() const { return visible_; }

 private:
  std::function<void()> changed_;
  int64_t position_ = 0;
  int64_t max_ = 100;
  bool visible_;
};

class WinButton final : public ButtonView {
 public:
  explicit WinButton(std::function<void()> changed) : changed_(std::move(changed)) {}
  void SetEnabled(bool enabled) override {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    changed_();
  }
  bool Enabled() const override { return enabled_; }

 private:
  std::function<void()> changed_;
  bool enabled_ = false;
};
