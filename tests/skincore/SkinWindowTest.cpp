/*
 * Drives a SkinWindow without a toolkit: its region and drag areas, keyboard and pointer input,
 * language switch and composed pixels. The fixture encodes a pack of solid-colour pictures, loads
 * it into the window and applies language 0, so each fixture test starts from the same state.
 * Distinct colours let a test tell from a single pixel which picture was drawn. Tests that read
 * the region or drag mask build them first, because later answers depend on them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "SkinCoreTestUtil.h"
#include "platform/SkinImages.h"
#include "skin/SkinWindow.h"

using Skin::ControlId;
using Skin::Image;
using Skin::SkinWindow;
using Key = SkinWindow::Key;

namespace {

// Opaque, so the premultiplied value equals the stored one and can be compared with composed
// pixels directly.
constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kCloseColour = 0xFFC00000u;

// A small skin: every picture a solid colour of its control's size, a few
// pixels made clear or soft to show the region's rules.
class SkinWindowTest : public ::testing::Test {
 protected:
  // The decoder has to be in place before the skin is loaded, and the pictures before a language
  // is applied, since the language picks among them.
  void SetUp() override {
    Skin::SetPngDecoder(skincore::Decode);
    std::vector<PngPackFormat::PackImage> images;
    auto add = [&](int32_t id, const Image& image) {
      images.push_back({id, skincore::Encode(image)});
    };
    Image bg(800, 600, kBackground);
    bg.At(181, 465) = 0x40202020u;  // soft, under lblStatus
    // Fully clear, so that composed output must hold 0 here.
    bg.At(0, 0) = 0x00000000u;
    add(SkinImages::kBackground, bg);
    Image close(12, 11, kCloseColour);
    // The stored red stays while the alpha is 0, so a test that finds this pixel cut or undrawn
    // shows that alpha decides, not colour.
    close.At(0, 0) = 0x00C00000u;  // a clear corner, cut from the region
    add(SkinImages::kClose.normal, close);
    add(SkinImages::kClose.hover, Image(12, 11, 0xFFFF0000u));
    for (auto [pair, id] : {std::pair{SkinImages::kMinimise, ControlId::MinBtn},
                            std::pair{SkinImages::kWebsite, ControlId::WebsiteBtn},
                            std::pair{SkinImages::kFacebook, ControlId::FbBtn},
                            std::pair{SkinImages::kDiscord, ControlId::DiscordBtn}}) {
      // Sizes come from the layout table, so these pictures keep fitting if the layout changes.
      const Skin::Rect r = Skin::LayoutOf(id).bounds;
      add(pair.normal, Image(r.width, r.height, 0xFF00A000u));
      add(pair.hover, Image(r.width, r.height, 0xFF00F000u));
    }
    add(SkinImages::kEnglishFlag, Image(19, 12, 0xFF0000FFu));
    add(SkinImages::kSecondLanguageFlag, Image(19, 12, 0xFF00FF00u));
    add(SkinImages::kTotalProgress.background, Image(359, 30, 0xFF000040u));
    add(SkinImages::kTotalProgress.bar, Image(359, 30, 0xFF0000F0u));
    // One set of button pictures per language base. The low byte carries the language and the
    // other channels the state: disabled Start is 0xFF404010 for base 0 and 0xFF404020 for base
    // 100.
    for (int32_t base : {0, 100}) {
      const uint32_t tint = base == 0 ? 0x10u : 0x20u;
      add(SkinImages::StartDisabled(base), Image(198, 40, 0xFF404000u | tint));
      add(SkinImages::StartNormal(base), Image(198, 40, 0xFF808000u | tint));
      add(SkinImages::StartHover(base), Image(198, 40, 0xFFC0C000u | tint));
      add(SkinImages::FullCheckDisabled(base), Image(105, 23, 0xFF400040u | tint));
      add(SkinImages::FullCheckNormal(base), Image(105, 23, 0xFF800080u | tint));
      add(SkinImages::FullCheckHover(base), Image(105, 23, 0xFFC000C0u | tint));
    }
    stored_ = PngPackFormat::Write(images);
    pack_.LoadBytes(stored_);
    window_.LoadSkin(pack_, true);
    // A complete skin must load without a message; boxes_ would have recorded one.
    EXPECT_TRUE(boxes_.shown.empty());
    window_.ApplyLanguage(0, Strings());
  }

  void TearDown() override { Skin::SetPngDecoder(nullptr); }

  // Stands in for the string resources. Ids are the language base plus a number, so Start is 18 in
  // one language and 118 in the other. An id outside the table gives an empty text, which lets the
  // tests see the built-in fallback names.
  static SkinWindow::StringLoader Strings() {
    return [](uint32_t id) -> Text {
      // Entries 0 and 100 hold a font file and a face name parted by a bar; the face is what
      // Look() reports.
      static const std::map<uint32_t, Text> table{{0, u"latin.ttf|Latin Face"},
                                                  {1, u"Loading..."},
                                                  {18, u"Start"},
                                                  {100, u"arabic.ttf|Arabic Face"},
                                                  {101, u"\u062c\u0627\u0631"},
                                                  {118, u"\u0627\u0628\u062f\u0623"}};
      const auto it = table.find(id);
      return it == table.end() ? Text() : it->second;
    };
  }

  // Declared first, so it is already receiving messages when the window is built and is destroyed
  // after it.
  skincore::RecordedBoxes boxes_;
  std::vector<uint8_t> stored_;
  TPngPack pack_{std::nullopt, nullptr};
  SkinWindow window_;
};

}  // namespace

TEST(SkinLayoutTest, TableIsInStackingOrderWithUniqueNames) {
  const auto& layout = Skin::Layout();
  for (size_t i = 0; i < layout.size(); ++i) {
    // A control's enum value must equal its table position, so a new control has to go in at the
    // same place in both.
    EXPECT_EQ(static_cast<size_t>(layout[i].id), i);
    for (size_t j = 0; j < i; ++j) EXPECT_STRNE(layout[i].name, layout[j].name);
  }
  // The keyboard test's wrap from the last control to the first relies on these two ends.
  EXPECT_EQ(Skin::FocusOrder().front(), ControlId::StartBtn);
  EXPECT_EQ(Skin::FocusOrder().back(), ControlId::CloseBtn);
}

TEST(SkinLayoutTest, ReadingOrderFollowsTheFirstStrongLetter) {
  // Digits and spaces have no direction of their own, so the Arabic letter decides here; with
  // digits and a percent sign alone the answer is left to right.
  EXPECT_TRUE(Skin::IsRightToLeft(u"123 \u062c\u0627\u0631"));
  EXPECT_FALSE(Skin::IsRightToLeft(u"Loading \u062c"));
  EXPECT_FALSE(Skin::IsRightToLeft(u"42%"));
}

TEST_F(SkinWindowTest, RegionKeepsControlsAndCutsClearPixels) {
  window_.BuildRegion();
  const Skin::Mask& region = window_.Region();
  EXPECT_TRUE(region.At(790, 55));    // Panel1's rectangle, though hidden
  EXPECT_FALSE(region.At(676, 340));  // Close's clear corner
  EXPECT_TRUE(region.At(677, 340));
  // The pair at 181 and 182 differs only in the background's alpha, 0x40 against opaque, so it
  // isolates the rule for soft pixels.
  EXPECT_FALSE(region.At(181, 465));  // soft background under a label only
  EXPECT_TRUE(region.At(182, 465));
  EXPECT_FALSE(region.At(10, 10));    // file_progress is hidden
  EXPECT_FALSE(region.At(400, 100));  // bare artwork belongs to the background layer
  EXPECT_TRUE(region.At(775, 10));    // the flags show with a second language
}

TEST_F(SkinWindowTest, DragAreasAreTheLabelsAndTheTotalBar) {
  window_.BuildRegion();
  window_.BuildDragMask();
  // The mask is about place, not state: StartBtn is disabled at this point and still does not
  // drag.
  struct Case {
    int x, y;
    bool drags;
  } cases[] = {
      {200, 460, true},   // lblStatus
      {170, 440, true},   // total_progress
      {210, 390, true},   // speedStatus
      {530, 430, false},  // StartBtn
      {10, 10, false},    // hidden file_progress
  };
  for (const Case& c : cases)
    EXPECT_EQ(window_.DragMask().At(c.x, c.y), c.drags) << c.x << "," << c.y;
  // Outside the front layer's region the background layer takes the press.
  EXPECT_TRUE(window_.DragsAt(400, 100));
  // This point lies inside the region, so the front layer answers, and a button there keeps the
  // press for itself.
  EXPECT_FALSE(window_.DragsAt(680, 345));  // on Close
}

TEST_F(SkinWindowTest, KeyboardWalksTheFocusOrderAndPresses) {
  // Start and Full check start disabled: Tab skips them.
  EXPECT_EQ(window_.KeyPress(Key::Tab).click, std::nullopt);
  // With no earlier focus set, Tab lands on the first control in focus order that can take it.
  EXPECT_EQ(window_.Focused(), ControlId::WebsiteBtn);
  EXPECT_EQ(window_.KeyPress(Key::Enter).click, ControlId::WebsiteBtn);
  window_.KeyPress(Key::Tab);
  window_.KeyPress(Key::Tab);
  window_.KeyPress(Key::Tab);  // Forum and Cp are hidden: on to the flags
  EXPECT_EQ(window_.Focused(), ControlId::engBtn);
  // Enabling Start makes the head of the focus order reachable, so the wrap below lands there and
  // not on a later control.
  window_.Button(ControlId::StartBtn).SetEnabled(true);
  window_.SetFocused(ControlId::CloseBtn);
  window_.KeyPress(Key::Tab);  // wraps
  EXPECT_EQ(window_.Focused(), ControlId::StartBtn);
  EXPECT_EQ(window_.KeyPress(Key::Space).click, ControlId::StartBtn);
  // Going back from the first control wraps to the last.
  window_.KeyPress(Key::BackTab);
  EXPECT_EQ(window_.Focused(), ControlId::CloseBtn);
  // Escape asks for the window to close through its own flag, whichever control has the focus;
  // here the focus happens to be on Close.
  EXPECT_TRUE(window_.KeyPress(Key::Escape).close);
  // A button disabled under the focus presses nothing.
  window_.Button(ControlId::CloseBtn).SetEnabled(false);
  EXPECT_EQ(window_.KeyPress(Key::Enter).click, std::nullopt);
}

TEST_F(SkinWindowTest, PointerHoversPressesAndClicksInside) {
  // The offset of 5 used below keeps the pointer away from the picture's clear corner at (0, 0).
  const Skin::Rect close = window_.Bounds(ControlId::CloseBtn);
  window_.PointerMove(close.left + 5, close.top + 5);
  EXPECT_EQ(window_.Button(ControlId::CloseBtn).State(), ibOver);
  window_.PointerDown(close.left + 5, close.top + 5, Skin::MouseButton::Left);
  EXPECT_EQ(window_.Button(ControlId::CloseBtn).State(), ibDown);
  // The release is one pixel away from the press. It still clicks, because both lie on the same
  // button.
  EXPECT_EQ(window_.PointerUp(close.left + 6, close.top + 5, Skin::MouseButton::Left),
            ControlId::CloseBtn);
  // Pressed, dragged off and released outside: no click.
  window_.PointerDown(close.left + 5, close.top + 5, Skin::MouseButton::Left);
  window_.PointerMove(300, 300);
  // The pressed button keeps hold of the pointer and stays down outside its bounds until the
  // release.
  EXPECT_EQ(window_.Button(ControlId::CloseBtn).State(), ibDown);
  EXPECT_EQ(window_.PointerUp(300, 300, Skin::MouseButton::Left), std::nullopt);
  EXPECT_EQ(window_.Button(ControlId::CloseBtn).State(), ibUp);
  // The disabled Start button takes no click.
  window_.PointerDown(530, 430, Skin::MouseButton::Left);
  EXPECT_EQ(window_.PointerUp(530, 430, Skin::MouseButton::Left), std::nullopt);
}

TEST_F(SkinWindowTest, LanguageSwitchSetsPicturesNamesAndReadingOrder) {
  EXPECT_EQ(window_.AccessibleName(ControlId::StartBtn), u"Start");
  EXPECT_EQ(window_.Look().fontFace, u"Latin Face");
  EXPECT_FALSE(window_.Look().rightToLeft);
  // 0x404000 is the disabled Start picture and 0x10 the tint of base 0.
  EXPECT_EQ(window_.Button(ControlId::StartBtn).Shown().Straight().At(0, 0), 0xFF404010u);

  const Skin::LanguageLook look = window_.ApplyLanguage(100, Strings());
  EXPECT_TRUE(look.rightToLeft);
  EXPECT_EQ(look.fontFace, u"Arabic Face");
  EXPECT_EQ(window_.AccessibleName(ControlId::StartBtn), u"\u0627\u0628\u062f\u0623");
  EXPECT_EQ(window_.AccessibleName(ControlId::FullCheckBtn), u"Full check");  // fallback
  EXPECT_EQ(window_.AccessibleName(ControlId::lblStatus), u"");
  // Still disabled, but now with the 0x20 tint, so the switch replaced the picture without
  // touching the state.
  EXPECT_EQ(window_.Button(ControlId::StartBtn).Shown().Straight().At(0, 0), 0xFF404020u);
  window_.Button(ControlId::StartBtn).SetEnabled(true);
  // Enabling after the switch must pick the normal picture of the new language, not the one loaded
  // for the old.
  EXPECT_EQ(window_.Button(ControlId::StartBtn).Shown().Straight().At(0, 0), 0xFF808020u);
  for (const Skin::TextPlace& place : window_.TextPlaces()) EXPECT_TRUE(place.rightToLeft);
  EXPECT_EQ(window_.TextPlaces().size(), 3u);
  EXPECT_EQ(window_.AccessibleRole(ControlId::total_progress), Skin::Role::ProgressBar);
  window_.Bar(ControlId::total_progress).SetPosition(42);
  EXPECT_EQ(window_.AccessibleValue(ControlId::total_progress), "42%");
}

TEST_F(SkinWindowTest, FrontLayerComposesBackgroundButtonsBarsAndFocus) {
  window_.Bar(ControlId::total_progress).SetPosition(50);
  // A focus change alters what is drawn, so it has to raise the version even though no picture or
  // position changes.
  const uint64_t before = window_.Version();
  window_.SetFocused(ControlId::WebsiteBtn);
  EXPECT_GT(window_.Version(), before);
  const Skin::Pixels front = window_.ComposeFront();
  ASSERT_EQ(front.width, 800);
  ASSERT_EQ(front.height, 600);
  EXPECT_EQ(front.At(400, 100), kBackground);
  EXPECT_EQ(front.At(0, 0), 0u);  // clear background pixel
  // The pack stores straight colour while composed output is premultiplied: 32 * 64 / 255 rounds
  // to 8, giving 0x40080808.
  EXPECT_EQ(front.At(181, 465), Skin::Premultiply(0x40202020u));
  EXPECT_EQ(front.At(680, 345), kCloseColour);
  EXPECT_EQ(front.At(676, 340), kBackground);        // the button's clear corner
  // At 50 percent the fill is 359 * 50 / 100 = 179 pixels, so offset 10 is inside it and offset
  // 300 beyond.
  EXPECT_EQ(front.At(163 + 10, 440), 0xFF0000F0u);   // the bar up to 50%
  EXPECT_EQ(front.At(163 + 300, 440), 0xFF000040u);  // then its background
  EXPECT_EQ(front.At(10, 40), kBackground);          // hidden Forum draws nothing
  const Skin::Rect web = window_.Bounds(ControlId::WebsiteBtn);
  EXPECT_EQ(front.At(web.left, web.top), 0xFFFFFFFFu);  // the outline's first dot
  EXPECT_EQ(front.At(web.left + 1, web.top), 0xFF141414u);
  // Five pixels in, the button's own colour shows: the focus outline touches just the edge.
  EXPECT_EQ(front.At(web.left + 5, web.top + 5), 0xFF00A000u);

  // One window: the front layer only inside its region.
  window_.BuildRegion();
  const Skin::Pixels pair = window_.ComposeWindow();
  EXPECT_EQ(pair.At(680, 345), kCloseColour);
  // Drawing the soft pixel from both layers would blend it twice and lift its alpha from 64 to
  // about 112.
  EXPECT_EQ(pair.At(181, 465), Skin::Premultiply(0x40202020u));  // cut: the background alone
  EXPECT_EQ(pair.At(web.left, web.top), 0xFFFFFFFFu);
  // The background layer on its own keeps the clear pixel clear.
  EXPECT_EQ(window_.ComposeBackground().At(0, 0), 0u);
  EXPECT_EQ(window_.ComposeBackground().At(5, 5), kBackground);
}

TEST_F(SkinWindowTest, ComposingIntoTheSameBufferAgainEqualsAWholePass) {
  // Bars that move, grow, move away and hide redraw only their rectangles;
  // other changes redraw everything. Either way the picture must be the one a
  // whole pass makes, at every scale (scaled edges round on their own).
  window_.Bar(ControlId::file_progress).SetBar(Skin::Picture(Image(359, 12, 0xFFF0F000u)));
  window_.Bar(ControlId::file_progress).SetBackground(Skin::Picture(Image(359, 12, 0x80400000u)));
  // The steps run in order and build on one another, mixing bar changes with a focus change that
  // takes the whole-redraw path.
  const std::vector<std::function<void()>> steps{
      [&] { window_.Bar(ControlId::total_progress).SetPosition(37); },
      [&] { window_.Bar(ControlId::file_progress).SetPosition(81); },
      [&] { window_.Bar(ControlId::total_progress).SetPosition(12); },  // shrinks
      [&] { window_.SetFocused(ControlId::StartBtn); },
      [&] {
        // A move must repaint two places, the one left behind and the new one. The bar also
        // narrows here: at 81 percent its fill goes from 290 to 243 pixels.
        window_.Bar(ControlId::file_progress).SetBounds({150, 390, 300, 12});
      },  // moves
      [&] { window_.Bar(ControlId::total_progress).SetPosition(99); },
      [&] { window_.SetVisible(ControlId::file_progress, false); },
      [&] { window_.Bar(ControlId::total_progress).SetPosition(64); },
  };
  for (double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    // The last round hid this bar. Its position and bounds carry over from one scale to the next;
    // just the visibility is put back.
    window_.SetVisible(ControlId::file_progress, true);
    // Empty at first, so the first call has to draw everything; later calls find the previous
    // step's picture in it.
    Skin::Pixels kept;
    window_.ComposeFrontInto(kept, scale);
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(i);
      steps[i]();
      window_.ComposeFrontInto(kept, scale);
      // ComposeFront draws into a fresh buffer, so a stale pixel left in kept shows up as a
      // difference. The test stops there because later steps would start from the wrong picture.
      ASSERT_EQ(kept, window_.ComposeFront(scale));
    }
  }
}
