// DPI arithmetic for the window and its boxes: the DPI of the system and of a window, design pixels
// scaled to a DPI, and the monitor areas the placement works in. (What goes where in the window is
// MainWindow::Layout's.)
#pragma once

#include <windows.h>

#include "window/WindowDescription.h"
#include "window/WindowPlacement.h"

namespace lumo {

// The system's DPI, and the DPI of the monitor a window is on (the system's before Windows 10).
[[nodiscard]] UINT SystemDpi() noexcept;
[[nodiscard]] UINT WindowDpi(HWND hwnd) noexcept;

// A system metric (SM_CXICON...) at a DPI, where the system can say; at the system's DPI otherwise.
[[nodiscard]] int SystemMetricAtDpi(int index, UINT dpi) noexcept;

// Design pixels (at 96 DPI) at `dpi`, rounded to the nearest pixel.
[[nodiscard]] int ScaleToDpi(int designPixels, UINT dpi) noexcept;

// A design rectangle at `dpi`: its corner and its size are scaled each on its own, so that controls of
// the same design size stay the same size wherever they are.
[[nodiscard]] RECT ScaleToDpi(const DesignRect& design, UINT dpi) noexcept;

[[nodiscard]] bool Contains(const RECT& r, POINT p) noexcept;

// A monitor's whole rectangle and its work area (without taskbars); the primary screen when the monitor
// cannot be asked.
void MonitorAreas(HMONITOR monitor, ScreenRect& whole, ScreenRect& work) noexcept;

}  // namespace lumo
