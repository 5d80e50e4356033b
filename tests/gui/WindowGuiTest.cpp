#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QWindow>
#include <algorithm>
#include <regex>
#include <vector>

#include "e2e/SessionE2ESupport.h"
#include "platform/Resources.h"
#include "platform/qt/QtMainLoop.h"
#include "session/Settings.h"
#include "session/Status.h"
#include "skin/qt/QtSkin.h"
#include "support/QtPump.h"
#include "support/TestData.h"
#include "support/TestFiles.h"
#include "window/MainForm.h"
#include "window/WindowPair.h"

namespace {
namespace fs = std::filesystem;
using QtTestSupport::PumpUntil;
using SessionE2E::Bin;
using SessionE2E::RunProgram;
using TestFiles::RandomBytes;
using TestFiles::ReadFile;
using TestFiles::WriteFile;

// The window pair under test, made by CreatePair, and its two windows.
std::unique_ptr<WindowPair> thePair;
TMainForm* Fg() { return thePair ? thePair->Front() : nullptr; }
TMainForm* Bg() { return thePair ? thePair->Background() : nullptr; }

// One release on a real update-server and one installation of the real
// launcher (with its attached skin, strings and font) configured by packsmith.
// The window pair is created in the test process against that launcher file.
class WindowGuiTest : public ::testing::Test {
 protected:
  static inline fs::path root;
  static inline std::unique_ptr<SessionE2E::UpdateServer> server;

  static fs::path Install() { return root / "install folder"; }

  static void SetUpTestSuite() {
    root = fs::temp_directory_path() / ("window-gui-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path game = root / "game";
    // The game program: reports its working folder and token, then ends.
    WriteFile(
        game / "game.sh",
        "#!/bin/sh\n{ pwd; printf '%s\\n' \"$__mossgate__\"; } > \"$(dirname \"$0\")/started\"\n");
    fs::permissions(game / "game.sh", fs::perms::owner_all);
    for (int i = 0; i < 40; ++i)
      WriteFile(game / "data" / ("part " + std::to_string(i) + ".dat"), RandomBytes(20000 + i, i));
    WriteFile(game / "maps" / "world.pak", RandomBytes(900000, 7));
    std::string out;
    ASSERT_EQ(
        RunProgram({Bin("publish"), game.string(), (root / "release").string(), "--quiet"}, &out),
        0)
        << out;
    server = std::make_unique<SessionE2E::UpdateServer>(root / "release");

    fs::create_directories(Install());
    ASSERT_NO_FATAL_FAILURE(
        SessionE2E::MakeLauncher(Install() / "launcher", TextCodec::Utf8(server->BaseUrl())));
    SetOwnExecutablePath(Install() / "launcher");
  }

  static void TearDownTestSuite() {
    server.reset();
    SetOwnExecutablePath({});
    fs::remove_all(root);
  }

  QtMainLoop loop{QCoreApplication::instance()};
  RecordingPresenter boxes;

  void SetUp() override {
    SetMainLoop(&loop);
    SetMessagePresenter(&boxes);
  }

  void TearDown() override {
    if (Fg() != nullptr && Fg()->Downloader() != nullptr) WaitForSession();
    thePair.reset();
    SetMessagePresenter(nullptr);
    SetMainLoop(nullptr);
  }

  void CreatePair(int64_t maxSpeed = 0) {
    WindowShared shared;
    shared.maxSpeed = maxSpeed;
    shared.environment.root = Install();
    thePair = std::make_unique<WindowPair>(std::move(shared));
    thePair->Create();
    ASSERT_NE(Fg()->Downloader(), nullptr);
  }

  void WaitForSession() {
    PumpUntil([] { return Fg()->Downloader()->Finished(); }, 120000);
    ASSERT_TRUE(Fg()->Downloader()->Finished());
    QCoreApplication::processEvents();
  }

  static Text Caption(TLabel* l) { return l->Caption(); }
};

// Every caption the status label shows: read before each event the main
// thread delivers, so a status that the next call replaces at once is seen too.
class StatusCaptions : public QObject {
 public:
  StatusCaptions() { QCoreApplication::instance()->installEventFilter(this); }
  ~StatusCaptions() override { QCoreApplication::instance()->removeEventFilter(this); }
  std::set<Text> seen;

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    if (Fg() != nullptr && Fg()->lblStatus != nullptr) seen.insert(Fg()->lblStatus->Caption());
    return false;
  }
};

TEST_F(WindowGuiTest, FreshInstallFollowsTheSessionInBothLanguages) {
  StatusCaptions captions;
  CreatePair();
  TMainForm& fg = *Fg();
  // Before the session publishes anything the label shows text 1 of the language.
  // The background keeps no controls: its only child window is the foreground.
  const auto bgChildren = Bg()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(bgChildren.size(), 1);
  EXPECT_EQ(bgChildren[0], Fg());

  std::set<int32_t> codes;
  bool buttonsOffWhileRunning = true;
  bool switched = false;
  Text arabicCaption, englishAgain, pathSeen;
  const LanguageStrings& strings = fg.LangStrings();
  PumpUntil(
      [&] {
        const int32_t tag = fg.lblStatus->Tag();
        codes.insert(tag);
        // While the session works (manifest, check, downloads) both buttons are off.
        if ((tag == StatusCode::kManifest || tag == StatusCode::kChecking ||
             tag == StatusCode::kDownloading) &&
            (fg.StartBtn->Enabled() || fg.FullCheckBtn->Enabled())) {
          buttonsOffWhileRunning = false;
        }
        const Text caption = fg.lblStatus->Caption();
        const Text downloading = strings.Get(4);
        // Mid-download: switch to the second language and back.
        if (!switched && tag == StatusCode::kDownloading && fg.LangBase() == 0 &&
            caption.size() > downloading.size() && caption.rfind(downloading, 0) == 0) {
          switched = true;
          pathSeen = caption.substr(downloading.size());
          fg.secondlangBtnClick();
          arabicCaption = fg.lblStatus->Caption();
          fg.engBtnClick();
          englishAgain = fg.lblStatus->Caption();
        }
        return fg.Downloader()->Finished();
      },
      120000);
  ASSERT_TRUE(fg.Downloader()->Finished()) << SessionE2E::SessionRun().Boxes();

  EXPECT_TRUE(boxes.Boxes().empty());
  // The manifest status lasts as long as a local transfer of a small file: the
  // label's captions show it, a sampled tag may miss it.
  EXPECT_TRUE(captions.seen.count(u"Downloading updates list"));
  EXPECT_TRUE(codes.count(StatusCode::kDownloading));
  EXPECT_TRUE(buttonsOffWhileRunning);
  ASSERT_TRUE(switched);
  EXPECT_TRUE(pathSeen.find(u".pak") != Text::npos || pathSeen.find(u".dat") != Text::npos)
      << TextCodec::Utf8(pathSeen);
  EXPECT_EQ(arabicCaption, u"تحميل " + pathSeen);
  EXPECT_EQ(englishAgain, u"Downloading " + pathSeen);

  // The end: status 6 in English, both buttons enabled, bars full.
  EXPECT_EQ(fg.lblStatus->Tag(), StatusCode::kDone);
  EXPECT_EQ(Caption(fg.lblStatus), u"You may start the game");
  EXPECT_TRUE(fg.StartBtn->Enabled());
  EXPECT_TRUE(fg.FullCheckBtn->Enabled());
  EXPECT_EQ(fg.total_progress->Position(), 1);
  EXPECT_EQ(fg.total_progress->Max(), 1);
  EXPECT_EQ(ReadFile(Install() / "maps" / "world.pak").size(), 900000u);

  // A status without a path follows the language too; the font is the embedded one.
  fg.secondlangBtnClick();
  EXPECT_EQ(Caption(fg.lblStatus), u"يمكنك أن تبدأ اللعبة");
  EXPECT_EQ(fg.lblStatus->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(fg.lblStatus->text(), QString::fromStdU16String(u"يمكنك أن تبدأ اللعبة"));
  EXPECT_EQ(fg.lblStatus->font().family(), QStringLiteral("DejaVu Sans"));
  // The same language again changes nothing.
  const QImage startPicture = fg.StartBtn->Picture();
  fg.secondlangBtnClick();
  EXPECT_EQ(fg.StartBtn->Picture(), startPicture);
  fg.engBtnClick();
  EXPECT_EQ(Caption(fg.lblStatus), u"You may start the game");
  EXPECT_EQ(fg.lblStatus->layoutDirection(), Qt::LeftToRight);
}

TEST_F(WindowGuiTest, FullCheckHashesEveryFileAndRepairsOne) {
  CreatePair();
  WaitForSession();
  TMainForm& fg = *Fg();
  ASSERT_TRUE(fg.FullCheckBtn->Enabled());
  // Same size, other bytes: only a digest finds it.
  const fs::path victim = Install() / "data" / "part 7.dat";
  const std::string good = ReadFile(victim);
  std::string bad = good;
  bad[100] = static_cast<char>(bad[100] ^ 0x55);
  WriteFile(victim, bad);

  // A quick check (a new start) leaves it alone.
  thePair.reset();
  CreatePair();
  WaitForSession();
  EXPECT_EQ(Fg()->lblStatus->Tag(), StatusCode::kUpToDate);
  EXPECT_EQ(ReadFile(victim), bad);

  TDownloaderThread* before = Fg()->Downloader();
  Fg()->FullCheckBtnClick();
  EXPECT_FALSE(Fg()->StartBtn->Enabled());
  EXPECT_FALSE(Fg()->FullCheckBtn->Enabled());
  EXPECT_NE(Fg()->Downloader(), before);
  WaitForSession();
  EXPECT_EQ(Fg()->lblStatus->Tag(), StatusCode::kDone);
  EXPECT_EQ(ReadFile(victim), good);
  EXPECT_TRUE(Fg()->StartBtn->Enabled());
  EXPECT_TRUE(Fg()->FullCheckBtn->Enabled());
  EXPECT_TRUE(boxes.Boxes().empty());
}

// The close button during a download: the window goes at once, and the
// session stops at its next piece instead of running to the end of a
// download capped to take about a minute; nothing half-written is installed.
TEST_F(WindowGuiTest, CloseDuringADownloadCancelsTheSession) {
  const fs::path world = Install() / "maps" / "world.pak";
  // Each test runs in a process of its own: install the release first.
  CreatePair();
  WaitForSession();
  const std::string good = ReadFile(world);
  ASSERT_FALSE(good.empty());
  thePair.reset();
  fs::remove(world);
  CreatePair(16000);
  TMainForm& fg = *Fg();
  PumpUntil([&] { return fg.lblStatus->Tag() == StatusCode::kDownloading; }, 60000);
  ASSERT_EQ(fg.lblStatus->Tag(), StatusCode::kDownloading);
  fg.CloseBtnClick();
  EXPECT_TRUE(fg.isHidden());
  EXPECT_TRUE(Bg()->isHidden());
  PumpUntil([&] { return fg.Downloader()->Finished(); }, 120000);
  ASSERT_TRUE(fg.Downloader()->Finished());
  EXPECT_EQ(fg.Downloader()->Outcome(), SessionOutcome::Cancelled);
  EXPECT_FALSE(fs::exists(world));
  EXPECT_TRUE(boxes.Boxes().empty());

  // The next start installs it.
  thePair.reset();
  CreatePair();
  WaitForSession();
  EXPECT_EQ(Fg()->lblStatus->Tag(), StatusCode::kDone);
  EXPECT_EQ(ReadFile(world), good);
}

TEST_F(WindowGuiTest, StartRunsTheGameWithATokenInTheLaunchersFolder) {
  CreatePair();
  WaitForSession();
  fs::remove(Install() / "started");
  Fg()->StartBtnClick();
  // The game writes its folder and its token one line at a time: wait for both.
  PumpUntil([] {
    const std::string report = ReadFile(Install() / "started");
    return std::count(report.begin(), report.end(), '\n') == 2;
  });
  std::istringstream report(ReadFile(Install() / "started"));
  std::string cwd, token;
  std::getline(report, cwd);
  std::getline(report, token);
  EXPECT_EQ(fs::path(cwd), fs::canonical(Install()));
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9A-F]{24}"))) << token;
  // The launcher closes after starting the game.
  EXPECT_TRUE(Bg()->isHidden());
}

TEST_F(WindowGuiTest, TheWindowShowsTheSkinsCompositionAndQtDrawsOnlyTheTexts) {
  CreatePair();
  WaitForSession();
  TMainForm& fg = *Fg();
  TMainForm& bg = *Bg();
  fg.total_progress->SetMax(100);
  fg.total_progress->SetPosition(50);  // bar and peak show
  const Skin::SkinWindow& skin = fg.SkinModel();
  const QImage composed = QtSkin::ToQImage(skin.ComposeFront());
  const QImage shown = fg.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(shown.size(), composed.size());
  // Outside the texts' rectangles every pixel the composition covers wholly
  // is the composition's; inside them Qt has drawn the captions.
  std::vector<QRect> texts;
  for (const Skin::TextPlace& place : skin.TextPlaces())
    texts.emplace_back(place.bounds.left, place.bounds.top, place.bounds.width,
                       place.bounds.height);
  int compared = 0, differing = 0, inText = 0;
  for (int y = 0; y < composed.height(); ++y) {
    for (int x = 0; x < composed.width(); ++x) {
      const QRgb want = composed.pixel(x, y);
      const bool text =
          std::any_of(texts.begin(), texts.end(), [&](const QRect& r) { return r.contains(x, y); });
      if (text) {
        inText += shown.pixel(x, y) != want ? 1 : 0;
        continue;
      }
      if (qAlpha(want) != 255) continue;  // the widget's own colour shows through
      ++compared;
      differing += shown.pixel(x, y) != want ? 1 : 0;
    }
  }
  EXPECT_GT(compared, 300000);
  EXPECT_EQ(differing, 0);
  EXPECT_GT(inText, 0);  // the status caption is drawn by Qt
  // The background layer shows the background picture, premultiplied.
  const QImage back = QtSkin::ToQImage(skin.ComposeBackground());
  EXPECT_EQ(back.size(), bg.size());
  WaitForSession();
}

TEST_F(WindowGuiTest, DragMaskRegionAndThePairMovingTogether) {
  CreatePair();
  TMainForm& fg = *Fg();
  TMainForm& bg = *Bg();

  // The drag mask is exactly the four tagged controls that are not buttons.
  QImage expected(fg.size(), QImage::Format_Grayscale8);
  expected.fill(0);
  for (QWidget* w : std::initializer_list<QWidget*>{fg.total_progress, fg.downloadStatus,
                                                    fg.lblStatus, fg.speedStatus}) {
    for (int y = w->y(); y < w->y() + w->height(); ++y)
      for (int x = w->x(); x < w->x() + w->width(); ++x) expected.scanLine(y)[x] = 255;
  }
  ASSERT_EQ(fg.DragMask().size(), expected.size());
  EXPECT_TRUE(fg.DragMask() == expected);

  // The region holds the visible controls, not the bare background nor hidden controls.
  const QRegion& region = fg.WindowRegion();
  EXPECT_TRUE(region.contains(fg.lblStatus->geometry().center()));
  EXPECT_TRUE(region.contains(fg.StartBtn->geometry().center()));
  EXPECT_FALSE(region.contains(QPoint(300, 200)));
  EXPECT_FALSE(region.contains(fg.file_progress->geometry().center()));
  EXPECT_TRUE(region.contains(QPoint(790, 55)));  // the visible strip of Panel1

  // Nothing of the foreground shows its own colour: every region pixel lies on
  // opaque background or inside a visible button or bar, and in the default
  // skin every visible control lies wholly on the opaque card.
  const QImage picture = QtSkin::ToQImage(fg.SkinModel().Background().Straight());
  ASSERT_EQ(picture.size(), fg.size());
  auto opaque = [&](int x, int y) { return qAlpha(picture.pixel(x, y)) == 255; };
  std::vector<QRect> painters;
  for (QWidget* w : fg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isHidden() || w == fg.background) continue;
    if (qobject_cast<TImgBtn*>(w) != nullptr || qobject_cast<TALProgressBar*>(w) != nullptr) {
      painters.push_back(w->geometry());
    }
    for (int y = w->y(); y < w->y() + w->height(); ++y)
      for (int x = w->x(); x < w->x() + w->width(); ++x)
        ASSERT_TRUE(opaque(x, y)) << w->objectName().toStdString() << " at " << x << "," << y;
  }
  for (const QRect& r : region) {
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const bool painted = std::any_of(painters.begin(), painters.end(),
                                         [&](const QRect& p) { return p.contains(x, y); });
        ASSERT_TRUE(opaque(x, y) || painted) << "region pixel " << x << "," << y;
      }
  }

  // Hit tests: a label drags, a button does not, the background always does.
  EXPECT_TRUE(fg.HitTest(fg.mapToGlobal(fg.lblStatus->geometry().center())));
  EXPECT_TRUE(thePair->Shared().fgCaptionHit);
  EXPECT_FALSE(fg.HitTest(fg.mapToGlobal(fg.StartBtn->geometry().center())));
  EXPECT_FALSE(thePair->Shared().fgCaptionHit);

  // Placed by the platform (no drag): the background stays. Once the move
  // has reached the foreground, every event it queued is handled before the look.
  const QPoint bgStart = bg.pos();
  const QPoint placed = fg.pos() + QPoint(5, 5);
  fg.move(placed);
  PumpUntil([&] { return fg.pos() == placed; });
  ASSERT_EQ(fg.pos(), placed);
  QCoreApplication::processEvents();
  EXPECT_EQ(bg.pos(), bgStart);

  // Dragged by a label: the background follows to the same corner.
  ASSERT_TRUE(fg.HitTest(fg.mapToGlobal(fg.speedStatus->geometry().center())));
  fg.move(QPoint(40, 30));
  PumpUntil([&] { return bg.pos() == QPoint(40, 30); });
  EXPECT_EQ(bg.pos(), QPoint(40, 30));

  // Dragging the background carries the foreground.
  EXPECT_TRUE(bg.HitTest(bg.mapToGlobal(QPoint(1, 1))));
  bg.move(QPoint(70, 60));
  PumpUntil([&] { return fg.pos() == QPoint(70, 60); });
  EXPECT_EQ(fg.pos(), QPoint(70, 60));
  WaitForSession();
}

TEST_F(WindowGuiTest, ScreenReadersSeeNamedButtonsBarsAndStatusInTheCurrentLanguage) {
  CreatePair();
  WaitForSession();
  TMainForm& fg = *Fg();
  auto iface = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w); };
  struct Case {
    QWidget* widget;
    QString english, arabic;
  };
  const Case buttons[] = {
      {fg.StartBtn, QStringLiteral("Start"), QString::fromUtf8("ابدأ")},
      {fg.FullCheckBtn, QStringLiteral("Full check"), QString::fromUtf8("فحص كامل")},
      {fg.CloseBtn, QStringLiteral("Close"), QString::fromUtf8("إغلاق")},
      {fg.MinBtn, QStringLiteral("Minimise"), QString::fromUtf8("تصغير")},
  };
  for (const Case& c : buttons) {
    QAccessibleInterface* a = iface(c.widget);
    ASSERT_NE(a, nullptr) << c.english.toStdString();
    EXPECT_EQ(a->role(), QAccessible::Button) << c.english.toStdString();
    EXPECT_EQ(a->text(QAccessible::Name), c.english);
    ASSERT_NE(a->actionInterface(), nullptr);
    EXPECT_TRUE(
        a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  }
  fg.secondlangBtnClick();
  for (const Case& c : buttons) EXPECT_EQ(iface(c.widget)->text(QAccessible::Name), c.arabic);
  fg.engBtnClick();

  // The overall bar: its role, value and range as the session left them.
  QAccessibleInterface* bar = iface(fg.total_progress);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
  ASSERT_NE(bar->valueInterface(), nullptr);
  EXPECT_EQ(bar->valueInterface()->currentValue().toLongLong(), fg.total_progress->Position());
  EXPECT_EQ(bar->valueInterface()->maximumValue().toLongLong(), fg.total_progress->Max());
  EXPECT_EQ(bar->text(QAccessible::Value), QStringLiteral("100%"));
  // The status line reads as the text it shows.
  QAccessibleInterface* status = iface(fg.lblStatus);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->role(), QAccessible::StaticText);
  EXPECT_EQ(status->text(QAccessible::Name).toStdU16String(), fg.lblStatus->Caption());
  EXPECT_FALSE(fg.lblStatus->Caption().empty());

  // The press action is the button's click: a full check starts.
  TDownloaderThread* before = fg.Downloader();
  iface(fg.FullCheckBtn)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_NE(fg.Downloader(), before);
  EXPECT_FALSE(fg.FullCheckBtn->Enabled());
  // A disabled button offers no press and ignores one.
  EXPECT_FALSE(iface(fg.StartBtn)
                   ->actionInterface()
                   ->actionNames()
                   .contains(QAccessibleActionInterface::pressAction()));
  WaitForSession();
}

TEST_F(WindowGuiTest, KeyboardReachesTheCommandsInOrderAndPressesThem) {
  CreatePair();
  WaitForSession();
  TMainForm& fg = *Fg();
  // Tab order: the main commands first, the window's own buttons last; only
  // buttons take focus, and a mouse click does not.
  std::vector<QString> order;
  QWidget* w = fg.StartBtn;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) != 0 && qobject_cast<TImgBtn*>(w) != nullptr)
      order.push_back(w->objectName());
    w = w->nextInFocusChain();
  } while (w != fg.StartBtn);
  const std::vector<QString> expected = {"StartBtn",      "FullCheckBtn", "WebsiteBtn", "FbBtn",
                                         "DiscordBtn",    "ForumBtn",     "CpBtn",      "engBtn",
                                         "secondlangBtn", "MinBtn",       "CloseBtn"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(fg.StartBtn->focusPolicy(), Qt::TabFocus);
  // Tab from the window itself reaches Start first.
  fg.activateWindow();
  PumpUntil([&] { return fg.isActiveWindow(); });
  fg.setFocus();
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(&fg, &tab);
  EXPECT_EQ(QApplication::focusWidget(), fg.StartBtn);

  // Space and Enter press an enabled button; auto-repeat and other keys do not.
  struct Case {
    int key;
    bool autoRepeat;
    bool starts;
  };
  for (const Case& c : {Case{Qt::Key_A, false, false}, Case{Qt::Key_Space, true, false},
                        Case{Qt::Key_Space, false, true}, Case{Qt::Key_Return, false, true},
                        Case{Qt::Key_Enter, false, true}}) {
    TDownloaderThread* before = fg.Downloader();
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, QString(), c.autoRepeat);
    QApplication::sendEvent(fg.FullCheckBtn, &press);
    EXPECT_EQ(fg.Downloader() != before, c.starts) << c.key;
    if (c.starts) {
      // While the session runs the button is disabled: a second press does nothing.
      TDownloaderThread* running = fg.Downloader();
      QKeyEvent again(QEvent::KeyPress, c.key, Qt::NoModifier);
      QApplication::sendEvent(fg.FullCheckBtn, &again);
      EXPECT_EQ(fg.Downloader(), running);
      WaitForSession();
    }
  }
}

TEST_F(WindowGuiTest, TheDesktopKnowsTheWindowByOneId) {
  CreatePair();
  // No shortcut name: the id comes from the launcher's file name.
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("launcher"));
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("launcher"));
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  const fs::path data = qEnvironmentVariable("XDG_DATA_HOME").toStdString();
  const std::string entry = ReadFile(data / "applications" / "launcher.desktop");
  const std::vector<std::string> lines = {"Categories=Game;", "StartupWMClass=launcher",
                                          "Icon=launcher", "Name=Quarnel",
                                          "Exec=\"" + (Install() / "launcher").string() + "\""};
  for (const std::string& line : lines) {
    EXPECT_NE(entry.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << entry;
  }
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const QImage icon(
        QString::fromStdString((data / "icons/hicolor" / dim / "apps/launcher.png").string()));
    EXPECT_EQ(icon.size(), QSize(size, size)) << dim;
  }
  // The taskbar progress, when a session bus is there, names that entry.
  if (auto* taskbar = dynamic_cast<DBusTaskbar*>(Fg()->Taskbar())) {
    EXPECT_EQ(taskbar->AppUri(), QStringLiteral("application://launcher.desktop"));
  }
  WaitForSession();
}

// Run by wayland-check.sh under a headless Wayland compositor; elsewhere the
// pair is two windows and this test has nothing to look at.
TEST_F(WindowGuiTest, WaylandAloneDrawsThePairAsOneComposedWindow) {
  if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
    GTEST_SKIP() << "needs the Wayland platform (wayland-check.sh)";
  }
  CreatePair();
  TMainForm& fg = *Fg();
  TMainForm& bg = *Bg();
  PumpUntil([&] { return bg.isVisible() && fg.isVisible(); });
  // The controls live inside the background window, on its corner.
  EXPECT_FALSE(fg.isWindow());
  EXPECT_TRUE(fg.Composed());
  EXPECT_EQ(fg.parentWidget(), &bg);
  EXPECT_EQ(fg.pos(), QPoint(0, 0));
  EXPECT_EQ(fg.window(), &bg);
  int shown = 0;
  for (QWindow* w : QGuiApplication::topLevelWindows()) shown += w->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 1);
  // The compositor blends the picture's alpha; the drag areas are unchanged.
  EXPECT_TRUE(bg.PerPixelAlpha());
  EXPECT_TRUE(fg.HitTest(fg.mapToGlobal(fg.lblStatus->geometry().center())));
  EXPECT_FALSE(fg.HitTest(fg.mapToGlobal(fg.StartBtn->geometry().center())));
  WaitForSession();
  EXPECT_TRUE(fg.StartBtn->Enabled());
}

TEST_F(WindowGuiTest, NewsPanelStaysHiddenWithoutAPage) {
  CreatePair();
  ASSERT_NE(Fg()->NewsBrowser(), nullptr);
  EXPECT_TRUE(Fg()->NewsBrowser()->isHidden());
  EXPECT_FALSE(Fg()->NewsReady());
  EXPECT_EQ(Fg()->NewsBrowser()->geometry(), Fg()->Panel1->geometry());
  WaitForSession();
}

}  // namespace
