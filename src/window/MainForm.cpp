#include "window/MainForm.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <cstring>
#include <exception>

#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "session/SessionSettings.h"
#include "session/Settings.h"
#include "skin/qt/QtSkin.h"
#include "skin/qt/SkinAccessible.h"
#include "window/DesktopWindow.h"
#include "window/Misc.h"

namespace {

using Skin::ControlId;

// The form description's Tag of each control; labels keep theirs in LabelView.
void SetTag(QWidget* w, int tag) { w->setProperty("Tag", tag); }

TImgBtn* MakeButton(QWidget* parent, Skin::SkinWindow& skin, ControlId id) {
  const Skin::ControlLayout& entry = Skin::LayoutOf(id);
  auto* b = new TImgBtn(parent);
  b->setObjectName(QString::fromLatin1(entry.name));
  b->Bind(skin, id);
  SetTag(b, entry.tag);
  if (!entry.enabled) b->SetEnabled(false);
  b->setVisible(entry.visible);
  return b;
}

TALProgressBar* MakeBar(QWidget* parent, Skin::SkinWindow& skin, ControlId id) {
  const Skin::ControlLayout& entry = Skin::LayoutOf(id);
  auto* bar = new TALProgressBar(parent);
  bar->setObjectName(QString::fromLatin1(entry.name));
  bar->Bind(skin, id);
  SetTag(bar, entry.tag);
  bar->setVisible(entry.visible);
  return bar;
}

TLabel* MakeLabel(QWidget* parent, ControlId id) {
  const Skin::ControlLayout& entry = Skin::LayoutOf(id);
  auto* l = new TLabel(parent, QString::fromLatin1(entry.name));
  l->setGeometry(entry.bounds.left, entry.bounds.top, entry.bounds.width, entry.bounds.height);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, QColor::fromRgb(entry.textColour));
  l->setPalette(p);
  QFont f = l->font();
  f.setPixelSize(13);
  f.setBold(true);
  l->setFont(f);
  SetTag(l, entry.tag);
  l->SetTag(entry.tag);
  l->SetCaption(entry.caption);
  return l;
}

// Qt's pictures of the skin's masks.
QImage MaskImage(const Skin::Mask& mask) {
  QImage out(mask.width, mask.height, QImage::Format_Grayscale8);
  for (int y = 0; y < mask.height; ++y)
    std::memcpy(out.scanLine(y), &mask.bits[static_cast<size_t>(y) * mask.width],
                static_cast<size_t>(mask.width));
  return out;
}

// The pixels of an 8-bit mask that are not black, as a region.
QRegion RegionOf(const QImage& mask) {
  QImage mono(mask.size(), QImage::Format_Mono);
  mono.setColorCount(2);
  mono.setColor(0, qRgb(255, 255, 255));
  mono.setColor(1, qRgb(0, 0, 0));  // colour 1 is inside the region
  mono.fill(0);
  for (int y = 0; y < mask.height(); ++y) {
    const uchar* row = mask.constScanLine(y);
    for (int x = 0; x < mask.width(); ++x) {
      if (row[x] != 0) mono.setPixel(x, y, 1);
    }
  }
  return QRegion(QBitmap::fromImage(mono));
}

void ReportError(const std::exception& e) {
  ShowMessage(TextCodec::FromUtf8Lossy(e.what()), u"Error", MsgIcon::Error);
}

}  // namespace

namespace {
// The front layer is a window of its own, owned by the background one, except
// where windows cannot be placed: there it is drawn inside the background.
Qt::WindowFlags FormFlags(const TMainForm* owner) {
  if (owner == nullptr) return Qt::Window | Qt::FramelessWindowHint;
  if (DesktopWindow::ComposedPair()) return Qt::Widget;
  // A tool window of its owner: transient for it (WM_TRANSIENT_FOR), so the
  // window manager keeps it above the background and minimises them together.
  return Qt::Tool | Qt::FramelessWindowHint;
}
}  // namespace

TMainForm::TMainForm(WindowPair& pair, TMainForm* owner)
    : QWidget(owner, FormFlags(owner)),
      FPair(pair),
      FSkin(std::make_unique<Skin::SkinWindow>()),
      FPack(std::nullopt) {
  setWindowTitle(QStringLiteral("Quarnel"));
  resize(Skin::kFormWidth, Skin::kFormHeight);
  BuildControls();
}

TMainForm::~TMainForm() {
  delete FNewsBrowser.data();
  // A session still running is cancelled; it waits for nothing on this
  // thread once cancelled, so it ends at its next piece of data.
  if (FDownloader) FDownloader->Cancel();
  FDownloader.reset();
  FTaskbar = nullptr;
  // The controls' views go before the skin they show (the front layer, a
  // child of the background window, is the pair's to free).
  const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (qobject_cast<TMainForm*>(*it) == nullptr) delete *it;
  }
}

void TMainForm::BuildControls() {
  Skin::SkinWindow& skin = *FSkin;
  // The background picture is the skin's: this control only holds its place.
  background = new QWidget(this);
  background->setObjectName(QStringLiteral("background"));
  const Skin::Rect whole = Skin::LayoutOf(ControlId::background).bounds;
  background->setGeometry(whole.left, whole.top, whole.width, whole.height);
  SetTag(background, 0);
  file_progress = MakeBar(this, skin, ControlId::file_progress);
  CloseBtn = MakeButton(this, skin, ControlId::CloseBtn);
  total_progress = MakeBar(this, skin, ControlId::total_progress);
  MinBtn = MakeButton(this, skin, ControlId::MinBtn);
  WebsiteBtn = MakeButton(this, skin, ControlId::WebsiteBtn);
  ForumBtn = MakeButton(this, skin, ControlId::ForumBtn);
  FbBtn = MakeButton(this, skin, ControlId::FbBtn);
  CpBtn = MakeButton(this, skin, ControlId::CpBtn);
  downloadStatus = MakeLabel(this, ControlId::downloadStatus);
  StartBtn = MakeButton(this, skin, ControlId::StartBtn);
  FullCheckBtn = MakeButton(this, skin, ControlId::FullCheckBtn);
  lblStatus = MakeLabel(this, ControlId::lblStatus);
  engBtn = MakeButton(this, skin, ControlId::engBtn);
  secondlangBtn = MakeButton(this, skin, ControlId::secondlangBtn);
  speedStatus = MakeLabel(this, ControlId::speedStatus);
  DiscordBtn = MakeButton(this, skin, ControlId::DiscordBtn);
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  const Skin::Rect panel = Skin::LayoutOf(ControlId::Panel1).bounds;
  Panel1->setGeometry(panel.left, panel.top, panel.width, panel.height);
  SetTag(Panel1, 0);
  Panel1->hide();
  // A change of anything the skin draws repaints this layer.
  skin.changed = [this] { update(); };

  connect(CloseBtn, &TImgBtn::clicked, this, &TMainForm::CloseBtnClick);
  connect(MinBtn, &TImgBtn::clicked, this, &TMainForm::MinBtnClick);
  connect(WebsiteBtn, &TImgBtn::clicked, this, &TMainForm::WebsiteBtnClick);
  connect(ForumBtn, &TImgBtn::clicked, this, &TMainForm::ForumBtnClick);
  connect(FbBtn, &TImgBtn::clicked, this, &TMainForm::FbBtnClick);
  connect(CpBtn, &TImgBtn::clicked, this, &TMainForm::CpBtnClick);
  connect(StartBtn, &TImgBtn::clicked, this, &TMainForm::StartBtnClick);
  connect(FullCheckBtn, &TImgBtn::clicked, this, &TMainForm::FullCheckBtnClick);
  connect(engBtn, &TImgBtn::clicked, this, &TMainForm::engBtnClick);
  connect(secondlangBtn, &TImgBtn::clicked, this, &TMainForm::secondlangBtnClick);
  connect(DiscordBtn, &TImgBtn::clicked, this, &TMainForm::DiscordBtnClick);
}

void TMainForm::FormCreate() {
  try {
    if (IsBackground()) {
      BackgroundCreate();
    } else {
      ForegroundCreate();
    }
  } catch (const std::exception& e) {
    // The rest of this window's creation is skipped; the program goes on.
    ReportError(e);
  }
  // Both open centred on the screen, each by its own size; a composed front
  // layer lies on the background's corner.
  if (!isWindow()) {
    move(0, 0);
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  if (!IsBackground()) DesktopWindow::OwnLayer(this, FPair.Background());
  show();
  // Keyboard input starts on the front layer: Tab goes to its first control.
  if (!IsBackground()) setFocus(Qt::OtherFocusReason);
}

void TMainForm::BackgroundCreate() {
  // Without settings the launcher cannot work.
  std::optional<LauncherSettings> loaded = LoadSettings();
  if (!loaded) std::_Exit(1);
  FPair.Shared().launcher = std::move(*loaded);
  const Settings& settings = FPair.Shared().launcher.settings;
  // The desktop knows the running window by one id: the menu entry's file
  // name, the window's class (set before any window reaches the screen) and
  // the name the taskbar progress uses.
  const std::string id = Misc::LauncherDesktopId(settings.shortcutName);
  QGuiApplication::setDesktopFileName(QString::fromStdString(id));
  QCoreApplication::setApplicationName(QString::fromStdString(id));
  if (const ResourceEntry* png = OwnResources()->Find(ResType::Icon, 1)) {
    QPixmap icon;
    if (icon.loadFromData(reinterpret_cast<const uchar*>(png->data.data()),
                          static_cast<uint>(png->data.size()), "PNG")) {
      QApplication::setWindowIcon(QIcon(icon));
    }
  }
  const Text exe = TextCodec::FromUtf8Lossy(OwnExecutablePath().string());
  const Text folder = TextCodec::FromUtf8Lossy(LauncherFolder().string() + "/");
  Misc::RegisterApplication(id, settings.shortcutName, exe, folder, u"Play Quarnel");
  // The desktop shortcut, placed at every start unless the settings say not to.
  if (!settings.skipShortcut)
    Misc::CreateDesktopIcon(exe, settings.shortcutName, folder, u"Play Quarnel", id);
  // The window takes the background picture's size and shows it with its
  // alpha, premultiplied.
  QtSkin::InstallDecoder();
  FPack.Load(PackResourceName{int32_t{1}});
  FSkin->LoadBackground(FPack);
  const Skin::Image& picture = FSkin->Background().Straight();
  setFixedSize(picture.width, picture.height);
  FPerPixelAlpha = CompositingAvailable();
  if (FPerPixelAlpha) {
    setAttribute(Qt::WA_TranslucentBackground);
  } else {
    // No compositor: pixels less than half opaque (the soft shadow) are cut
    // away, and the rest blend with black instead of the desktop, so no
    // shadow ever shows lighter than what lies behind the window.
    QImage shape(picture.width, picture.height, QImage::Format_Grayscale8);
    for (int y = 0; y < picture.height; ++y) {
      uchar* out = shape.scanLine(y);
      for (int x = 0; x < picture.width; ++x) out[x] = (picture.At(x, y) >> 24) >= 128 ? 255 : 0;
    }
    setMask(RegionOf(shape));
  }
  // The background window keeps no controls.
  const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (auto it = children.rbegin(); it != children.rend(); ++it) delete *it;
}

void TMainForm::ForegroundCreate() {
  // The image pack, the fonts of every language and the first language's
  // pictures and texts.
  QtSkin::InstallDecoder();
  FPack.Load(PackResourceName{int32_t{1}});
  LoadFonts();
  // Skin pictures of the controls that do not change with the language; the
  // flags show when the string table has a second language.
  FSkin->LoadSkin(FPack, !LoadStr(100).empty());
  for (TImgBtn* button : {engBtn.data(), secondlangBtn.data()}) {
    button->SetEnabled(button->Core().Enabled());
    button->setVisible(button->Core().Visible());
  }
  ApplyLanguage({});
  // The window's shape: the visible controls without their clear pixels.
  BuildRegion();
  // The window's own colour never shows: it is outside the region or
  // under the background picture.
  FPerPixelAlpha = CompositingAvailable();
  if (FPerPixelAlpha) setAttribute(Qt::WA_TranslucentBackground);
  // Taskbar progress, shown from "no progress" on when the desktop offers it.
  // The signal names the menu entry the background window wrote.
  FTaskbarObject = DBusTaskbar::Create(QGuiApplication::desktopFileName());
  FTaskbar = FTaskbarObject.get();
  if (FTaskbarObject) FTaskbarObject->SetProgressState(TaskbarState::NoProgress);
  // Both commands stay disabled until the first session ends.
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  // Keyboard order: the main commands first, the window's own buttons last.
  setFocusPolicy(Qt::ClickFocus);
  QWidget* previous = nullptr;
  for (const ControlId id : Skin::FocusOrder()) {
    QWidget* next = findChild<QWidget*>(QString::fromLatin1(Skin::LayoutOf(id).name),
                                        Qt::FindDirectChildrenOnly);
    if (previous != nullptr && next != nullptr) setTabOrder(previous, next);
    if (next != nullptr) previous = next;
  }
  // The drag mask, the hidden news panel, then the first update session.
  BuildDragMask();
  SetUpNewsPanel();
  StartSession(FPair.Shared().launcher.settings.backup, FPair.Shared().firstSessionFullCheck);
}

void TMainForm::BuildRegion() {
  FSkin->BuildRegion();
  FRegion = RegionOf(MaskImage(FSkin->Region()));
  setMask(FRegion);
}

void TMainForm::BuildDragMask() {
  FSkin->BuildDragMask();
  FDragMask = MaskImage(FSkin->DragMask());
}

void TMainForm::StartSession(bool backup, bool forceFullCheck) {
  WindowShared& shared = FPair.Shared();
  const SessionViews views{lblStatus,      downloadStatus, speedStatus,  file_progress,
                           total_progress, StartBtn,       FullCheckBtn, &FLangStrings};
  Result<DownloadSettings> s = MakeDownloadSettings(shared.launcher.settings, backup,
                                                    forceFullCheck, shared.maxSpeed, views);
  if (!s) {
    // The launcher cannot work with its own settings.
    ShowMessage(TextCodec::FromUtf8Lossy(s.message()), u"Error", MsgIcon::Error);
    std::_Exit(1);
  }
  auto next = std::make_unique<TDownloaderThread>(true, shared.launcher.storedTimestamp, FTaskbar,
                                                  std::move(*s), shared.environment);
  // The buttons are only enabled after a session has ended, so this wait is short.
  FDownloader.reset();
  FDownloader = std::move(next);
  FDownloader->Start();
}

const QImage& TMainForm::ComposedPicture() {
  // Drawn 1:1 on the screen's pixels: a scaled screen gets the double-size
  // pictures or smooth resamples, never doubled pixels.
  const qreal scale = devicePixelRatioF();
  if (FComposedView.isNull() || FComposedVersion != FSkin->Version() || FComposedScale != scale) {
    // The front layer is drawn again where it changed only (the bars, while a
    // download runs), into the same pixels.
    if (IsBackground()) {
      FComposed = FSkin->ComposeBackground(scale);
    } else {
      FSkin->ComposeFrontInto(FComposed, scale);
    }
    FComposedView = QtSkin::View(FComposed);
    FComposedView.setDevicePixelRatio(scale);
    FComposedVersion = FSkin->Version();
    FComposedScale = scale;
  }
  return FComposedView;
}

void TMainForm::paintEvent(QPaintEvent*) {
  // The front layer before its skin is loaded, or a background whose creation
  // failed, shows nothing of it.
  if (FSkin->Background().Empty()) return;
  QPainter painter(this);
  if (IsBackground()) {
    if (FPerPixelAlpha) {
      painter.setCompositionMode(QPainter::CompositionMode_Source);
    } else {
      painter.fillRect(rect(), Qt::black);
    }
  }
  const QImage& composed = ComposedPicture();
  if (!composed.isNull()) painter.drawImage(QPoint(0, 0), composed);
}

bool TMainForm::HitTest(QPoint globalPos) {
  if (IsBackground()) {
    FPair.Shared().fgCaptionHit = false;
    return true;
  }
  const QPoint p = mapFromGlobal(globalPos);
  const bool drag = FDragMask.rect().contains(p) && FDragMask.constScanLine(p.y())[p.x()] != 0;
  FPair.Shared().fgCaptionHit = drag;
  return drag;
}

void TMainForm::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled() || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const QPoint global = event->globalPosition().toPoint();
  if (!HitTest(global)) {
    event->ignore();
    return;
  }
  // A press on the bare artwork must never leave the background over the controls.
  TMainForm* front = FPair.Front();
  if (IsBackground() && front != nullptr && front->isWindow()) front->raise();
  // The drag starts once the mouse moves with the button held: a window
  // manager's move started by a plain click would wait for a release that has
  // already happened, holding the pointer and the keyboard.
  FDragPending = true;
  FDragging = false;
  FDragStart = global;
  FWindowStart = window()->pos();
}

void TMainForm::mouseMoveEvent(QMouseEvent* event) {
  const QPoint global = event->globalPosition().toPoint();
  if (FDragPending && (event->buttons() & Qt::LeftButton) != 0 &&
      (global - FDragStart).manhattanLength() >= QApplication::startDragDistance()) {
    FDragPending = false;
    // The window manager (or the Wayland compositor) moves the window when it
    // can; otherwise the window follows the mouse.
    QWindow* handle = window()->windowHandle();
    if (handle != nullptr && handle->startSystemMove()) return;
    FDragging = true;
  }
  if (!FDragging) {
    event->ignore();
    return;
  }
  window()->move(FWindowStart + (global - FDragStart));
}

void TMainForm::mouseReleaseEvent(QMouseEvent* event) {
  FDragPending = false;
  if (!FDragging) {
    event->ignore();
    return;
  }
  FDragging = false;
}

void TMainForm::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!isEnabled() || !isWindow()) return;
  // The foreground's own placing (shown, centred) does not carry the background.
  if (!IsBackground() && !FPair.Shared().fgCaptionHit) return;
  TMainForm* front = FPair.Front();
  TMainForm* partner = (IsBackground() && front != nullptr) ? front : FPair.Background();
  if (partner == nullptr || partner == this || !partner->isWindow()) return;
  if (partner->pos() != pos()) partner->move(pos());
  // The front layer stays on top, whichever of the two was dragged.
  if (front != nullptr) front->raise();
}

void TMainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  TMainForm* front = FPair.Front();
  TMainForm* back = FPair.Background();
  const bool ownWindow = front != nullptr && front->isWindow();
  // The foreground window is owned by the background one and minimises with it.
  if (event->type() == QEvent::WindowStateChange && IsBackground() && ownWindow) {
    if (isMinimized()) {
      front->hide();
    } else if (front->isHidden() || front->isMinimized()) {
      // The window manager may have marked it minimised along with its owner:
      // shown as it was, it would come back as an icon.
      front->showNormal();
      front->raise();
    }
  }
  // Minimised on its own (a window manager's key), the front layer has no
  // taskbar entry to come back from: the pair minimises together.
  if (event->type() == QEvent::WindowStateChange && !IsBackground() && isWindow() &&
      isMinimized() && back != nullptr && !back->isMinimized()) {
    back->showMinimized();
  }
  // Activating the pair (a click on the artwork, the taskbar, Alt+Tab) hands
  // the keyboard and the top of the stack to the controls.
  if (event->type() == QEvent::ActivationChange && IsBackground() && ownWindow &&
      isActiveWindow() && front->isVisible()) {
    front->raise();
    front->activateWindow();
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Alt+F4 or the window manager's close on either layer ends the launcher as
  // the close button does; the program's own close (after Start) ends it in order.
  if (event->spontaneous()) {
    // Hidden, not closed: the program ends once a running session has stopped.
    event->ignore();
    CloseBtnClick();
    return;
  }
  QWidget::closeEvent(event);
  if (IsBackground()) QCoreApplication::quit();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    CloseBtnClick();
    return;
  }
  QWidget::keyPressEvent(event);
}
