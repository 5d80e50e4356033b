// Whether per-pixel alpha reaches the desktop: always on Wayland, on X11 only
// while a compositing manager owns the _NET_WM_CM_S<screen> selection.
#include <QGuiApplication>

#include "window/MainForm.h"

#if LAUNCHER_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

bool CompositingAvailable() {
  const QString platform = QGuiApplication::platformName();
  if (platform.startsWith(QStringLiteral("wayland"))) return true;
#if LAUNCHER_HAVE_XCB
  if (platform == QStringLiteral("xcb")) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c == nullptr) return false;
    const QByteArray name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (atom == nullptr) return false;
    const xcb_atom_t a = atom->atom;
    std::free(atom);
    if (a == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
    if (owner == nullptr) return false;
    const bool composited = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return composited;
  }
#endif
  // Offscreen and other platforms: treat the desktop as plain.
  return false;
}
