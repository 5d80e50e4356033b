/*
 * Checks Skin::ImageButton by calling its pointer, button and timer methods directly, with no
 * window or event loop. Fixture gives every state a solid picture, so one pixel identifies what is
 * shown, while the strip tests use tiny images whose frames can be worked out by hand. MouseUp and
 * Press report a click through their return value, so the tests read it there instead of listening
 * for a signal.
 */
#include <gtest/gtest.h>

#include "SkinCoreTestUtil.h"
#include "skin/ImageButton.h"

using Skin::Image;
using Skin::ImageButton;
using Skin::MouseButton;
using Skin::Picture;

namespace {

// All opaque and different from each other, so none equals the 0 that Fixture::Shown returns for
// an empty picture.
constexpr uint32_t kUp = 0xFF0000A0u, kOver = 0xFF00A000u, kDown = 0xFFA00000u, kDis = 0xFF505050u;

struct Fixture {
  ImageButton b{"TestBtn"};
  Fixture() {
    b.SetBounds({10, 20, 4, 3});
    b.SetAutoSize(true);
    b.SetUpPict(Picture(Image(4, 3, kUp)));
    b.SetOverPict(Picture(Image(4, 3, kOver)));
    b.SetDownPict(Picture(Image(4, 3, kDown)));
    b.SetDisPict(Picture(Image(4, 3, kDis)));
    // Sets the shown picture explicitly, so the button starts from the normal one before any
    // input.
    b.SetPicture(b.UpPict());
  }
  uint32_t Shown() const { return b.Shown().Empty() ? 0 : b.Shown().Straight().At(0, 0); }
};

}  // namespace

TEST(SkinImageButtonTest, PointerAndButtonsDriveTheStates) {
  Fixture f;
  f.b.OnMouseEnter();
  EXPECT_EQ(f.Shown(), kOver);
  f.b.MouseDown(MouseButton::Right);  // other buttons change nothing
  EXPECT_EQ(f.b.State(), ibOver);
  f.b.MouseDown(MouseButton::Left);
  EXPECT_EQ(f.Shown(), kDown);
  f.b.OnMouseLeave();  // held: leaving changes nothing
  EXPECT_EQ(f.Shown(), kDown);
  // Released outside: no click, the normal picture.
  EXPECT_FALSE(f.b.MouseUp(MouseButton::Left, false));
  EXPECT_EQ(f.Shown(), kUp);
  EXPECT_FALSE(f.b.Pressed());
  // Pressed and released inside: a click, and the normal picture even though
  // the pointer is still over it.
  f.b.MouseDown(MouseButton::Left);
  EXPECT_TRUE(f.b.MouseUp(MouseButton::Left, true));
  EXPECT_EQ(f.b.State(), ibUp);
  EXPECT_EQ(f.Shown(), kUp);
  // A right release clears the pressed flag without a state change.
  f.b.MouseDown(MouseButton::Left);
  // The release is inside, yet it gives no click because it is not the left button's.
  EXPECT_FALSE(f.b.MouseUp(MouseButton::Right, true));
  EXPECT_FALSE(f.b.Pressed());
  EXPECT_EQ(f.b.State(), ibDown);
}

TEST(SkinImageButtonTest, DisabledShowsItsPictureAndIgnoresInput) {
  Fixture f;
  f.b.SetEnabled(false);
  EXPECT_EQ(f.Shown(), kDis);
  EXPECT_EQ(f.b.State(), ibDis);
  f.b.OnMouseEnter();
  f.b.MouseDown(MouseButton::Left);
  EXPECT_FALSE(f.b.MouseUp(MouseButton::Left, true));
  // Press reports whether the click was accepted: false while disabled, true once enabled again
  // below.
  EXPECT_FALSE(f.b.Press());
  EXPECT_EQ(f.Shown(), kDis);
  f.b.SetEnabled(true);
  EXPECT_EQ(f.Shown(), kUp);
  EXPECT_TRUE(f.b.Press());
}

TEST(SkinImageButtonTest, StripFramesXorColourAndKeepTheFirstAlpha) {
  ImageButton b("Strip");
  b.SetBounds({0, 0, 2, 1});
  b.SetFramesCount(3);
  Image strip(2, 3);
  // Colours accumulate down each column: 01, 01^03 = 02, 02^05 = 07 on the left and 10, 10^30 =
  // 20, 20^50 = 70 on the right. Alpha stays 80 and FF from block 0.
  strip.argb = {0x80000001u, 0xFF000010u,   // block 0
                0x00000003u, 0x12000030u,   // block 1: its alpha is never used
                0xFF000005u, 0xFF000050u};  // block 2
  b.SetUpPict(Picture(strip));
  ASSERT_EQ(b.UpFrames().size(), 3u);
  EXPECT_EQ(b.UpFrames()[0].Straight().argb, (std::vector<uint32_t>{0x80000001u, 0xFF000010u}));
  EXPECT_EQ(b.UpFrames()[1].Straight().argb, (std::vector<uint32_t>{0x80000002u, 0xFF000020u}));
  EXPECT_EQ(b.UpFrames()[2].Straight().argb, (std::vector<uint32_t>{0x80000007u, 0xFF000070u}));
  // The ticks run the frames 0, 1, 2, 0 of the current state.
  std::vector<uint32_t> shown;
  for (int i = 0; i < 4; ++i) {
    b.OnTimer();
    shown.push_back(b.Shown().Straight().At(0, 0));
  }
  EXPECT_EQ(shown, (std::vector<uint32_t>{0x80000001u, 0x80000002u, 0x80000007u, 0x80000001u}));
}

TEST(SkinImageButtonTest, WrongStripSizeIsReportedAndShownWhole) {
  // Must exist before SetUpPict, which reports the wrong size during the call. Each entry holds
  // the text first and the caption second.
  skincore::RecordedBoxes boxes;
  ImageButton b("StartBtn");
  b.SetBounds({0, 0, 20, 10});
  b.SetFramesCount(3);
  b.SetUpPict(Picture(Image(20, 31, kUp)));
  EXPECT_TRUE(b.UpFrames().empty());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].second, u"20x31; 20x30");
  EXPECT_NE(boxes.shown[0].first.find(u"\"StartBtn\""), Text::npos);
  // Without frames a tick falls back to the whole picture, so the height is 31 and not 10.
  b.OnTimer();
  EXPECT_EQ(b.Shown().Height(), 31);
}

TEST(SkinImageButtonTest, FramesCountZeroKeepsTheListsBuilt) {
  ImageButton b;
  b.SetBounds({0, 0, 1, 1});
  b.SetFramesCount(2);
  Image strip(1, 2);
  strip.argb = {0xFF000001u, 0xFF000002u};
  b.SetUpPict(Picture(strip));
  b.OnTimer();
  b.SetFramesCount(0);
  EXPECT_EQ(b.FramesCount(), 1u);
  EXPECT_EQ(b.FrameIndex(), 0u);
  EXPECT_EQ(b.UpFrames().size(), 2u);
  // The count is now 1, so both ticks stay on frame 0. Advancing to frame 1 would show 0xFF000003,
  // as 1 XOR 2 is 3.
  b.OnTimer();
  b.OnTimer();
  EXPECT_EQ(b.Shown().Straight().At(0, 0), 0xFF000001u);
}
