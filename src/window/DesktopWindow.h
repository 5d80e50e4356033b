#pragma once
// How the window pair shows itself to the desktop: the front layer belongs to
// the background one (one taskbar and pager entry, kept above it), and on
// Wayland alone, where windows cannot place themselves, the pair becomes one
// composed window.
#include <QWidget>

namespace DesktopWindow {

// True when the front layer is drawn inside the background window instead of
// as a window of its own (Wayland without X: positions cannot be set).
bool ComposedPair();

// Marks `front` as owned by `owner`: transient for it, and on X11 left out of
// the taskbar and the pager (_NET_WM_STATE_SKIP_TASKBAR, _SKIP_PAGER), both
// before it is mapped and, once mapped, through the window manager.
void OwnLayer(QWidget* front, QWidget* owner);

// The X11 platform plugin is chosen over Wayland when both displays exist,
// unless the player chose one with QT_QPA_PLATFORM; Wayland alone gets its
// plugin. Returns the -platform argument to hand to QApplication, or empty.
QByteArray PlatformChoice();

}  // namespace DesktopWindow
