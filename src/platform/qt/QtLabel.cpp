#include "platform/qt/QtLabel.h"

TLabel::TLabel(QWidget* parent, const QString& name) : QLabel(parent) {
  setObjectName(name);
  setTextFormat(Qt::PlainText);
  setAttribute(Qt::WA_TranslucentBackground);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  frame_.setSingleShot(true);
  frame_.setInterval(kFrameMs);
  QObject::connect(&frame_, &QTimer::timeout, this, [this] {
    if (!dirty_) return;
    Flush();
    frame_.start();
  });
}

void TLabel::SetCaption(const Text& caption) {
  caption_ = caption;
  // The first change shows at once; later ones within the same frame are
  // gathered into one repaint when the frame ends.
  if (frame_.isActive()) {
    dirty_ = true;
    return;
  }
  Flush();
  frame_.start();
}

void TLabel::Flush() {
  dirty_ = false;
  const QString text = QString::fromStdU16String(caption_);
  if (text != this->text()) setText(text);
}

void TLabel::SetRightToLeft(bool rtl) {
  setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
}
