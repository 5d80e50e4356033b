#pragma once
// The launcher window's skin, toolkit-free: the form's layout table (controls
// in stacking order with their bounds, tags and first state), the image
// buttons and progress bars, the window's shape (region) and drag areas, the
// keyboard order, what assistive tools are told, what a language switch sets,
// and the composition of the whole window into premultiplied Pixels.
//
// How a view uses it: create one SkinWindow, install a PNG decoder
// (Skin::SetPngDecoder), LoadSkin(pack), ApplyLanguage(0, LoadStr), then
// BuildRegion() and BuildDragMask() once the controls' first visibility is
// set. Paint by blitting ComposeFront() (the controls over the background;
// text is the view's: draw each TextPlaces() entry's caption into its
// rectangle); `changed` says when to repaint. Route the pointer through
// DragsAt (drag the window) or PointerMove / PointerDown / PointerUp (a
// returned id is a click), keys through KeyPress, and call Tick() every
// kTickMs. Views with widgets of their own (Qt) may drive the buttons and bars
// directly through Button() and Bar() instead.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "skin/ImageButton.h"
#include "skin/Pixels.h"
#include "skin/ProgressBar.h"

class TPngPack;

namespace Skin {

inline constexpr int kFormWidth = 800;
inline constexpr int kFormHeight = 600;
// How often the buttons' animation advances (every button's Interval).
inline constexpr int kTickMs = 1000;

// The form's controls, in stacking order (first at the bottom).
enum class ControlId {
  background,
  file_progress,
  CloseBtn,
  total_progress,
  MinBtn,
  WebsiteBtn,
  ForumBtn,
  FbBtn,
  CpBtn,
  downloadStatus,
  StartBtn,
  FullCheckBtn,
  lblStatus,
  engBtn,
  secondlangBtn,
  speedStatus,
  DiscordBtn,
  Panel1,
};
inline constexpr int kControlCount = 18;

enum class ControlKind { Image, ProgressBar, Button, Label, Panel };

struct ControlLayout {
  ControlId id;
  const char* name;
  ControlKind kind;
  Rect bounds;
  int32_t tag;
  bool visible;
  bool enabled;
  uint32_t textColour;      // labels: 0xRRGGBB
  const char16_t* caption;  // labels: the first caption
};

// The layout table, in stacking order; Layout()[int(id)].id == id.
const std::array<ControlLayout, kControlCount>& Layout();
const ControlLayout& LayoutOf(ControlId id);
// Keyboard order: the main commands first, the window's own buttons last.
std::span<const ControlId> FocusOrder();

// What assistive tools are told a control is.
enum class Role { Graphic, ProgressBar, PushButton, StaticText, Pane };

// Where a label's text goes: the view draws its caption (the session sets it)
// into `bounds` in `fontFace` (empty: the toolkit's default), `pixelSize`
// pixels high, bold, in `colour`; vertically centred, starting at the left
// edge, or at the right edge and laid out right to left when `rightToLeft`.
struct TextPlace {
  ControlId id;
  Rect bounds;
  uint32_t colour;  // 0xRRGGBB
  int pixelSize;
  bool bold;
  bool rightToLeft;
  Text fontFace;
};

// What a language switch sets besides the pictures and names it keeps itself.
struct LanguageLook {
  bool rightToLeft = false;
  Text fontFace;
};

// Whether a text reads right to left: its first strong letter is Arabic or
// Hebrew.
bool IsRightToLeft(const Text& text);

// The skin has no focused picture: a dark outline with light dots over it,
// on the outermost pixels of `bounds` (scaled by `scale`), so it shows on any
// artwork.
void DrawFocusOutline(Pixels& out, const Rect& bounds, double scale = 1.0);

class SkinWindow {
 public:
  // The controls as the layout table places them, without pictures.
  SkinWindow();
  SkinWindow(const SkinWindow&) = delete;
  SkinWindow& operator=(const SkinWindow&) = delete;

  // Every picture that does not change with the language: the background,
  // the buttons, the bars and, when `secondLanguage` (the string table has
  // one), the flags, which then show enabled. Missing pictures stay empty;
  // a missing background throws as TPngPack::GetPicture.
  void LoadSkin(const TPngPack& pack, bool secondLanguage);
  // The background picture alone (all the background layer needs); throws as
  // TPngPack::GetPicture. `pack` must outlive this window.
  void LoadBackground(const TPngPack& pack);

  // Switches to the language block `base` (0, 100): the buttons get their
  // accessible names, then Start and Full check that language's pictures
  // (written directly, frame lists kept; a missing one throws as
  // TPngPack::GetPicture); `loadStr` reads string-table entries.
  // Returns what the labels take: the reading order and the font face (the
  // block's entry 0 "file|face"; text 1 tells the direction).
  using StringLoader = std::function<Text(uint32_t id)>;
  LanguageLook ApplyLanguage(int32_t base, const StringLoader& loadStr);
  int32_t LanguageBase() const { return FLangBase; }
  const LanguageLook& Look() const { return FLook; }

  ImageButton& Button(ControlId id);
  const ImageButton& Button(ControlId id) const;
  ProgressBar& Bar(ControlId id);
  const ProgressBar& Bar(ControlId id) const;
  const Picture& Background() const { return FBackground; }

  Rect Bounds(ControlId id) const;
  bool Visible(ControlId id) const;
  void SetVisible(ControlId id, bool visible);
  bool Enabled(ControlId id) const;

  // The window's shape: the visible controls' rectangles (and Panel1's)
  // without the fully transparent pixels of the buttons, and without the
  // pixels where no control paints and the background is not opaque. Built
  // once, from the controls' state at the time.
  void BuildRegion();
  const Mask& Region() const { return FRegion; }
  // The areas that drag the window: visible controls with a non-zero tag that
  // are not buttons (the status labels and the total bar). Built once.
  void BuildDragMask();
  const Mask& DragMask() const { return FDragMask; }
  // Whether a press at (x, y) drags the window: on a drag area, or, once the
  // region is built, outside it (where the background layer takes the press).
  bool DragsAt(int x, int y) const;
  // The topmost visible button whose rectangle holds the point.
  std::optional<ControlId> ButtonAt(int x, int y) const;

  // Keyboard focus: a visible, enabled button, or none.
  std::optional<ControlId> Focused() const { return FFocus; }
  void SetFocused(std::optional<ControlId> id);
  // The next (or previous) focusable button in FocusOrder after the focused
  // one, wrapping; none when no button can take the focus.
  std::optional<ControlId> NextFocus(bool backwards) const;

  // Pointer input in window coordinates, for views without widgets: hover,
  // press and capture as a toolkit would deliver them to the buttons.
  void PointerMove(int x, int y);
  void PointerLeave();
  void PointerDown(int x, int y, MouseButton button);
  // Returns the button clicked by this release, if any.
  std::optional<ControlId> PointerUp(int x, int y, MouseButton button);

  enum class Key { Tab, BackTab, Enter, Space, Escape };
  struct KeyResult {
    std::optional<ControlId> click;  // Enter / Space on the focused button
    bool close = false;              // Escape: the close command
  };
  KeyResult KeyPress(Key key);

  // One animation tick for every button.
  void Tick();

  Role AccessibleRole(ControlId id) const;
  // The name of a button whose words are in its picture (Start, Full check,
  // Close, Minimise, Website in the current language); empty for the others.
  Text AccessibleName(ControlId id) const;
  // Whole percent for the bars ("42%"); empty for other controls.
  std::string AccessibleValue(ControlId id) const;

  // The labels' text places in stacking order (visible ones only).
  std::vector<TextPlace> TextPlaces() const;

  // The front layer: the background picture, then every visible button and
  // bar in stacking order, then the focus outline. At a scale other than 1
  // the result is that many device pixels per window pixel: double-size
  // pictures where the pack has them (1:1 at scale 2), else smooth resamples.
  Pixels ComposeFront(double scale = 1.0) const;
  // ComposeFront(scale) into `out`, reusing its pixels: when only bars moved
  // since the last call with this buffer and scale (a download moves them ten
  // times a second), only their rectangles are drawn again; else all of it.
  void ComposeFrontInto(Pixels& out, double scale = 1.0);
  // The background layer: the background picture alone.
  Pixels ComposeBackground(double scale = 1.0) const;
  // The pair as one window (the background picture's size): the background
  // layer, and over it the front layer inside the region (BuildRegion first).
  Pixels ComposeWindow(double scale = 1.0) const;
  // Rises with every change that alters ComposeFront's result.
  uint64_t Version() const { return FVersion; }

  // Called after anything that ComposeFront draws changed.
  std::function<void()> changed;

 private:
  struct Control {
    ImageButton button;
    ProgressBar bar;
    bool visible = true;
  };
  void Changed();
  void BarChanged(ControlId id);
  void DrawFront(Pixels& out, double scale, std::pair<int, int> origin) const;
  Control& At(ControlId id) { return FControls[static_cast<size_t>(id)]; }
  const Control& At(ControlId id) const { return FControls[static_cast<size_t>(id)]; }
  bool Focusable(ControlId id) const;

  std::array<Control, kControlCount> FControls;
  const TPngPack* FPack = nullptr;
  Picture FBackground;
  int32_t FLangBase = 0;
  LanguageLook FLook;
  std::array<Text, kControlCount> FNames;
  Mask FRegion;
  Mask FDragMask;
  std::optional<ControlId> FFocus;
  std::optional<ControlId> FHover;
  std::optional<ControlId> FCapture;
  uint64_t FVersion = 0;
  // What changed on the front layer since ComposeFrontInto last drew into
  // `buffer` at `scale`: everything, or only the window rectangle `area`
  // (bars), with each bar's rectangle as last marked.
  struct FrontDirty {
    bool all = true;
    Rect area;
    std::array<Rect, kControlCount> barBefore{};
    const uint32_t* buffer = nullptr;
    double scale = 0;
  } FFrontDirty;
};

// A state of the window to compose the same way in every view, so that the
// Qt and the Win32 pictures of it can be compared pixel by pixel (texts
// aside: each toolkit draws its own into TextPlaces()).
struct WindowState {
  int32_t languageBase = 0;      // 0 or 100
  bool commandsEnabled = false;  // Start and Full check
  int64_t totalPosition = 0;
  int64_t totalMax = 100;
  std::optional<ControlId> hover;  // the pointer rests on this button
  std::optional<ControlId> focus;  // the keyboard is on this button
};
// The states the screenshots show: "downloading" (the total bar at 40%),
// "up-to-date" (full bar, commands enabled), "second-language" (as
// up-to-date, in language block 100), "focus" (up-to-date with the keyboard
// on Start); nothing for other names.
std::optional<WindowState> NamedState(std::string_view name);
// Puts a window whose skin is loaded into `state`.
void ApplyState(SkinWindow& window, const WindowState& state,
                const SkinWindow::StringLoader& loadStr);

}  // namespace Skin
