/*
 * Settles how the two window layers sit on the desktop, in two stages. Before the application
 * object exists, the environment decides which platform plugins Qt tries; afterwards the name of
 * the loaded plugin decides between one composed window and an owned pair. On X11 the ownership
 * step also talks to the X server over Qt's own connection.
 */
#include "window/DesktopWindow.h"

#include <QGuiApplication>
#include <QWindow>

#if LAUNCHER_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace DesktopWindow {
namespace {

#if LAUNCHER_HAVE_XCB
// Waits for the server's answer. The 0 lets the server create a missing atom, so XCB_ATOM_NONE
// comes back only when the request fails.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

void SkipTaskbarX11(QWidget* front) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
  if (c == nullptr) return;
  const auto window = static_cast<xcb_window_t>(front->winId());
  const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
  const xcb_atom_t skip[2] = {Atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                              Atom(c, "_NET_WM_STATE_SKIP_PAGER")};
  if (state == XCB_ATOM_NONE || skip[0] == XCB_ATOM_NONE || skip[1] == XCB_ATOM_NONE) return;
  if (!front->isVisible()) {
    // Read by the window manager when it maps the window; Qt adds its own
    // states to these and keeps them.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, 2, skip);
  } else {
    // A mapped window asks the window manager (EWMH _NET_WM_STATE, action add).
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = state;
    event.data.data32[0] = 1;
    event.data.data32[1] = skip[0];
    event.data.data32[2] = skip[1];
    event.data.data32[3] = 1;  // a normal application
    // Sent to the root window with the substructure masks, where a window manager listens; the
    // event itself names the window meant.
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }
  // xcb queues requests locally; without a flush they could sit unsent.
  xcb_flush(c);
}
#endif

}  // namespace

// Goes by the plugin in use, not the environment, so a fallback from xcb to wayland gives true as
// well.
bool ComposedPair() {
  return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

void OwnLayer(QWidget* front, QWidget* owner) {
  if (front == nullptr || owner == nullptr || !front->isWindow()) return;
  // winId() forces the native window into being; before that windowHandle() can be null and the
  // link would be skipped.
  owner->winId();
  front->winId();
  if (front->windowHandle() != nullptr && owner->windowHandle() != nullptr) {
    front->windowHandle()->setTransientParent(owner->windowHandle());
  }
#if LAUNCHER_HAVE_XCB
  if (QGuiApplication::platformName() == QStringLiteral("xcb")) SkipTaskbarX11(front);
#endif
}

QByteArray PlatformChoice() {
  // Qt reads this variable itself, so an empty result leaves the player's choice in force.
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return {};
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  // XWayland places both layers where they belong; Wayland stays the fallback
  // should the X connection fail.
  if (x11 && wayland) return QByteArrayLiteral("xcb;wayland");
  if (wayland) return QByteArrayLiteral("wayland;xcb");
  return {};
}

}  // namespace DesktopWindow
