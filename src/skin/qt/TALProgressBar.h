#pragma once
// The skinned progress bar's Qt view over a Skin::ProgressBar, which keeps
// the values and composes the picture. Alone it shows the bar's buffer; bound
// to a Skin::SkinWindow (Bind) it paints nothing and the window's composition
// draws it.
#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Views.h"
#include "skin/ProgressBar.h"
#include "skin/SkinWindow.h"

class TALProgressBar : public QWidget, public ProgressBarView {
  Q_OBJECT

 public:
  explicit TALProgressBar(QWidget* parent = nullptr);
  ~TALProgressBar() override;

  // Drives the window's bar `id` from now on.
  void Bind(Skin::SkinWindow& window, Skin::ControlId id);
  Skin::ProgressBar& Core() { return *FCore; }
  const Skin::ProgressBar& Core() const { return *FCore; }

  TProgressDirection Direction() const { return FCore->Direction(); }
  void SetProgressDirection(TProgressDirection direction);
  // The background's and the bar's alpha are dropped (colour values kept as
  // stored); the background also sets the control's size.
  QImage Background() const;
  void SetBackground(const QImage& image);
  QImage Bar() const;
  void SetBar(const QImage& image);
  QImage Decoration() const;
  void SetDecoration(const QImage& image);
  QImage Peak() const;
  void SetPeak(const QImage& image);
  int32_t DecorationOffsetX() const { return FCore->DecorationOffsetX(); }
  void SetDecorX(int32_t x);
  int32_t DecorationOffsetY() const { return FCore->DecorationOffsetY(); }
  void SetDecorY(int32_t y);
  int32_t PeakOffsetX() const { return FCore->PeakOffsetX(); }
  void SetPeakX(int32_t x);
  int32_t PeakOffsetY() const { return FCore->PeakOffsetY(); }
  void SetPeakY(int32_t y);
  int64_t Min() const { return FCore->Min(); }
  void SetMin(int64_t min);

  // ProgressBarView. No setter clamps or cross-checks Min, Max and Position.
  void SetPosition(int64_t position) override;
  int64_t Position() const override { return FCore->Position(); }
  void SetMax(int64_t max) override;
  int64_t Max() const override { return FCore->Max(); }

  // Composes the picture into the buffer now and has the widget show it.
  void Paint();
  // The composed picture (24 bits per pixel), as the last Paint left it.
  QImage Buffer() const;

  int32_t Fill() const { return FCore->Fill(); }
  std::optional<QRect> BarRect() const;
  std::optional<QRect> PeakRect() const;

  QSize sizeHint() const override { return size(); }
  void setVisible(bool visible) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SyncIn();
  void SyncOut();
  void Hook();

  std::unique_ptr<Skin::ProgressBar> FOwn;
  Skin::ProgressBar* FCore;
  Skin::SkinWindow* FWindow = nullptr;
  std::function<void()> FPrevious;
};
