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
#include "platform/SkinImages.h"
#include "session/SessionSettings.h"
#include "session/Settings.h"
#include "skin/qt/QtSkin.h"
#include "skin/qt/SkinAccessible.h"
#include "skin/qt/SkinHiRes.h"
#include "window/DesktopWindow.h"
#include "window/Misc.h"

namespace {

constexpr int kFormWidth = 800;
constexpr int kFormHeight = 600;

// The form description's Tag of each control; labels keep theirs in LabelView.
void SetTag(QWidget* w, int tag) { w->setProperty("Tag", tag); }
int TagOf(const QWidget* w) { return w->property("Tag").toInt(); }

TImgBtn* MakeButton(QWidget* parent, const char* name, int x, int y, int w, int h, bool enabled,
                    bool visible, int tag = 0) {
  auto* b = new TImgBtn(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(x, y, w, h);
  b->SetAutoSize(true);
  SetTag(b, tag);
  if (!enabled) b->SetEnabled(false);
  b->setVisible(visible);
  return b;
}

TALProgressBar* MakeBar(QWidget* parent, const char* name, int x, int y, int w, int h,
                        bool visible) {
  auto* bar = new TALProgressBar(parent);
  bar->setObjectName(QString::fromLatin1(name));
  bar->setGeometry(x, y, w, h);
  bar->SetMax(100);
  SetTag(bar, 1);
  bar->setVisible(visible);
  return bar;
}

TLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, int w, int h, QColor colour,
                  const QString& caption) {
  auto* l = new TLabel(parent, QString::fromLatin1(name));
  l->setGeometry(x, y, w, h);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour);
  l->setPalette(p);
  QFont f = l->font();
  f.setPixelSize(13);
  f.setBold(true);
  l->setFont(f);
  SetTag(l, 1);
  l->SetTag(1);
  l->SetCaption(caption.toStdU16String());
  return l;
}

// The picture of a skin image, or an empty picture when the pack lacks it.
QImage SkinImage(const TPngPack& pack, int32_t id) {
  QImage image;
  try {
    SkinHiRes::GetImage(pack, id, image);
  } catch (const std::exception&) {
    return {};
  }
  return image;
}

void SkinButton(TImgBtn* b, const TPngPack& pack, SkinImages::ButtonPair ids, bool initial) {
  const QImage normal = SkinImage(pack, ids.normal);
  const QImage hover = SkinImage(pack, ids.hover);
  b->SetUpPict(normal);
  b->SetDownPict(normal);
  b->SetOverPict(hover);
  if (initial) b->SetPicture(normal);
}

void SkinBar(TALProgressBar* bar, const TPngPack& pack, SkinImages::BarImages ids) {
  const QImage bg = SkinImage(pack, ids.background);
  if (!bg.isNull()) bar->SetBackground(bg);
  bar->SetBar(SkinImage(pack, ids.bar));
  bar->SetPeak(SkinImage(pack, ids.peak));
  bar->SetDecoration(SkinImage(pack, ids.decoration));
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
    : QWidget(owner, FormFlags(owner)), FPair(pair), FPack(std::nullopt) {
  setWindowTitle(QStringLiteral("Quarnel"));
  resize(kFormWidth, kFormHeight);
  BuildControls();
}

TMainForm::~TMainForm() {
  delete FNewsBrowser.data();
  // A session still running is cancelled; it waits for nothing on this
  // thread once cancelled, so it ends at its next piece of data.
  if (FDownloader) FDownloader->Cancel();
  FDownloader.reset();
  FTaskbar = nullptr;
}

void TMainForm::BuildControls() {
  background = new QLabel(this);
  background->setObjectName(QStringLiteral("background"));
  background->setGeometry(0, 0, kFormWidth, kFormHeight);
  SetTag(background, 0);
  file_progress = MakeBar(this, "file_progress", 8, 8, 427, 23, false);
  CloseBtn = MakeButton(this, "CloseBtn", 676, 340, 12, 11, true, true);
  total_progress = MakeBar(this, "total_progress", 163, 429, 359, 30, true);
  MinBtn = MakeButton(this, "MinBtn", 652, 358, 12, 11, true, true);
  WebsiteBtn = MakeButton(this, "WebsiteBtn", 705, 311, 27, 26, true, true);
  ForumBtn = MakeButton(this, "ForumBtn", 8, 37, 121, 21, false, false);
  FbBtn = MakeButton(this, "FbBtn", 705, 343, 27, 26, true, true);
  CpBtn = MakeButton(this, "CpBtn", 8, 64, 121, 21, false, false);
  downloadStatus = MakeLabel(this, "downloadStatus", 180, 412, 203, 18, QColor(170, 163, 156), {});
  StartBtn = MakeButton(this, "StartBtn", 525, 423, 198, 40, false, true);
  FullCheckBtn = MakeButton(this, "FullCheckBtn", 571, 479, 105, 23, false, true);
  lblStatus = MakeLabel(this, "lblStatus", 180, 457, 345, 18, QColor(170, 163, 156),
                        QStringLiteral("Loading..."));
  engBtn = MakeButton(this, "engBtn", 773, 8, 19, 12, false, false, 0);
  secondlangBtn = MakeButton(this, "secondlangBtn", 773, 26, 19, 12, false, false, 100);
  speedStatus = MakeLabel(this, "speedStatus", 206, 387, 188, 19, QColor(155, 145, 137), {});
  DiscordBtn = MakeButton(this, "DiscordBtn", 704, 374, 29, 28, true, true);
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(784, 50, 465, 17);
  SetTag(Panel1, 0);
  Panel1->hide();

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

QImage PremultiplyPicture(const QImage& picture) {
  const QImage src = picture.convertToFormat(QImage::Format_ARGB32);
  QImage out(src.size(), QImage::Format_ARGB32_Premultiplied);
  auto mulDiv = [](int v, int a) { return (v * a + 127) / 255; };
  for (int y = 0; y < src.height(); ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < src.width(); ++x) {
      const int a = qAlpha(in[x]);
      o[x] = qRgba(mulDiv(qRed(in[x]), a), mulDiv(qGreen(in[x]), a), mulDiv(qBlue(in[x]), a), a);
    }
  }
  return out;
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
  FPack.Load(PackResourceName{int32_t{1}});
  QImage picture;
  SkinHiRes::GetImage(FPack, SkinImages::kBackground, picture);
  setFixedSize(picture.size());
  FPicture = PremultiplyPicture(picture);
  if (const QImage* hiRes = SkinHiRes::Find(picture))
    SkinHiRes::Keep(FPicture, PremultiplyPicture(*hiRes));
  FPerPixelAlpha = CompositingAvailable();
  if (FPerPixelAlpha) {
    setAttribute(Qt::WA_TranslucentBackground);
  } else {
    // No compositor: pixels less than half opaque (the soft shadow) are cut
    // away, and the rest blend with black instead of the desktop, so no
    // shadow ever shows lighter than what lies behind the window.
    QImage shape(picture.size(), QImage::Format_Grayscale8);
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
      uchar* out = shape.scanLine(y);
      for (int x = 0; x < argb.width(); ++x) out[x] = qAlpha(row[x]) >= 128 ? 255 : 0;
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
  FPack.Load(PackResourceName{int32_t{1}});
  LoadFonts();
  // Skin pictures of the controls that do not change with the language.
  SkinButton(CloseBtn, FPack, SkinImages::kClose, true);
  SkinButton(MinBtn, FPack, SkinImages::kMinimise, true);
  SkinButton(WebsiteBtn, FPack, SkinImages::kWebsite, true);
  SkinButton(FbBtn, FPack, SkinImages::kFacebook, true);
  SkinButton(DiscordBtn, FPack, SkinImages::kDiscord, true);
  SkinButton(ForumBtn, FPack, SkinImages::kForum, false);
  SkinButton(CpBtn, FPack, SkinImages::kControlPanel, false);
  for (auto [button, id] : {std::pair{engBtn.data(), SkinImages::kEnglishFlag},
                            std::pair{secondlangBtn.data(), SkinImages::kSecondLanguageFlag}}) {
    const QImage flag = SkinImage(FPack, id);
    button->SetUpPict(flag);
    button->SetDownPict(flag);
    button->SetOverPict(flag);
    button->SetDisPict(flag);
    button->SetPicture(flag);
    // A skin that carries the flags shows the language buttons, when the
    // string table has a second language to switch to.
    if (!flag.isNull() && !LoadStr(100).empty()) {
      button->SetEnabled(true);
      button->show();
    }
  }
  SkinBar(file_progress, FPack, SkinImages::kFileProgress);
  SkinBar(total_progress, FPack, SkinImages::kTotalProgress);
  ApplyLanguage({});
  // The background picture behind the controls.
  QImage picture;
  SkinHiRes::GetImage(FPack, SkinImages::kBackground, picture);
  // Drawn 1:1 on the screen's pixels: a scaled screen gets the double-size
  // picture or a smooth resample, never doubled pixels.
  background->setPixmap(QPixmap::fromImage(SkinHiRes::ForScale(picture, devicePixelRatioF())));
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
  QWidget* order[] = {StartBtn, FullCheckBtn, WebsiteBtn,    FbBtn,  DiscordBtn, ForumBtn,
                      CpBtn,    engBtn,       secondlangBtn, MinBtn, CloseBtn};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  // The drag mask, the hidden news panel, then the first update session.
  BuildDragMask();
  SetUpNewsPanel();
  StartSession(FPair.Shared().launcher.settings.backup, FPair.Shared().firstSessionFullCheck);
}

void TMainForm::BuildRegion() {
  // Built as a bitmap: the union of the controls' rectangles, with every
  // fully transparent pixel of a button toggled (exclusive or) out of it.
  QImage bits(size(), QImage::Format_Grayscale8);
  bits.fill(0);
  auto fill = [&](const QRect& r) {
    const QRect c = r.intersected(bits.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
      std::memset(bits.scanLine(y) + c.left(), 255, c.width());
  };
  fill(Panel1->geometry());
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isHidden() || w == background) continue;
    fill(w->geometry());
    auto* button = qobject_cast<TImgBtn*>(w);
    if (button == nullptr || !button->Picture().hasAlphaChannel()) continue;
    const QImage pic = button->Picture().convertToFormat(QImage::Format_ARGB32);
    for (int r = 0; r < pic.height(); ++r) {
      const QRgb* row = reinterpret_cast<const QRgb*>(pic.constScanLine(r));
      for (int c = 0; c < pic.width(); ++c) {
        const QPoint p(w->x() + c, w->y() + r);
        if (qAlpha(row[c]) == 0 && bits.rect().contains(p)) bits.scanLine(p.y())[p.x()] ^= 255;
      }
    }
  }
  // The window's own colour is see-through: where the background picture lets
  // it show (alpha below 255) and no control paints, this window shows nothing;
  // the background window beneath draws those pixels.
  QImage picture;
  QtSkin::GetImage(FPack, SkinImages::kBackground, picture);
  picture = picture.convertToFormat(QImage::Format_ARGB32);
  QImage painted(bits.size(), QImage::Format_Grayscale8);
  painted.fill(0);
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isHidden() ||
        (qobject_cast<TImgBtn*>(w) == nullptr && qobject_cast<TALProgressBar*>(w) == nullptr))
      continue;
    const QRect c = w->geometry().intersected(painted.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
      std::memset(painted.scanLine(y) + c.left(), 255, c.width());
  }
  for (int y = 0; y < bits.height(); ++y) {
    uchar* row = bits.scanLine(y);
    const uchar* keep = painted.constScanLine(y);
    const QRgb* bg =
        y < picture.height() ? reinterpret_cast<const QRgb*>(picture.constScanLine(y)) : nullptr;
    for (int x = 0; x < bits.width(); ++x) {
      const bool transparent = bg == nullptr || x >= picture.width() || qAlpha(bg[x]) < 255;
      if (row[x] != 0 && keep[x] == 0 && transparent) row[x] = 0;
    }
  }
  FRegion = RegionOf(bits);
  setMask(FRegion);
}

void TMainForm::BuildDragMask() {
  FDragMask = QImage(size(), QImage::Format_Grayscale8);
  FDragMask.fill(0);
  QPainter painter(&FDragMask);
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isHidden() || TagOf(w) == 0 || qobject_cast<TImgBtn*>(w) != nullptr) continue;
    painter.fillRect(w->geometry(), Qt::white);
  }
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

void TMainForm::paintEvent(QPaintEvent*) {
  if (!IsBackground()) return;
  QPainter painter(this);
  if (FPerPixelAlpha) {
    painter.setCompositionMode(QPainter::CompositionMode_Source);
  } else {
    painter.fillRect(rect(), Qt::black);
  }
  SkinHiRes::Draw(painter, QRect(QPoint(0, 0), FPicture.size()), FPicture);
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
