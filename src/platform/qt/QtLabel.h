#pragma once
// A text label of the window that the session drives through LabelView. The
// caption reads back at once; the widget repaints at most once per frame
// interval, so a transfer that publishes after every chunk is not slowed by
// painting.
#include <QLabel>
#include <QTimer>

#include "platform/Views.h"

class TLabel : public QLabel, public LabelView {
 public:
  explicit TLabel(QWidget* parent, const QString& name = {});

  void SetCaption(const Text& caption) override;
  Text Caption() const override { return caption_; }
  void SetVisible(bool visible) override { setVisible(visible); }
  bool Visible() const override { return !isHidden(); }

  // Lays the text out right to left (second language) or left to right.
  void SetRightToLeft(bool rtl);
  // Shows the latest caption now instead of at the next frame.
  void Flush();

  static constexpr int kFrameMs = 33;

 private:
  Text caption_;
  bool dirty_ = false;
  QTimer frame_;
};
