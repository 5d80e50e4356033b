/*
 * Turns an encoded picture in memory into a Skin::Image through the Windows Imaging Component.
 * Decode chains stream, decoder, first frame and format converter, and a failure at any step gives
 * nullopt; DecodePng wraps it for callers that want a bool.
 */
#include "window/win/ImageDecoder.h"

#include <shlwapi.h>
#include <wincodec.h>

#include "window/win/ComPtr.h"

// Straight alpha (32bppBGRA): the skin needs the stored colours (frame strips)
// and premultiplies with its own rounding, the same on every view.

namespace ImageDecoder {

// COM must already be initialised on the calling thread, or creating the factory fails and the
// result is nullopt.
std::optional<Skin::Image> Decode(std::string_view bytes) {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(factory.Put())))) {
    return std::nullopt;
  }
  ComPtr<IStream> stream;
  *stream.Put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()),
                                    static_cast<UINT>(bytes.size()));
  if (!stream) return std::nullopt;
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.Put()))) {
    return std::nullopt;
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.Put()))) return std::nullopt;
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.Put())) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return std::nullopt;
  }
  UINT width = 0;
  UINT height = 0;
  // The cap also keeps the byte count below within a 32-bit UINT: 16384 * 16384 * 4 is 1073741824.
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > 16384 ||
      height > 16384) {
    return std::nullopt;
  }
  Skin::Image image(static_cast<int>(width), static_cast<int>(height));
  // Rows are packed without padding, so a 100-pixel row has a stride of 400 bytes.
  if (FAILED(converter->CopyPixels(nullptr, width * 4, width * height * 4,
                                   reinterpret_cast<BYTE*>(image.argb.data())))) {
    return std::nullopt;
  }
  return image;
}

// The codec is picked from the data, so other formats WIC knows decode too; on failure `out` keeps
// its old content.
bool DecodePng(std::span<const uint8_t> png, Skin::Image& out) {
  std::optional<Skin::Image> image =
      Decode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (!image) return false;
  out = std::move(*image);
  return true;
}

}  // namespace ImageDecoder
