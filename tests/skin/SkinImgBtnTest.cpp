/*
 * Drives a TImgBtn through synthetic Qt events, direct handler calls and QTest's mouse routing,
 * then compares its state, pressed flag, shown picture and click count. StillButton supplies one
 * solid colour per state, so a single pixel tells which picture is up, and Send turns each Ev of a
 * table row into an event or a call. The strip tests give the button a vertical strip, let it cut
 * frames by XOR and step them with OnTimer instead of waiting for the real timer. Size and frame
 * count are set before a strip is handed over, because the cutting depends on both.
 */
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <random>

#include "SkinTestUtil.h"
#include "platform/MessageBox.h"
#include "skin/qt/TImgBtn.h"

using skintest::Solid;

namespace {

// Four different colours, all with alpha FF, so none can be mistaken for another or for the 0 that
// Shown returns when there is no picture.
constexpr QRgb kUp = 0xFF102030, kOver = 0xFF405060, kDown = 0xFF708090, kDis = 0xFF808080;

// A 20 x 10 button with one solid colour per state picture.
struct StillButton {
  TImgBtn btn;
  StillButton() {
    // The size comes first and equals that of the pictures, which makes them still pictures: no
    // frames are cut from them.
    btn.resize(20, 10);
    btn.setObjectName("StartBtn");
    btn.SetUpPict(Solid(20, 10, kUp));
    btn.SetOverPict(Solid(20, 10, kOver));
    btn.SetDownPict(Solid(20, 10, kDown));
    btn.SetDisPict(Solid(20, 10, kDis));
  }
  // One pixel is enough because the pictures are solid.
  QRgb Shown() const { return btn.Picture().isNull() ? 0 : btn.Picture().pixel(0, 0); }
};

// The inputs a table row can list. Disable is a call to the control, the rest are delivered as Qt
// events.
enum class Ev {
  Enter,
  Leave,
  PressLeft,
  ReleaseLeftInside,
  ReleaseLeftOutside,
  PressRight,
  ReleaseRight,
  Disable
};

// sendEvent handles the event before it returns, so the button can be inspected right after Send,
// and it takes no ownership, so the events may live on the stack.
void Send(TImgBtn& btn, Ev ev) {
  // For the 20 x 10 button, (5, 5) is within both ranges and (50, 50) is beyond both.
  const QPointF inside(5, 5), outside(50, 50);
  auto mouse = [&](QEvent::Type type, Qt::MouseButton button, QPointF at) {
    // Qt's buttons() describes the situation after the event: a press includes its own button, a
    // release does not. Each release here reports no button held, even ReleaseRight while the left
    // one is still down.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent event(type, at, btn.mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&btn, &event);
  };
  switch (ev) {
    case Ev::Enter: {
      QEnterEvent event(inside, inside, btn.mapToGlobal(inside));
      QCoreApplication::sendEvent(&btn, &event);
      break;
    }
    case Ev::Leave: {
      QEvent event(QEvent::Leave);
      QCoreApplication::sendEvent(&btn, &event);
      break;
    }
    case Ev::PressLeft:
      mouse(QEvent::MouseButtonPress, Qt::LeftButton, inside);
      break;
    // The pointer grab delivers a release outside the control to it as well.
    case Ev::ReleaseLeftInside:
      mouse(QEvent::MouseButtonRelease, Qt::LeftButton, inside);
      break;
    case Ev::ReleaseLeftOutside:
      mouse(QEvent::MouseButtonRelease, Qt::LeftButton, outside);
      break;
    case Ev::PressRight:
      mouse(QEvent::MouseButtonPress, Qt::RightButton, inside);
      break;
    case Ev::ReleaseRight:
      mouse(QEvent::MouseButtonRelease, Qt::RightButton, inside);
      break;
    case Ev::Disable:
      btn.SetEnabled(false);
      break;
  }
}

// The expected values hold after the last event of the row; what happens in between is not
// compared, so an intermediate state needs a row of its own.
struct EventCase {
  const char* name;
  std::vector<Ev> events;
  TImgBtnState state;
  bool pressed;
  QRgb shown;
  int clicks;
};

}  // namespace

class SkinImgBtnEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(SkinImgBtnEvents, StateFollowsTheEventTable) {
  const EventCase& c = GetParam();
  StillButton b;
  // The spy counts only what is emitted after its construction, so it has to exist before the
  // first event is sent.
  QSignalSpy clicks(&b.btn, &TImgBtn::clicked);
  for (Ev ev : c.events) Send(b.btn, ev);
  EXPECT_EQ(b.btn.State(), c.state);
  EXPECT_EQ(b.btn.Pressed(), c.pressed);
  EXPECT_EQ(b.Shown(), c.shown) << std::hex << b.Shown();
  EXPECT_EQ(clicks.count(), c.clicks);
}

// The lambda turns the name field into the test's name, so names must be unique and free of spaces
// and punctuation. The last row presses without an Enter first, showing that a press needs no
// hover, and its pressed flag stays true after disabling because no release has come.
INSTANTIATE_TEST_SUITE_P(
    Table, SkinImgBtnEvents,
    ::testing::Values(
        EventCase{"Enter", {Ev::Enter}, ibOver, false, kOver, 0},
        EventCase{"EnterLeave", {Ev::Enter, Ev::Leave}, ibUp, false, kUp, 0},
        EventCase{"Press", {Ev::Enter, Ev::PressLeft}, ibDown, true, kDown, 0},
        // After a release the normal picture shows although the pointer is over the button.
        EventCase{"Click", {Ev::Enter, Ev::PressLeft, Ev::ReleaseLeftInside}, ibUp, false, kUp, 1},
        EventCase{"PressLeaveRelease",
                  {Ev::Enter, Ev::PressLeft, Ev::Leave, Ev::ReleaseLeftOutside},
                  ibUp,
                  false,
                  kUp,
                  0},
        // While the left button is held, leaving and entering change nothing.
        EventCase{"HeldLeaveEnter",
                  {Ev::Enter, Ev::PressLeft, Ev::Leave, Ev::Enter},
                  ibDown,
                  true,
                  kDown,
                  0},
        EventCase{"RightPress", {Ev::Enter, Ev::PressRight}, ibOver, false, kOver, 0},
        // The right button's release clears the pressed flag but shows nothing new.
        EventCase{"LeftPressRightRelease",
                  {Ev::Enter, Ev::PressLeft, Ev::ReleaseRight},
                  ibDown,
                  false,
                  kDown,
                  0},
        EventCase{"RightReleaseThenLeaveWorks",
                  {Ev::Enter, Ev::PressLeft, Ev::ReleaseRight, Ev::Leave},
                  ibUp,
                  false,
                  kUp,
                  0},
        EventCase{"DisabledIgnoresPointer",
                  {Ev::Disable, Ev::Enter, Ev::PressLeft, Ev::ReleaseLeftInside},
                  ibDis,
                  false,
                  kDis,
                  0},
        EventCase{"DisableWhilePressedShowsDisabled",
                  {Ev::PressLeft, Ev::Disable},
                  ibDis,
                  true,
                  kDis,
                  0}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(SkinImgBtn, EnablingShowsTheStatePicturesThemselves) {
  StillButton b;
  b.btn.SetEnabled(false);
  EXPECT_EQ(b.Shown(), kDis);
  EXPECT_FALSE(b.btn.Enabled());
  // Enabled() is the control's own accessor and isEnabled() is QWidget's; SetEnabled has to keep
  // the two in step.
  EXPECT_FALSE(b.btn.isEnabled());
  b.btn.SetEnabled(true);
  EXPECT_EQ(b.Shown(), kUp);
  EXPECT_EQ(b.btn.State(), ibUp);
  EXPECT_TRUE(b.btn.isEnabled());
}

namespace {

// A 20 x 30 strip of three random RGBA blocks for a 20 x 10 button.
QImage RandomStrip(int w, int h, int n, unsigned seed) {
  // A fixed seed gives the same pixels on every run. rng() fills all 32 bits, so alpha is random
  // too, and the test can tell which block's alpha a frame has taken.
  std::mt19937 rng(seed);
  QImage strip(w, h * n, QImage::Format_ARGB32);
  for (int y = 0; y < strip.height(); ++y)
    for (int x = 0; x < w; ++x) strip.setPixel(x, y, rng());
  return strip;
}

}  // namespace

TEST(SkinImgBtn, StripFramesAreXorOfTheBlocksAndKeepBlockZerosAlpha) {
  TImgBtn btn;
  btn.resize(20, 10);
  // SetUpPict cuts the frames at once, as no tick comes before they are read below, so size and
  // count must already be in place.
  btn.SetFramesCount(3);
  const QImage strip = RandomStrip(20, 10, 3, 7);
  // Through a PNG, as the pack delivers it (RGBA, 8 bits per channel).
  const std::vector<uint8_t> png = skintest::Png(strip);
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
  btn.SetUpPict(decoded);
  const auto& frames = btn.UpFrames();
  // ASSERT rather than EXPECT, since the loops below index up to frames[2].
  ASSERT_EQ(frames.size(), 3u);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      const QRgb b0 = strip.pixel(x, y), b1 = strip.pixel(x, 10 + y), b2 = strip.pixel(x, 20 + y);
      ASSERT_EQ(skintest::Pixel(frames[0], x, y), b0);
      // Colour accumulates over the blocks while alpha stays that of block 0. With b0 = 0x80112233
      // and b1 = 0xFF010203, frame 1 is 0x80102030.
      ASSERT_EQ(skintest::Pixel(frames[1], x, y), ((b0 ^ b1) & 0xFFFFFF) | (b0 & 0xFF000000));
      ASSERT_EQ(skintest::Pixel(frames[2], x, y), ((b0 ^ b1 ^ b2) & 0xFFFFFF) | (b0 & 0xFF000000));
    }
  }
}

TEST(SkinImgBtn, TimerCyclesFramesWhateverTheStateAndHoverJoinsMidCycle) {
  TImgBtn btn;
  btn.resize(4, 2);
  btn.SetFramesCount(3);
  // Blocks chosen so that frame k is a solid colour k + 1 (XOR of consecutive values).
  auto strip = [](QRgb base) {
    QImage s(4, 6, QImage::Format_ARGB32);
    for (int k = 0; k < 3; ++k) {
      // Stores each frame as its difference from the one before, the inverse of what the button
      // does. For base 0x10 the blocks hold 0x10, 0x01 and 0x03, which accumulate to 0x10, 0x11
      // and 0x12. Block 0 has no predecessor, hence prev = 0.
      const QRgb frame = base + k, prev = k == 0 ? 0 : base + k - 1;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
          s.setPixel(x, k * 2 + y, 0xFF000000 | ((frame ^ prev) & 0xFFFFFF));
    }
    return s;
  };
  // Assigning through the reference bypasses SetUpPict, so no frames exist until the first tick
  // builds them.
  btn.UpPict() = strip(0xFF000010);
  btn.OverPict() = strip(0xFF000020);
  std::vector<QRgb> shown;
  for (int i = 0; i < 4; ++i) {
    btn.OnTimer();  // the first tick builds the frames
    shown.push_back(btn.Picture().pixel(0, 0));
  }
  EXPECT_EQ(shown, (std::vector<QRgb>{0xFF000010, 0xFF000011, 0xFF000012, 0xFF000010}));
  // A tick shows the frame at the index and then advances it: the four ticks show 0, 1, 2, 0 and
  // leave 1.
  EXPECT_EQ(btn.FrameIndex(), 1u);
  btn.OnMouseEnter();
  EXPECT_EQ(btn.Picture().pixel(0, 0), 0xFF000021u);  // hover frame 1 at once
  // Entering showed frame 1 without advancing the index, so this tick shows frame 1 again and only
  // the following one reaches frame 2.
  btn.OnTimer();
  EXPECT_EQ(btn.Picture().pixel(0, 0), 0xFF000021u);
  btn.OnTimer();
  EXPECT_EQ(btn.Picture().pixel(0, 0), 0xFF000022u);
}

TEST(SkinImgBtn, DisablingShowsTheStillPictureThenTheNextTickTheDisabledFrame) {
  TImgBtn btn;
  btn.resize(20, 10);
  btn.SetFramesCount(3);
  btn.DisPict() = RandomStrip(20, 10, 3, 11);
  btn.OnTimer();  // builds frames, shows Up (empty), index -> 1
  ASSERT_EQ(btn.DisFrames().size(), 3u);
  btn.SetEnabled(false);
  EXPECT_EQ(btn.Picture().size(), QSize(20, 30));  // the strip itself, not a frame
  // The index is still 1 from the first tick, so the disabled list is picked up at frame 1, not at
  // its start.
  btn.OnTimer();
  EXPECT_EQ(btn.Picture(), btn.DisFrames()[1]);
}

TEST(SkinImgBtn, StillPictureOfTheControlsSizeGetsNoFrames) {
  StillButton b;
  b.btn.OnTimer();
  // An empty list means the picture is shown as it is; ticks go on without changing it.
  EXPECT_TRUE(b.btn.UpFrames().empty());
  EXPECT_EQ(b.Shown(), kUp);
  b.btn.OnMouseEnter();
  b.btn.OnTimer();
  EXPECT_EQ(b.Shown(), kOver);
}

TEST(SkinImgBtn, StripOfTheWrongSizeShowsTheSizeMessageAndStaysStill) {
  RecordingPresenter boxes;
  // Must be installed before SetUpPict, which shows the message from inside the call. boxes is
  // declared first and so outlives the scope that points to it.
  ScopedPresenter scope(&boxes);
  TImgBtn btn;
  btn.setObjectName("StartBtn");
  btn.resize(20, 10);
  btn.SetFramesCount(3);
  // Three frames of a control 10 high need 30 rows and the strip has 31. The caption gives the
  // actual size first, then the required one.
  btn.SetUpPict(Solid(20, 31, kUp));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, u"20x31; 20x30");
  EXPECT_EQ(boxes.Boxes()[0].text, u"Wymiarowości się nie zgadzają w \"StartBtn\".");
  EXPECT_EQ(boxes.Boxes()[0].icon, MsgIcon::None);
  EXPECT_TRUE(btn.UpFrames().empty());
  // Leaving makes the button choose its normal picture again; with no frames to pick from, that is
  // the whole strip.
  btn.OnMouseLeave();
  EXPECT_EQ(btn.Picture().size(), QSize(20, 31));  // shown whole
}

TEST(SkinImgBtn, FramesCountZeroKeepsTheListsAndShowsFrameZero) {
  TImgBtn btn;
  btn.resize(20, 10);
  btn.SetFramesCount(3);
  btn.UpPict() = RandomStrip(20, 10, 3, 5);
  btn.OnTimer();
  btn.OnTimer();
  ASSERT_EQ(btn.FrameIndex(), 2u);
  // Zero is stored as a count of 1 and resets the index, but leaves the three frames built. With a
  // count of 1 the index wraps to 0 on every tick, so frame 0 stays up.
  btn.SetFramesCount(0);
  EXPECT_EQ(btn.FramesCount(), 1u);
  EXPECT_EQ(btn.FrameIndex(), 0u);
  for (int i = 0; i < 3; ++i) {
    btn.OnTimer();
    ASSERT_EQ(btn.UpFrames().size(), 3u);  // not rebuilt
    EXPECT_EQ(btn.Picture(), btn.UpFrames()[0]);
  }
  // A non-zero count rebuilds on the next tick: the same strip is now wrong for 2 frames.
  RecordingPresenter boxes;
  ScopedPresenter scope(&boxes);
  btn.SetFramesCount(2);
  // Two frames of 10 rows need 20, but the strip has 30. The old list is dropped, and the single
  // box shows that the three empty pictures raise no message.
  btn.OnTimer();
  EXPECT_TRUE(btn.UpFrames().empty());
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, u"20x30; 20x20");
}

TEST(SkinImgBtn, PaletteStripIsConvertedBeforeTheXor) {
  TImgBtn btn;
  btn.resize(2, 1);
  btn.SetFramesCount(2);
  // Row 0 is block 0, both pixels blue; row 1 is block 1, green then blue. XOR on the raw palette
  // indices would give 1 and 0 instead of colours.
  QImage indexed(2, 2, QImage::Format_Indexed8);
  indexed.setColorTable({0xFF0000FFu, 0xFF00FF00u});
  indexed.fill(0);
  indexed.setPixel(0, 1, 1);
  btn.SetUpPict(indexed);
  ASSERT_EQ(btn.UpFrames().size(), 2u);
  EXPECT_EQ(skintest::Pixel(btn.UpFrames()[1], 0, 0), 0xFF00FFFFu);  // blue XOR green
  EXPECT_EQ(skintest::Pixel(btn.UpFrames()[1], 1, 0), 0xFF000000u);  // blue XOR blue
}

TEST(SkinImgBtn, AutoSizeFollowsThePictureAndIntervalReachesTheTimer) {
  TImgBtn btn;
  btn.SetAutoSize(true);
  btn.SetPicture(Solid(198, 40, kUp));
  EXPECT_EQ(btn.size(), QSize(198, 40));
  // The timer is found as a QObject child of the button, so this check depends on that parentage.
  auto* timer = btn.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(btn.Interval(), 1000u);
  EXPECT_EQ(timer->interval(), 1000);
  btn.SetInterval(40);
  EXPECT_EQ(btn.Interval(), 40u);
  EXPECT_EQ(timer->interval(), 40);
  // grab() runs the widget's painting, so this checks what is drawn, not just the stored picture.
  // Alpha is masked off to compare colour alone.
  const QImage grabbed = btn.grab().toImage();
  EXPECT_EQ(skintest::Pixel(grabbed, 10, 10) & 0xFFFFFF, kUp & 0xFFFFFF);
}

// Through the application's own event routing: the pointer grab brings the
// release back to the pressed button even when it happens outside it.
TEST(SkinImgBtn, RealPointerGrabDeliversTheReleaseOutside) {
  // Declared before the button, so that if the ASSERT below returns early, the button is destroyed
  // first and detaches itself from its parent.
  QWidget window;
  window.resize(100, 60);
  StillButton b;
  b.btn.setParent(&window);
  b.btn.move(10, 10);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy clicks(&b.btn, &TImgBtn::clicked);
  QTest::mousePress(&b.btn, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(b.btn.State(), ibDown);
  // In window coordinates this is (80, 50): still within the 100 x 60 window but outside the
  // button, which spans 20 x 10 from (10, 10).
  QTest::mouseRelease(&b.btn, Qt::LeftButton, Qt::NoModifier, QPoint(70, 40));
  EXPECT_EQ(b.btn.State(), ibUp);
  EXPECT_FALSE(b.btn.Pressed());
  EXPECT_EQ(clicks.count(), 0);
  QTest::mouseClick(&b.btn, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(clicks.count(), 1);
  // Disabled while held: the release still clears the pressed state.
  QTest::mousePress(&b.btn, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  b.btn.SetEnabled(false);
  QTest::mouseRelease(&b.btn, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_FALSE(b.btn.Pressed());
  // The release on the disabled button clears the flag without counting as a click, although it
  // happened inside.
  EXPECT_EQ(clicks.count(), 1);
  // A QWidget deletes its children when destroyed. btn is a member of b, so it is detached before
  // the window goes.
  b.btn.setParent(nullptr);
}
