#pragma once
// What the session sees of the window: small views that the Qt widgets, the
// terminal display and the tests' recording fakes implement. Every call on a
// view is made on the main thread (inside Synchronize / Queue), except the
// status label's tag, which is one atomic 32-bit value.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Text.h"

class LabelView {
 public:
  virtual ~LabelView() = default;
  virtual void SetCaption(const Text& caption) = 0;
  virtual Text Caption() const = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool Visible() const = 0;

  // The status code lives in the status label's tag; the session stores it
  // from its own thread, the window reads it when the language changes.
  void SetTag(int32_t tag) { tag_.store(tag, std::memory_order_relaxed); }
  int32_t Tag() const { return tag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> tag_{0};
};

class ProgressBarView {
 public:
  virtual ~ProgressBarView() = default;
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t Position() const = 0;
  virtual void SetMax(int64_t max) = 0;
  virtual int64_t Max() const = 0;
};

class ButtonView {
 public:
  virtual ~ButtonView() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

enum class TaskbarState { NoProgress, Normal };

// The progress shown on the window's taskbar button.
class TaskbarView {
 public:
  virtual ~TaskbarView() = default;
  virtual void SetProgressValue(int64_t position, int64_t max) = 0;
  virtual void SetProgressState(TaskbarState state) = 0;
};

// The window's taskbar slot: it may stay empty (no taskbar service); the
// session looks into it each time it would use it.
using TaskbarSlot = std::atomic<TaskbarView*>;

// Texts of the current interface language, indexed by string number. The
// window replaces them when the user switches languages while a session may be
// reading them, so every access takes the lock.
class LanguageStrings {
 public:
  LanguageStrings() = default;
  explicit LanguageStrings(std::vector<Text> texts) : texts_(std::move(texts)) {}
  void Assign(std::vector<Text> texts) {
    std::lock_guard lock(mutex_);
    texts_ = std::move(texts);
  }
  // An index the list does not have reads as the empty text.
  Text Get(int index) const {
    std::lock_guard lock(mutex_);
    return index >= 0 && static_cast<size_t>(index) < texts_.size() ? texts_[index] : Text();
  }
  std::vector<Text> All() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Text> texts_;
};
