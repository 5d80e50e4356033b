#include "window/win/ImageDecoder.h"

#include <shlwapi.h>
#include <wincodec.h>

#include "window/win/ComPtr.h"

// WIC hands straight alpha here (32bppBGRA); the pixels are premultiplied below.

namespace ImageDecoder {

std::optional<PixelImage> Decode(std::string_view bytes) {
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
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 ||
      width > 16384 || height > 16384) {
    return std::nullopt;
  }
  PixelImage image(static_cast<int>(width), static_cast<int>(height));
  if (FAILED(converter->CopyPixels(nullptr, width * 4, width * height * 4,
                                   reinterpret_cast<BYTE*>(image.pixels.data())))) {
    return std::nullopt;
  }
  // Premultiplied here rather than by WIC, with the rounding the skin's
  // other pictures get, so both windows show the same pixels.
  for (uint32_t& pixel : image.pixels) {
    const uint32_t a = pixel >> 24;
    auto mul = [a](uint32_t v) { return (v * a + 127) / 255; };
    pixel = (a << 24) | (mul((pixel >> 16) & 0xff) << 16) | (mul((pixel >> 8) & 0xff) << 8) |
            mul(pixel & 0xff);
  }
  return image;
}

}  // namespace ImageDecoder
