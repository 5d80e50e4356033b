/*
 * Turns a fixed table of controls into a window that is painted, clicked and read without any
 * toolkit. Layout data seeds the buttons and bars in the constructor, pictures arrive through
 * LoadSkin and ApplyLanguage, and the masks are then built from whatever is visible at that
 * moment. Input runs through a hit test into hover, capture and focus, which decide what each
 * button hears. Button and bar callbacks feed a shared dirty record and version number, and the
 * compose functions draw the controls in table order, redrawing only part of a reused buffer when
 * just bars changed.
 */
#include "skin/SkinWindow.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/SkinImages.h"
#include "platform/TextIds.h"
#include "skin/TPngPack.h"

namespace Skin {
namespace {

using K = ControlKind;
using C = ControlId;

constexpr uint32_t kStatusColour = 0xAAA39C;  // R 170, G 163, B 156
constexpr uint32_t kSpeedColour = 0x9B9189;   // R 155, G 145, B 137

// The row order carries two meanings: LayoutOf indexes the table by the enum value, and drawing
// runs from first to last while ButtonAt searches from last to first. A row moved or inserted here
// must move in ControlId as well. A non-zero tag on a visible row that is not a button makes its
// rectangle a drag area.
const std::array<ControlLayout, kControlCount> kLayout{{
    {C::background, "background", K::Image, {0, 0, 800, 600}, 0, true, true, 0, nullptr},
    {C::file_progress,
     "file_progress",
     K::ProgressBar,
     {8, 8, 427, 23},
     1,
     false,
     true,
     0,
     nullptr},
    {C::CloseBtn, "CloseBtn", K::Button, {676, 340, 12, 11}, 0, true, true, 0, nullptr},
    {C::total_progress,
     "total_progress",
     K::ProgressBar,
     {163, 429, 359, 30},
     1,
     true,
     true,
     0,
     nullptr},
    {C::MinBtn, "MinBtn", K::Button, {652, 358, 12, 11}, 0, true, true, 0, nullptr},
    {C::WebsiteBtn, "WebsiteBtn", K::Button, {705, 311, 27, 26}, 0, true, true, 0, nullptr},
    {C::ForumBtn, "ForumBtn", K::Button, {8, 37, 121, 21}, 0, false, false, 0, nullptr},
    {C::FbBtn, "FbBtn", K::Button, {705, 343, 27, 26}, 0, true, true, 0, nullptr},
    {C::CpBtn, "CpBtn", K::Button, {8, 64, 121, 21}, 0, false, false, 0, nullptr},
    {C::downloadStatus,
     "downloadStatus",
     K::Label,
     {180, 412, 203, 18},
     1,
     true,
     true,
     kStatusColour,
     u""},
    {C::StartBtn, "StartBtn", K::Button, {525, 423, 198, 40}, 0, true, false, 0, nullptr},
    {C::FullCheckBtn, "FullCheckBtn", K::Button, {571, 479, 105, 23}, 0, true, false, 0, nullptr},
    {C::lblStatus,
     "lblStatus",
     K::Label,
     {180, 457, 345, 18},
     1,
     true,
     true,
     kStatusColour,
     u"Loading..."},
    {C::engBtn, "engBtn", K::Button, {773, 8, 19, 12}, 0, false, false, 0, nullptr},
    {C::secondlangBtn,
     "secondlangBtn",
     K::Button,
     {773, 26, 19, 12},
     100,
     false,
     false,
     0,
     nullptr},
    {C::speedStatus,
     "speedStatus",
     K::Label,
     {206, 387, 188, 19},
     1,
     true,
     true,
     kSpeedColour,
     u""},
    {C::DiscordBtn, "DiscordBtn", K::Button, {704, 374, 29, 28}, 0, true, true, 0, nullptr},
    {C::Panel1, "Panel1", K::Panel, {784, 50, 465, 17}, 0, false, true, 0, nullptr},
}};

// Each of the eleven buttons in kLayout appears here once. NextFocus walks this list alone, so a
// button left out could not be reached with Tab.
constexpr std::array<ControlId, 11> kFocusOrder{
    C::StartBtn, C::FullCheckBtn, C::WebsiteBtn,    C::FbBtn,  C::DiscordBtn, C::ForumBtn,
    C::CpBtn,    C::engBtn,       C::secondlangBtn, C::MinBtn, C::CloseBtn};

// Scales the edges and takes the size from their difference, so rectangles that touch in window
// pixels still touch after rounding. For {773, 8, 19, 12} at 1.5 the left edge becomes 1160 and
// the right edge 1188, giving a width of 28, where scaling the width alone would give 29.
Rect ScaleRect(const Rect& r, double s) {
  const int l = static_cast<int>(std::lround(r.left * s));
  const int t = static_cast<int>(std::lround(r.top * s));
  const int right = static_cast<int>(std::lround(r.Right() * s));
  const int bottom = static_cast<int>(std::lround(r.Bottom() * s));
  return {l, t, right - l, bottom - t};
}

// The top-left `w` x `h` part of `p` (smaller when `p` is).
Pixels Cropped(const Pixels& p, int w, int h) {
  Pixels out(std::min(w, p.width), std::min(h, p.height));
  CopyRect(out, p, out.Bounds(), 0, 0);
  return out;
}

// Draws `pixels` (window pixels, `w` x `h` of them shown from the top-left)
// into the window rectangle at (x, y) of an output scaled by `s`; `picture`,
// when given, is what `pixels` came from (its double-size picture and its
// kept resample serve scaled screens).
// `out` may be a part of the whole output: its top-left pixel is output pixel
// `origin` (what is drawn lands clipped to the part).
void Place(Pixels& out, const Pixels& pixels, const Picture* picture, int x, int y, int w, int h,
           double s, bool opaque, std::pair<int, int> origin = {0, 0}) {
  if (pixels.Empty() || w <= 0 || h <= 0) return;
  const bool whole = w >= pixels.width && h >= pixels.height;
  // Moves the target from output coordinates into those of the part. Opaque sources replace what
  // is there, including their transparent pixels, while the others blend over it.
  auto put = [&](const Pixels& p, int px, int py) {
    px -= origin.first;
    py -= origin.second;
    if (opaque) {
      CopyRect(out, p, p.Bounds(), px, py);
    } else {
      DrawOver(out, p, px, py);
    }
  };
  if (s == 1.0) {
    put(whole ? pixels : Cropped(pixels, w, h), x, y);
    return;
  }
  // The target comes from the smaller of the picture and the space given, so a small picture is
  // not stretched to fill its control. Cropping happens before scaling, and a cropped picture
  // cannot use the Picture's own scaled copies, as those show all of it.
  const int sw = std::min(w, pixels.width), sh = std::min(h, pixels.height);
  const Rect target = ScaleRect({x, y, sw, sh}, s);
  if (picture != nullptr && whole) {
    put(picture->ScaledTo(target.width, target.height), target.left, target.top);
  } else {
    put(ScaledSmooth(whole ? pixels : Cropped(pixels, w, h), target.width, target.height),
        target.left, target.top);
  }
}

}  // namespace

// Lists the border pixels once around as a ring and colours them by their position in it, so the
// dots run on evenly past the corners. Each ring pixel is then repeated inwards for the thickness
// `t`.
void DrawFocusOutline(Pixels& out, const Rect& bounds, double s) {
  const Rect r = ScaleRect(bounds, s);
  const int t = std::max(1, static_cast<int>(std::lround(s)));
  // Smaller rectangles have no room for two borders side by side. With `t` at least 1 this also
  // ensures two rows and two columns, so the four loops below add no pixel twice.
  if (r.width < 2 * t || r.height < 2 * t) return;
  std::vector<std::pair<int, int>> ring;  // clockwise from the top-left corner
  for (int x = 0; x < r.width; ++x) ring.emplace_back(x, 0);
  for (int y = 1; y < r.height; ++y) ring.emplace_back(r.width - 1, y);
  for (int x = r.width - 2; x >= 0; --x) ring.emplace_back(x, r.height - 1);
  for (int y = r.height - 2; y >= 1; --y) ring.emplace_back(0, y);
  for (size_t i = 0; i < ring.size(); ++i) {
    // Groups of `t` pixels share a colour, and one group in three is light. At thickness 1 pixel 0
    // is light and 1 and 2 are dark; at thickness 2 pixels 0 and 1 are light and 2 to 5 are dark.
    const bool light = (i / static_cast<size_t>(t)) % 3 == 0;
    const uint32_t colour = light ? 0xFFFFFFFFu : 0xFF141414u;
    for (int k = 0; k < t; ++k) {
      // Thicker lines grow inwards.
      const int x = r.left + ring[i].first +
                    (ring[i].first == 0             ? k
                     : ring[i].first == r.width - 1 ? -k
                                                    : 0);
      const int y = r.top + ring[i].second +
                    (ring[i].second == 0              ? k
                     : ring[i].second == r.height - 1 ? -k
                                                      : 0);
      if (out.Bounds().Contains(x, y)) out.At(x, y) = colour;
    }
  }
}

namespace {

// Gives the part after the first bar, so "file|face" yields "face". An entry without a bar comes
// back whole.
Text AfterBar(const Text& entry) {
  const auto bar = entry.find(u'|');
  return bar == Text::npos ? entry : entry.substr(bar + 1);
}

}  // namespace

const std::array<ControlLayout, kControlCount>& Layout() { return kLayout; }

const ControlLayout& LayoutOf(ControlId id) { return kLayout[static_cast<size_t>(id)]; }

std::span<const ControlId> FocusOrder() { return kFocusOrder; }

// The first character in either group of ranges decides, so digits, spaces and ASCII punctuation
// before it are passed over. A text with no such character, or an empty one, counts as left to
// right.
bool IsRightToLeft(const Text& text) {
  for (const char16_t c : text) {
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
        (c >= 0xFE70 && c <= 0xFEFF))
      return true;
    // Despite its name this also covers Greek and Cyrillic. 0x00D7 and 0x00F7 are the
    // multiplication and division signs, which sit among the accented letters but say nothing
    // about direction.
    const bool latin = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                       (c >= 0x00C0 && c <= 0x024F && c != 0x00D7 && c != 0x00F7) ||
                       (c >= 0x0370 && c <= 0x052F);
    if (latin) return false;
  }
  return false;
}

// Copies the first state out of the table into the live controls. The callbacks are attached after
// the setters of each control, so setting up does not raise the version. They capture `this`,
// which is one reason the window must stay at one address.
SkinWindow::SkinWindow() {
  for (const ControlLayout& entry : kLayout) {
    Control& c = At(entry.id);
    c.visible = entry.visible;
    if (entry.kind == K::Button) {
      c.button.SetName(entry.name);
      c.button.SetBounds(entry.bounds);
      c.button.SetAutoSize(true);
      if (!entry.enabled) c.button.SetEnabled(false);
      c.button.SetVisible(entry.visible);
      c.button.changed = [this] { Changed(); };
    } else if (entry.kind == K::ProgressBar) {
      c.bar.SetBounds(entry.bounds);
      c.bar.SetMax(100);
      c.bar.SetVisible(entry.visible);
      c.bar.changed = [this, id = entry.id] { BarChanged(id); };
    }
  }
}

// The dirty flag and the version are updated before the callback runs, so a listener that composes
// at once or reads Version() sees the new state.
void SkinWindow::Changed() {
  FFrontDirty.all = true;
  ++FVersion;
  if (changed) changed();
}

void SkinWindow::BarChanged(ControlId id) {
  // Where the bar is and where it was when last marked: a bar that moved or
  // shrank leaves its old place to be drawn again too.
  const Rect now = At(id).bar.Bounds();
  Rect& before = FFrontDirty.barBefore[static_cast<size_t>(id)];
  for (const Rect& r : {now, before}) {
    if (r.Empty()) continue;
    if (FFrontDirty.area.Empty()) {
      FFrontDirty.area = r;
    } else {
      // Grows the area to the box around both rectangles, in window pixels. Joining {163, 429,
      // 359, 30} with {8, 8, 427, 23} gives {8, 8, 514, 451}; the pixels between the bars are
      // redrawn too, which costs time but changes nothing.
      const Rect& a = FFrontDirty.area;
      const int l = std::min(a.left, r.left), t = std::min(a.top, r.top);
      FFrontDirty.area = {l, t, std::max(a.Right(), r.Right()) - l,
                          std::max(a.Bottom(), r.Bottom()) - t};
    }
  }
  before = now;
  ++FVersion;
  if (changed) changed();
}

void SkinWindow::LoadBackground(const TPngPack& pack) {
  // Only the pointer is kept. ApplyLanguage reads pictures through it at every later language
  // switch.
  FPack = &pack;
  FBackground = pack.GetPicture(SkinImages::kBackground);
  Changed();
}

void SkinWindow::LoadSkin(const TPngPack& pack, bool secondLanguage) {
  LoadBackground(pack);
  // The pressed state shows the normal picture. `initial` also makes that picture the current one;
  // the two buttons passed false start hidden in the layout. Start and Full check are absent here
  // because their pictures depend on the language, and ApplyLanguage supplies them.
  auto button = [&](ControlId id, SkinImages::ButtonPair ids, bool initial) {
    ImageButton& b = Button(id);
    const Picture normal = pack.PictureOrEmpty(ids.normal);
    const Picture hover = pack.PictureOrEmpty(ids.hover);
    b.SetUpPict(normal);
    b.SetDownPict(normal);
    b.SetOverPict(hover);
    if (initial) b.SetPicture(normal);
  };
  button(C::CloseBtn, SkinImages::kClose, true);
  button(C::MinBtn, SkinImages::kMinimise, true);
  button(C::WebsiteBtn, SkinImages::kWebsite, true);
  button(C::FbBtn, SkinImages::kFacebook, true);
  button(C::DiscordBtn, SkinImages::kDiscord, true);
  button(C::ForumBtn, SkinImages::kForum, false);
  button(C::CpBtn, SkinImages::kControlPanel, false);
  for (auto [id, image] : {std::pair{C::engBtn, SkinImages::kEnglishFlag},
                           std::pair{C::secondlangBtn, SkinImages::kSecondLanguageFlag}}) {
    ImageButton& b = Button(id);
    const Picture flag = pack.PictureOrEmpty(image);
    b.SetUpPict(flag);
    b.SetDownPict(flag);
    b.SetOverPict(flag);
    b.SetDisPict(flag);
    b.SetPicture(flag);
    // A skin that carries the flags shows the language buttons when the
    // string table has a second language to switch to.
    if (!flag.Empty() && secondLanguage) {
      b.SetEnabled(true);
      b.SetVisible(true);
    }
  }
  for (auto [id, ids] : {std::pair{C::file_progress, SkinImages::kFileProgress},
                         std::pair{C::total_progress, SkinImages::kTotalProgress}}) {
    ProgressBar& bar = Bar(id);
    const Picture bg = pack.PictureOrEmpty(ids.background);
    // A pack without this picture leaves the bar's present background in place, whereas the other
    // three parts are set even when empty.
    if (!bg.Empty()) bar.SetBackground(bg);
    bar.SetBar(pack.PictureOrEmpty(ids.bar));
    bar.SetPeak(pack.PictureOrEmpty(ids.peak));
    bar.SetDecoration(pack.PictureOrEmpty(ids.decoration));
  }
  Changed();
}

// String ids are offsets from `base`: with base 100 the font entry is 100, the direction is judged
// from 101, and a button's name is at 100 plus its entry id. Names are set even when no pack is
// loaded; only the pictures need one.
LanguageLook SkinWindow::ApplyLanguage(int32_t base, const StringLoader& loadStr) {
  FLangBase = base;
  FLook.fontFace = AfterBar(loadStr(static_cast<uint32_t>(base)));
  // The second language reads right to left; its texts say so themselves.
  FLook.rightToLeft = IsRightToLeft(loadStr(static_cast<uint32_t>(base) + 1));
  // What a screen reader says for the buttons whose words are in their pictures.
  FNames = {};
  auto name = [&](ControlId id, TextIds::Entry entry) {
    Text t = loadStr(static_cast<uint32_t>(base) + entry.id);
    // An absent or untranslated string shows up as empty text, and the fallback keeps the button
    // from being nameless to a screen reader.
    FNames[static_cast<size_t>(id)] = t.empty() ? Text(entry.fallback) : t;
  };
  name(C::StartBtn, TextIds::kStartButton);
  name(C::FullCheckBtn, TextIds::kFullCheckButton);
  name(C::CloseBtn, TextIds::kCloseButton);
  name(C::MinBtn, TextIds::kMinimiseButton);
  name(C::WebsiteBtn, TextIds::kWebsiteButton);
  if (FPack != nullptr) {
    // Written into the state pictures directly: the frame lists stay as they are.
    auto pictures = [&](ControlId id, int32_t disabled, int32_t normal, int32_t hover) {
      ImageButton& b = Button(id);
      b.DisPict() = FPack->GetPicture(disabled);
      // Assigning to a state picture does not choose the one on show, so the current picture is
      // set by hand from the enabled state, here for a disabled button and below for an enabled
      // one.
      if (!b.Enabled()) b.SetPicture(b.DisPict());
      b.UpPict() = FPack->GetPicture(normal);
      b.DownPict() = b.UpPict();
      if (b.Enabled()) b.SetPicture(b.UpPict());
      b.OverPict() = FPack->GetPicture(hover);
    };
    pictures(C::FullCheckBtn, SkinImages::FullCheckDisabled(base),
             SkinImages::FullCheckNormal(base), SkinImages::FullCheckHover(base));
    pictures(C::StartBtn, SkinImages::StartDisabled(base), SkinImages::StartNormal(base),
             SkinImages::StartHover(base));
  }
  Changed();
  return FLook;
}

// Every control slot holds both a button and a bar, whatever its kind. The check stops a caller
// from silently changing the unused half of, say, a label. Bar() guards the other half in the same
// way.
ImageButton& SkinWindow::Button(ControlId id) {
  if (LayoutOf(id).kind != K::Button) throw std::logic_error("not a button");
  return At(id).button;
}

const ImageButton& SkinWindow::Button(ControlId id) const {
  return const_cast<SkinWindow*>(this)->Button(id);
}

ProgressBar& SkinWindow::Bar(ControlId id) {
  if (LayoutOf(id).kind != K::ProgressBar) throw std::logic_error("not a progress bar");
  return At(id).bar;
}

const ProgressBar& SkinWindow::Bar(ControlId id) const {
  return const_cast<SkinWindow*>(this)->Bar(id);
}

// Buttons and bars answer with their own live rectangles, which can differ from the table once
// they are resized or moved. The other kinds have no state of their own and keep the table's
// bounds.
Rect SkinWindow::Bounds(ControlId id) const {
  switch (LayoutOf(id).kind) {
    case K::Button:
      return At(id).button.Bounds();
    case K::ProgressBar:
      return At(id).bar.Bounds();
    default:
      return LayoutOf(id).bounds;
  }
}

bool SkinWindow::Visible(ControlId id) const {
  switch (LayoutOf(id).kind) {
    case K::Button:
      return At(id).button.Visible();
    case K::ProgressBar:
      return At(id).bar.Visible();
    default:
      return At(id).visible;
  }
}

// Buttons and bars report the change through their own callbacks, so only the remaining kinds call
// Changed() here. A hidden button gives up the focus, as the focus must rest on a visible one.
void SkinWindow::SetVisible(ControlId id, bool visible) {
  switch (LayoutOf(id).kind) {
    case K::Button:
      At(id).button.SetVisible(visible);
      if (!visible && FFocus == id) FFocus.reset();
      return;
    case K::ProgressBar:
      At(id).bar.SetVisible(visible);
      return;
    default:
      if (At(id).visible == visible) return;
      At(id).visible = visible;
      Changed();
  }
}

bool SkinWindow::Enabled(ControlId id) const {
  return LayoutOf(id).kind == K::Button ? At(id).button.Enabled() : true;
}

// Works in window pixels at scale 1, in two passes: first the shape of the controls, then the
// removal of pixels where the front layer would have nothing solid to show. A later change of
// visibility or picture does not alter the mask until this runs again.
void SkinWindow::BuildRegion() {
  // The union of the controls' rectangles, with every fully transparent pixel
  // of a button toggled (exclusive or) out of it.
  Mask bits(kFormWidth, kFormHeight);
  bits.Fill(LayoutOf(C::Panel1).bounds, 255);
  for (const ControlLayout& entry : kLayout) {
    // The background is left out because its rectangle is the whole form and would fill the mask
    // completely.
    if (!Visible(entry.id) || entry.id == C::background) continue;
    const Rect r = Bounds(entry.id);
    // Filling first means the toggle below turns 255 into 0 inside the rectangle, even where a
    // control lower in the stack had already set the pixel. The topmost button therefore decides
    // its own holes.
    bits.Fill(r, 255);
    if (entry.kind != K::Button) continue;
    const Picture& pic = At(entry.id).button.Shown();
    if (!pic.HasAlpha()) continue;
    const Image& img = pic.Straight();
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const int px = r.left + x, py = r.top + y;
        // A picture can reach past the edge of the form, so each pixel is checked against the mask
        // before it is written.
        if ((img.At(x, y) >> 24) == 0 && px >= 0 && py >= 0 && px < bits.width && py < bits.height)
          bits.bits[static_cast<size_t>(py) * bits.width + px] ^= 255;
      }
    }
  }
  // Where the background picture lets the desktop show (alpha below 255) and
  // no button or bar paints, the front layer shows nothing: the background
  // layer beneath draws those pixels.
  Mask painted(kFormWidth, kFormHeight);
  // Labels and the panel are not counted as painted, since DrawFront draws neither. A label's
  // rectangle therefore stays in the region only where the background under it is opaque.
  for (const ControlLayout& entry : kLayout) {
    if ((entry.kind == K::Button || entry.kind == K::ProgressBar) && Visible(entry.id))
      painted.Fill(Bounds(entry.id), 255);
  }
  const Image& bg = FBackground.Straight();
  for (int y = 0; y < bits.height; ++y) {
    for (int x = 0; x < bits.width; ++x) {
      const size_t i = static_cast<size_t>(y) * bits.width + x;
      // Pixels beyond a background smaller than the form count as transparent.
      const bool transparent = y >= bg.height || x >= bg.width || (bg.At(x, y) >> 24) < 255;
      if (bits.bits[i] != 0 && painted.bits[i] == 0 && transparent) bits.bits[i] = 0;
    }
  }
  FRegion = std::move(bits);
}

void SkinWindow::BuildDragMask() {
  FDragMask = Mask(kFormWidth, kFormHeight);
  for (const ControlLayout& entry : kLayout) {
    // The kind test is needed besides the tag: secondlangBtn carries tag 100 and would otherwise
    // drag the window instead of taking clicks.
    if (!Visible(entry.id) || entry.tag == 0 || entry.kind == K::Button) continue;
    FDragMask.Fill(Bounds(entry.id), 255);
  }
}

bool SkinWindow::DragsAt(int x, int y) const {
  return FDragMask.At(x, y) || (FRegion.width > 0 && !FRegion.At(x, y));
}

// Tests the rectangle, not the picture's transparent pixels, and also returns disabled buttons.
// Walking the table backwards finds the topmost one first.
std::optional<ControlId> SkinWindow::ButtonAt(int x, int y) const {
  for (auto it = kLayout.rbegin(); it != kLayout.rend(); ++it) {
    if (it->kind == K::Button && Visible(it->id) && Bounds(it->id).Contains(x, y)) return it->id;
  }
  return std::nullopt;
}

bool SkinWindow::Focusable(ControlId id) const {
  return LayoutOf(id).kind == K::Button && Visible(id) && Enabled(id);
}

// A request for a button that cannot take the focus clears it instead. An actual change redraws
// everything, because the old outline can only be removed by painting over it.
void SkinWindow::SetFocused(std::optional<ControlId> id) {
  if (id && !Focusable(*id)) id.reset();
  if (id == FFocus) return;
  FFocus = id;
  Changed();
}

// With no focus the search starts just outside the list: from -1 the first forward step reaches
// index 0, and from 11 the first backward step reaches index 10.
std::optional<ControlId> SkinWindow::NextFocus(bool backwards) const {
  const auto order = FocusOrder();
  const int n = static_cast<int>(order.size());
  int from = backwards ? 0 : -1;
  if (FFocus) {
    for (int i = 0; i < n; ++i) {
      if (order[i] == *FFocus) from = i;
    }
  } else if (backwards) {
    from = n;
  }
  for (int step = 1; step <= n; ++step) {
    // Adding `n` before the second remainder handles negative values: stepping back from index 0
    // gives -1, then 10, which is CloseBtn. Running to step `n` returns to the start, so a sole
    // focusable button keeps the focus.
    const int i = ((from + (backwards ? -step : step)) % n + n) % n;
    if (Focusable(order[i])) return order[i];
  }
  return std::nullopt;
}

// FHover follows the pointer even during a capture, but only the captured button is told. Dragging
// from a held button A onto B sends A a leave and B nothing; coming back sends A an enter.
void SkinWindow::PointerMove(int x, int y) {
  const std::optional<ControlId> under = ButtonAt(x, y);
  if (under == FHover) return;
  // While a button holds the pointer, other buttons hear nothing.
  if (FHover && (!FCapture || FCapture == FHover)) Button(*FHover).OnMouseLeave();
  FHover = under;
  if (FHover && (!FCapture || FCapture == FHover)) Button(*FHover).OnMouseEnter();
}

void SkinWindow::PointerLeave() {
  if (FHover && (!FCapture || FCapture == FHover)) Button(*FHover).OnMouseLeave();
  FHover.reset();
}

void SkinWindow::PointerDown(int x, int y, MouseButton button) {
  // Brings the hover up to date first, since a press may arrive without a move before it. Further
  // presses while a button is held are ignored, so one button at a time owns the pointer.
  PointerMove(x, y);
  if (FCapture || !FHover) return;
  FCapture = FHover;
  Button(*FCapture).MouseDown(button);
}

std::optional<ControlId> SkinWindow::PointerUp(int x, int y, MouseButton button) {
  if (!FCapture) {
    PointerMove(x, y);
    return std::nullopt;
  }
  // Copied out because the capture is cleared before the held button is needed again. Any release
  // ends the capture, whichever mouse button it was, and MouseUp decides from the inside flag
  // whether it counts as a click.
  const ControlId held = *FCapture;
  const bool click = Button(held).MouseUp(button, Bounds(held).Contains(x, y));
  FCapture.reset();
  // The pointer's button now hears enter and leave again.
  const std::optional<ControlId> under = ButtonAt(x, y);
  if (under != held) {
    Button(held).OnMouseLeave();
    if (under) Button(*under).OnMouseEnter();
  }
  FHover = under;
  return click ? std::optional<ControlId>(held) : std::nullopt;
}

SkinWindow::KeyResult SkinWindow::KeyPress(Key key) {
  KeyResult result;
  switch (key) {
    case Key::Tab:
    case Key::BackTab:
      SetFocused(NextFocus(key == Key::BackTab));
      break;
    case Key::Enter:
    case Key::Space:
      // Focusable is asked again because SetFocused checked it only when the focus moved; the
      // button may have been disabled since then.
      if (FFocus && Focusable(*FFocus) && Button(*FFocus).Press()) result.click = FFocus;
      break;
    case Key::Escape:
      result.close = true;
      break;
  }
  return result;
}

void SkinWindow::Tick() {
  for (const ControlLayout& entry : kLayout) {
    if (entry.kind == K::Button) At(entry.id).button.OnTimer();
  }
}

Role SkinWindow::AccessibleRole(ControlId id) const {
  switch (LayoutOf(id).kind) {
    case K::Button:
      return Role::PushButton;
    case K::ProgressBar:
      return Role::ProgressBar;
    case K::Label:
      return Role::StaticText;
    case K::Panel:
      return Role::Pane;
    case K::Image:
      break;
  }
  return Role::Graphic;
}

Text SkinWindow::AccessibleName(ControlId id) const { return FNames[static_cast<size_t>(id)]; }

std::string SkinWindow::AccessibleValue(ControlId id) const {
  return LayoutOf(id).kind == K::ProgressBar ? At(id).bar.ValueText() : std::string();
}

// Direction and font face are those of the last ApplyLanguage call, so a view must fetch the
// places again after a language switch.
std::vector<TextPlace> SkinWindow::TextPlaces() const {
  std::vector<TextPlace> places;
  for (const ControlLayout& entry : kLayout) {
    if (entry.kind != K::Label || !Visible(entry.id)) continue;
    places.push_back(
        {entry.id, entry.bounds, entry.textColour, 13, true, FLook.rightToLeft, FLook.fontFace});
  }
  return places;
}

// Expects `out` to start cleared, because the background and the buttons are blended over what is
// there. Bars have no Picture behind their buffer and replace the pixels under them. The focus
// outline is left to the callers.
void SkinWindow::DrawFront(Pixels& out, double scale, std::pair<int, int> origin) const {
  for (const ControlLayout& entry : kLayout) {
    if (!Visible(entry.id)) continue;
    if (entry.kind == K::Image) {
      // The picture keeps its own size (the image control sizes itself to it).
      Place(out, FBackground.Premultiplied(), &FBackground, 0, 0, FBackground.Width(),
            FBackground.Height(), scale, false, origin);
    } else if (entry.kind == K::Button) {
      const ImageButton& b = At(entry.id).button;
      const Picture& pic = b.Shown();
      Place(out, pic.Premultiplied(), &pic, b.Bounds().left, b.Bounds().top, b.Bounds().width,
            b.Bounds().height, scale, false, origin);
    } else if (entry.kind == K::ProgressBar) {
      const ProgressBar& bar = At(entry.id).bar;
      Place(out, bar.Buffer(), nullptr, bar.Bounds().left, bar.Bounds().top, bar.Bounds().width,
            bar.Bounds().height, scale, true, origin);
    }
  }
}

Pixels SkinWindow::ComposeFront(double scale) const {
  const Rect size = ScaleRect({0, 0, kFormWidth, kFormHeight}, scale);
  Pixels out(size.width, size.height);
  DrawFront(out, scale, {0, 0});
  if (FFocus && Visible(*FFocus)) DrawFocusOutline(out, Bounds(*FFocus), scale);
  return out;
}

void SkinWindow::ComposeFrontInto(Pixels& out, double scale) {
  const Rect size = ScaleRect({0, 0, kFormWidth, kFormHeight}, scale);
  // The partial path relies on the buffer still holding the previous result, so size, address and
  // scale must all match the last call. The caller must not draw into those pixels in between.
  const bool same = out.width == size.width && out.height == size.height &&
                    out.argb.data() == FFrontDirty.buffer && scale == FFrontDirty.scale;
  if (!same || FFrontDirty.all) {
    if (out.width != size.width || out.height != size.height) {
      out = Pixels(size.width, size.height);
    } else {
      std::fill(out.argb.begin(), out.argb.end(), 0u);
    }
    DrawFront(out, scale, {0, 0});
  } else if (!FFrontDirty.area.Empty()) {
    // One pixel more on each side covers the rounding of scaled edges; every
    // pixel of the part is drawn from all layers, so it equals a whole pass.
    const Rect scaled = ScaleRect(FFrontDirty.area, scale);
    // For a bar at {163, 429, 359, 30} and scale 1.5 the scaled area is {245, 644, 538, 45}, which
    // grows to {244, 643, 540, 47}. The intersection keeps it inside the buffer.
    const Rect area =
        Rect{scaled.left - 1, scaled.top - 1, scaled.width + 2, scaled.height + 2}.Intersected(
            out.Bounds());
    if (!area.Empty()) {
      // Drawn apart and then copied, so translucent pictures do not blend a second time onto the
      // buffer's old pixels.
      Pixels part(area.width, area.height);
      DrawFront(part, scale, {area.left, area.top});
      CopyRect(out, part, part.Bounds(), area.left, area.top);
    }
  }
  // The outline only sets pixels, so drawing it again over itself is harmless.
  if (FFocus && Visible(*FFocus)) DrawFocusOutline(out, Bounds(*FFocus), scale);
  // Cleared only after the drawing is done, so an exception on the way leaves the area marked for
  // the next call.
  FFrontDirty.all = false;
  FFrontDirty.area = {};
  FFrontDirty.buffer = out.argb.data();
  FFrontDirty.scale = scale;
}

Pixels SkinWindow::ComposeBackground(double scale) const {
  // Sized by the picture rather than the form, so the result can differ in size from
  // ComposeFront's.
  const Rect size = ScaleRect({0, 0, FBackground.Width(), FBackground.Height()}, scale);
  Pixels out(size.width, size.height);
  Place(out, FBackground.Premultiplied(), &FBackground, 0, 0, FBackground.Width(),
        FBackground.Height(), scale, true);
  return out;
}

Pixels SkinWindow::ComposeWindow(double scale) const {
  Pixels out = ComposeBackground(scale);
  const Pixels front = ComposeFront(scale);
  // Only the front layer's region shows it, as the window system cuts it.
  Pixels shown(front.width, front.height);
  for (int y = 0; y < front.height; ++y) {
    // Cutting off the fraction finds the window pixel that an output pixel lies in, as the region
    // exists only at scale 1. At scale 1.5 output row 4 belongs to window row 2.
    const int wy = static_cast<int>(y / scale);
    for (int x = 0; x < front.width; ++x) {
      if (FRegion.At(static_cast<int>(x / scale), wy)) shown.At(x, y) = front.At(x, y);
    }
  }
  DrawOver(out, shown, 0, 0);
  return out;
}

// "downloading" returns before the commands are enabled; the other names share the full bar and
// enabled commands set after it. An unknown name passes every test and gives nothing.
std::optional<WindowState> NamedState(std::string_view name) {
  WindowState state;
  if (name == "downloading") {
    state.totalPosition = 40;
    return state;
  }
  state.commandsEnabled = true;
  state.totalPosition = 100;
  if (name == "up-to-date") return state;
  if (name == "second-language") {
    state.languageBase = 100;
    return state;
  }
  if (name == "focus") {
    state.focus = ControlId::StartBtn;
    return state;
  }
  return std::nullopt;
}

void ApplyState(SkinWindow& window, const WindowState& state,
                const SkinWindow::StringLoader& loadStr) {
  window.ApplyLanguage(state.languageBase, loadStr);
  window.Button(ControlId::StartBtn).SetEnabled(state.commandsEnabled);
  window.Button(ControlId::FullCheckBtn).SetEnabled(state.commandsEnabled);
  ProgressBar& total = window.Bar(ControlId::total_progress);
  total.SetMax(state.totalMax);
  total.SetPosition(state.totalPosition);
  // Forgets the old hover first. PointerMove ignores a move within the same button, so without
  // this a button already hovered would not hear a new enter.
  window.PointerLeave();
  if (state.hover) {
    const Rect r = window.Bounds(*state.hover);
    window.PointerMove(r.left + r.width / 2, r.top + r.height / 2);
  }
  // Comes after the commands are enabled, because SetFocused drops a disabled button. Start begins
  // disabled in the layout, so the "focus" state would otherwise end with no focus.
  window.SetFocused(state.focus);
}

}  // namespace Skin
