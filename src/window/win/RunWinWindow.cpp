#include "window/win/RunWinWindow.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>

#include "platform/ProcessPlatform.h"
#include "platform/Resources.h"
#include "platform/win/SystemMessageBox.h"
#include "platform/win/WinMainLoop.h"
#include "window/win/ImageDecoder.h"
#include "window/win/WinForm.h"

namespace {

// The window's icon: the launcher's own icon resource (an operator's icon
// put in with packsmith), else the one linked into the program.
HICON LauncherIcon() {
  if (const ResourceEntry* png = OwnResources()->Find(ResType::Icon, 1u)) {
    if (std::optional<Skin::Image> image = ImageDecoder::Decode(png->data)) {
      BITMAPV5HEADER header{};
      header.bV5Size = sizeof header;
      header.bV5Width = image->width;
      header.bV5Height = -image->height;
      header.bV5Planes = 1;
      header.bV5BitCount = 32;
      header.bV5Compression = BI_RGB;
      void* bits = nullptr;
      const HDC screen = GetDC(nullptr);
      const HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                              DIB_RGB_COLORS, &bits, nullptr, 0);
      ReleaseDC(nullptr, screen);
      if (colour != nullptr && bits != nullptr) {
        // Icons take straight alpha, as the decoder gives it.
        std::copy(image->argb.begin(), image->argb.end(), static_cast<uint32_t*>(bits));
        const HBITMAP mask = CreateBitmap(image->width, image->height, 1, 1, nullptr);
        ICONINFO info{TRUE, 0, 0, mask, colour};
        const HICON icon = CreateIconIndirect(&info);
        DeleteObject(mask);
        DeleteObject(colour);
        if (icon != nullptr) return icon;
      } else if (colour != nullptr) {
        DeleteObject(colour);
      }
    }
  }
  return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
}

}  // namespace

int RunWinWindow(const LaunchOptions& opts) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WinMainLoop loop;
  SystemMessagePresenter boxes;
  // A self-update asks the program to end; the new launcher takes over.
  ProcessPlatform platformScope(loop, boxes, [&loop] { loop.Post([] { PostQuitMessage(0); }); });
  int code = 1;
  {
    WinForm form(opts, LauncherIcon());
    if (form.Open()) code = loop.Run();
    // A session still running here (the loop was ended by a self-update's
    // hand-over) is cancelled and waited for by the form.
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return code;
}
