/*
 * Draws single lines of text into a premultiplied picture with fonts held in memory. Fonts are
 * gathered in a set builder, and the first Draw after an addition makes a new collection from
 * them. Draw lays the text out, renders it white on black into a bitmap of its own through
 * GlyphSink, and reads each pixel's brightness as coverage for blending the wanted colour.
 * DrawPlaces feeds Draw from the skin's text places, and AddOwnFonts feeds AddFont from the
 * resources. A missing factory marks the painter as unusable, and drawing then does nothing.
 */
#include "window/win/TextPainter.h"

#include <windows.h>
#include <dwrite_3.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/Resources.h"
#include "window/win/ComPtr.h"

namespace {

// Hands every glyph run of a layout to the bitmap target, in white.
class GlyphSink final : public IDWriteTextRenderer {
 public:
  GlyphSink(IDWriteBitmapRenderTarget* target, IDWriteRenderingParams* params)
      : target_(target), params_(params) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDWritePixelSnapping) ||
        iid == __uuidof(IDWriteTextRenderer)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the stack of one Draw: no counting needed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE IsPixelSnappingDisabled(void*, WINBOOL* disabled) override {
    *disabled = FALSE;
    return S_OK;
  }
  // Transform and pixel density come from the target, so the layout snaps glyphs to the grid they
  // are really drawn on.
  HRESULT STDMETHODCALLTYPE GetCurrentTransform(void*, DWRITE_MATRIX* transform) override {
    return target_->GetCurrentTransform(transform);
  }
  HRESULT STDMETHODCALLTYPE GetPixelsPerDip(void*, FLOAT* pixelsPerDip) override {
    *pixelsPerDip = target_->GetPixelsPerDip();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawGlyphRun(void*, FLOAT x, FLOAT y, DWRITE_MEASURING_MODE mode,
                                         const DWRITE_GLYPH_RUN* run,
                                         const DWRITE_GLYPH_RUN_DESCRIPTION*, IUnknown*) override {
    // White on black makes each channel equal to the glyph's coverage; the real colour is mixed in
    // later by Draw.
    return target_->DrawGlyphRun(x, y, mode, run, params_, RGB(255, 255, 255), nullptr);
  }
  HRESULT STDMETHODCALLTYPE DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*,
                                          IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*,
                                              IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawInlineObject(void*, FLOAT, FLOAT, IDWriteInlineObject*, WINBOOL,
                                             WINBOOL, IUnknown*) override {
    return S_OK;
  }

 private:
  IDWriteBitmapRenderTarget* target_;
  IDWriteRenderingParams* params_;
};

// Copies unit by unit, which works because wchar_t has 16 bits on Windows.
std::wstring Wide(const Text& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

// The factory doubles as the ready flag: the constructor resets it when a later step fails, and
// Ready looks at nothing else.
struct TextPainter::Impl {
  ComPtr<IDWriteFactory5> factory;
  ComPtr<IDWriteGdiInterop> interop;
  ComPtr<IDWriteInMemoryFontFileLoader> loader;
  ComPtr<IDWriteFontSetBuilder1> builder;
  ComPtr<IDWriteFontCollection1> collection;
  ComPtr<IDWriteRenderingParams> params;
  bool dirty = false;  // fonts added since the collection was made
};

TextPainter::TextPainter() : impl_(std::make_unique<Impl>()) {
  if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, __uuidof(IDWriteFactory5),
                                 reinterpret_cast<IUnknown**>(impl_->factory.Put())))) {
    return;
  }
  IDWriteFactory5& f = *impl_->factory.Get();
  if (FAILED(f.GetGdiInterop(impl_->interop.Put())) ||
      FAILED(f.CreateInMemoryFontFileLoader(impl_->loader.Put())) ||
      FAILED(f.RegisterFontFileLoader(impl_->loader.Get())) ||
      FAILED(f.CreateFontSetBuilder(impl_->builder.Put()))) {
    impl_->factory.Reset();
    return;
  }
  // Greyscale antialiasing: one coverage value a pixel, blended in any
  // colour over any background (ClearType needs an opaque one).
  // Through the first interface: the later ones hide its overload.
  IDWriteFactory& base = f;
  // Gamma 1, no added contrast and no ClearType keep the coverage linear, so Draw can use it
  // directly as a blending weight.
  if (FAILED(base.CreateCustomRenderingParams(1.0f, 0.0f, 0.0f, DWRITE_PIXEL_GEOMETRY_FLAT,
                                              DWRITE_RENDERING_MODE_NATURAL_SYMMETRIC,
                                              impl_->params.Put()))) {
    impl_->factory.Reset();
  }
}

TextPainter::~TextPainter() {
  // The factory holds on to a registered loader until it is told to let go, so this comes before
  // the members are released.
  if (impl_->factory && impl_->loader)
    impl_->factory->UnregisterFontFileLoader(impl_->loader.Get());
}

bool TextPainter::Ready() const { return static_cast<bool>(impl_->factory); }

bool TextPainter::AddFont(std::string_view bytes) {
  if (!Ready() || bytes.empty()) return false;
  ComPtr<IDWriteFontFile> file;
  // No owner: the loader keeps its own copy of the bytes.
  if (FAILED(impl_->loader->CreateInMemoryFontFileReference(impl_->factory.Get(), bytes.data(),
                                                            static_cast<UINT32>(bytes.size()),
                                                            nullptr, file.Put()))) {
    return false;
  }
  if (FAILED(impl_->builder->AddFontFile(file.Get()))) return false;
  // The collection is not rebuilt here but in the next Draw, so adding several fonts costs one
  // rebuild.
  impl_->dirty = true;
  return true;
}

// Any failing step leaves the target as it was, since pixels are written only in the last loop.
void TextPainter::Draw(Skin::Pixels& target, const Box& box, const Text& text, const Style& style,
                       float scale) {
  if (!Ready() || text.empty()) return;
  Impl& d = *impl_;
  if (d.dirty || !d.collection) {
    ComPtr<IDWriteFontSet> set;
    if (FAILED(d.builder->CreateFontSet(set.Put())) ||
        FAILED(d.factory->CreateFontCollectionFromFontSet(set.Get(), d.collection.Put()))) {
      return;
    }
    d.dirty = false;
  }
  // Position and size are rounded separately to whole pixels: at scale 1.5, x = 13 gives 19.5 and
  // so 20, and a width of 101 gives 152.
  const int x0 = static_cast<int>(std::lround(box.x * scale));
  const int y0 = static_cast<int>(std::lround(box.y * scale));
  const int width = static_cast<int>(std::lround(box.width * scale));
  const int height = static_cast<int>(std::lround(box.height * scale));
  if (width <= 0 || height <= 0) return;

  ComPtr<IDWriteTextFormat> format;
  const std::wstring family = Wide(style.family);
  if (FAILED(d.factory->CreateTextFormat(
          family.c_str(), d.collection.Get(),
          style.bold ? DWRITE_FONT_WEIGHT_BOLD : DWRITE_FONT_WEIGHT_NORMAL,
          DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, style.pixelSize * scale, L"",
          format.Put()))) {
    return;
  }
  // A text too long for the box stays on one line and is cut off at the edge of the bitmap, which
  // is exactly as large as the box.
  format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
  format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
  // Leading: the left edge for left-to-right text, the right edge for Arabic.
  format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_LEADING);
  format->SetReadingDirection(style.rightToLeft ? DWRITE_READING_DIRECTION_RIGHT_TO_LEFT
                                                : DWRITE_READING_DIRECTION_LEFT_TO_RIGHT);
  const std::wstring wide = Wide(text);
  ComPtr<IDWriteTextLayout> layout;
  if (FAILED(d.factory->CreateTextLayout(wide.c_str(), static_cast<UINT32>(wide.size()),
                                         format.Get(), static_cast<FLOAT>(width),
                                         static_cast<FLOAT>(height), layout.Put()))) {
    return;
  }
  ComPtr<IDWriteBitmapRenderTarget> bitmap;
  if (FAILED(d.interop->CreateBitmapRenderTarget(nullptr, width, height, bitmap.Put()))) return;
  // Box and font size are scaled already; another density here would scale the glyphs twice.
  bitmap->SetPixelsPerDip(1.0f);
  // The target's pixels: a 32-bit top-down DIB, black to start with.
  DIBSECTION dib{};
  const HDC dc = bitmap->GetMemoryDC();
  // GetObjectW fills a whole DIBSECTION only for a DIB section, so the size it returns tells
  // whether the pixels can be read directly.
  if (GetObjectW(GetCurrentObject(dc, OBJ_BITMAP), sizeof dib, &dib) != sizeof dib ||
      dib.dsBm.bmBits == nullptr || dib.dsBm.bmBitsPixel != 32) {
    return;
  }
  auto* bits = static_cast<uint8_t*>(dib.dsBm.bmBits);
  const int stride = dib.dsBm.bmWidthBytes;
  // Anything left in the bitmap would count as coverage. Rows are stepped by stride, which may be
  // larger than width * 4.
  for (int y = 0; y < height; ++y)
    std::fill_n(bits + static_cast<size_t>(y) * stride, width * 4, 0);
  GlyphSink sink(bitmap.Get(), d.params.Get());
  if (FAILED(layout->Draw(nullptr, &sink, 0.0f, 0.0f))) return;
  // GDI may still hold drawing calls in its batch; they must be carried out before the memory is
  // read.
  GdiFlush();

  // The render target's bitmap is a top-down DIB: row 0 is the top.
  const uint32_t r = (style.colour >> 16) & 0xff;
  const uint32_t g = (style.colour >> 8) & 0xff;
  const uint32_t b = style.colour & 0xff;
  for (int y = 0; y < height; ++y) {
    const int ty = y0 + y;
    // The box may reach beyond the target on any side; those rows and columns are skipped.
    if (ty < 0 || ty >= target.height) continue;
    const uint8_t* row = bits + static_cast<size_t>(y) * stride;
    uint32_t* out = &target.argb[static_cast<size_t>(ty) * target.width];
    for (int x = 0; x < width; ++x) {
      const int tx = x0 + x;
      if (tx < 0 || tx >= target.width) continue;
      const uint32_t cover = row[x * 4 + 1];  // white text: every channel alike
      if (cover == 0) continue;
      const uint32_t keep = 255 - cover;
      const uint32_t dst = out[tx];
      auto mix = [&](uint32_t src, int shift) {
        // Adding 127 rounds to nearest instead of down. A source of 200 at coverage 128 over 100
        // gives (25600 + 12700 + 127) / 255 = 150.
        return (src * cover + ((dst >> shift) & 0xff) * keep + 127) / 255;
      };
      // Alpha is mixed as a source of 255, so over a transparent pixel it becomes the coverage
      // itself, and the colours stay premultiplied.
      out[tx] = (mix(255, 24) << 24) | (mix(r, 16) << 16) | (mix(g, 8) << 8) | mix(b, 0);
    }
  }
}

bool TextPainter::AddOwnFonts() {
  // Language blocks start at strings 0, 100, 200 and so on, and the first empty one ends the list.
  // For an entry "FONT1|Some Face" the resource is FONT1. Fonts added before a failure stay added.
  for (uint32_t base = 0;; base += 100) {
    const Text entry = LoadStr(base);
    if (entry.empty()) return true;
    const auto bar = entry.find(u'|');
    const Text name = bar == Text::npos ? Text() : entry.substr(0, bar);
    const ResourceEntry* font = OwnResources()->Find(ResType::RcData, std::u16string_view(name));
    if (font == nullptr || font->data.empty() || !AddFont(font->data)) return false;
  }
}

void TextPainter::DrawPlaces(Skin::Pixels& target, const std::vector<Skin::TextPlace>& places,
                             const std::function<std::optional<Text>(Skin::ControlId)>& captionOf,
                             float scale) {
  for (const Skin::TextPlace& place : places) {
    const std::optional<Text> caption = captionOf(place.id);
    if (!caption) continue;
    Style style;
    style.family = place.fontFace;
    style.pixelSize = static_cast<float>(place.pixelSize);
    style.bold = place.bold;
    style.colour = place.colour;
    style.rightToLeft = place.rightToLeft;
    // Bounds and font size go in unscaled, because Draw applies the scale to both.
    Draw(target, {place.bounds.left, place.bounds.top, place.bounds.width, place.bounds.height},
         *caption, style, scale);
  }
}
