#pragma once
// The launcher window: two top-level windows of one class, made and owned by
// a WindowPair. The background window, created first, is the background layer
// (the skin's background picture with its alpha); the front layer, owned by
// it, holds every control and is cut to a region that covers only them.
// Dragging either moves both. The skin (Skin::SkinWindow) lays out, composes
// and shapes both layers; the widgets here take Qt's input and show texts.
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QTextBrowser>
#include <QWidget>
#include <memory>

#include "platform/Views.h"
#include "platform/qt/DBusTaskbar.h"
#include "platform/qt/QtLabel.h"
#include "session/DownloaderThread.h"
#include "skin/SkinWindow.h"
#include "skin/TPngPack.h"
#include "skin/qt/TALProgressBar.h"
#include "skin/qt/TImgBtn.h"
#include "window/WindowPair.h"

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // `owner`: the background window, for the front layer; nullptr for the
  // background itself. WindowPair::Create builds the pair.
  TMainForm(WindowPair& pair, TMainForm* owner);
  ~TMainForm() override;

  bool IsBackground() const { return this == FPair.Background(); }

  // Controls, in stacking order; the background window deletes all of them.
  QPointer<QWidget> background;
  QPointer<TALProgressBar> file_progress;
  QPointer<TImgBtn> CloseBtn;
  QPointer<TALProgressBar> total_progress;
  QPointer<TImgBtn> MinBtn;
  QPointer<TImgBtn> WebsiteBtn;
  QPointer<TImgBtn> ForumBtn;
  QPointer<TImgBtn> FbBtn;
  QPointer<TImgBtn> CpBtn;
  QPointer<TLabel> downloadStatus;
  QPointer<TImgBtn> StartBtn;
  QPointer<TImgBtn> FullCheckBtn;
  QPointer<TLabel> lblStatus;
  QPointer<TImgBtn> engBtn;
  QPointer<TImgBtn> secondlangBtn;
  QPointer<TLabel> speedStatus;
  QPointer<TImgBtn> DiscordBtn;
  QPointer<QWidget> Panel1;

  // Commands.
  void CloseBtnClick();
  void MinBtnClick();
  void WebsiteBtnClick();
  void FbBtnClick();
  void DiscordBtnClick();
  void ForumBtnClick();
  void CpBtnClick();
  void LbBtnClick();
  void FullCheckBtnClick();
  void StartBtnClick();
  void engBtnClick();
  void secondlangBtnClick();

  // Languages.
  void ApplyLanguage(const Text& argument);
  int LangBase() const { return FLangBase; }
  const LanguageStrings& LangStrings() const { return FLangStrings; }

  // The front layer is drawn inside the background window (Wayland alone).
  bool Composed() const { return !IsBackground() && !isWindow(); }

  // Hit test at a screen position: true when the position drags the pair.
  bool HitTest(QPoint globalPos);

  // The window's skin: layout, pictures, shape and composition.
  const Skin::SkinWindow& SkinModel() const { return *FSkin; }

  // What tests and the window itself look at.
  const QImage& DragMask() const { return FDragMask; }
  const QRegion& WindowRegion() const { return FRegion; }
  TDownloaderThread* Downloader() const { return FDownloader.get(); }
  QTextBrowser* NewsBrowser() const { return FNewsBrowser; }
  bool NewsReady() const { return FNewsReady; }
  TaskbarView* Taskbar() const { return FTaskbar.load(); }
  // Whether the picture's alpha reaches the desktop (a compositor runs).
  bool PerPixelAlpha() const { return FPerPixelAlpha; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class WindowPair;  // runs FormCreate once the pair knows the window

  void BuildControls();
  void FormCreate();
  void BackgroundCreate();
  void ForegroundCreate();
  void LoadFonts();
  void BuildRegion();
  void BuildDragMask();
  // The composition of this layer at the device's scale, redone after a change.
  const QImage& ComposedPicture();
  void SetUpNewsPanel();
  void NewsDocumentComplete();
  void NewsBeforeNavigate(const QUrl& url);
  void StartSession(bool backup, bool forceFullCheck);
  void LanguageButtonClick(TImgBtn* button);
  void OpenLink(const char* address);

  WindowPair& FPair;
  // Declared first: the controls' views refer to it until they are deleted.
  std::unique_ptr<Skin::SkinWindow> FSkin;
  std::unique_ptr<DBusTaskbar> FTaskbarObject;
  TaskbarSlot FTaskbar{nullptr};
  LanguageStrings FLangStrings;
  int FLangBase = 0;
  TPngPack FPack;
  QImage FDragMask;
  std::unique_ptr<TDownloaderThread> FDownloader;
  QPointer<QTextBrowser> FNewsBrowser;
  bool FNewsReady = false;

  Skin::Pixels FComposed;  // this layer's picture, premultiplied
  QImage FComposedView;    // FComposed as Qt shows it
  uint64_t FComposedVersion = 0;
  qreal FComposedScale = 0;
  QRegion FRegion;
  bool FPerPixelAlpha = false;
  bool FDragPending = false;  // pressed on a drag area, not moved far yet
  bool FDragging = false;     // the window follows the mouse itself
  QPoint FDragStart;
  QPoint FWindowStart;
};

// Whether the window system blends per-pixel alpha with the desktop.
bool CompositingAvailable();
