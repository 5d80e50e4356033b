#pragma once
// What screen readers read of the Windows window (MSAA): an IAccessible for
// the window's client area with one simple child a control: the buttons
// (names in the current language, pressable), the status text and the two
// progress bars (values in whole percent). Calls come in on the window's
// thread through its message loop.
#include <windows.h>
#include <oleacc.h>

class WinForm;

namespace WinAccessible {
// A new object with one reference (the window's), for WM_GETOBJECT.
IAccessible* Create(WinForm& form);
// The window goes: later calls answer that the object is gone; drops the
// window's reference.
void Disconnect(IAccessible* object);
// Posted to the window by accDoDefaultAction: press the command in wparam.
inline constexpr UINT kPressMessage = WM_APP + 3;
}  // namespace WinAccessible
