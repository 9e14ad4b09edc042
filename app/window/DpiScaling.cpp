#include "window/DpiScaling.h"

namespace lumo {

namespace {

ScreenRect ToScreenRect(const RECT& r) noexcept {
    return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

// Per-monitor DPI calls exist from Windows 10 on; user32 is imported anyway, so look them up there.
UINT SystemDpi() noexcept {
    using GetDpiForSystemFn = UINT(WINAPI*)();
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (auto getDpi =
            reinterpret_cast<GetDpiForSystemFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")))) {
        return getDpi();
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT WindowDpi(HWND hwnd) noexcept {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (auto getDpi =
            reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))) {
        const UINT dpi = getDpi(hwnd);
        if (dpi != 0) {
            return dpi;
        }
    }
    return SystemDpi();
}

int SystemMetricAtDpi(int index, UINT dpi) noexcept {
    using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
    auto metricsForDpi = reinterpret_cast<GetSystemMetricsForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
    return metricsForDpi != nullptr ? metricsForDpi(index, dpi) : GetSystemMetrics(index);
}

int ScaleToDpi(int designPixels, UINT dpi) noexcept {
    return MulDiv(designPixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

RECT ScaleToDpi(const DesignRect& design, UINT dpi) noexcept {
    const int left = ScaleToDpi(design.left, dpi);
    const int top = ScaleToDpi(design.top, dpi);
    return {left, top, left + ScaleToDpi(design.width, dpi), top + ScaleToDpi(design.height, dpi)};
}

bool Contains(const RECT& r, POINT p) noexcept {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

void MonitorAreas(HMONITOR monitor, ScreenRect& whole, ScreenRect& work) noexcept {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
        whole = ToScreenRect(info.rcMonitor);
        work = ToScreenRect(info.rcWork);
        return;
    }
    whole = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT area{};
    work = SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) ? ToScreenRect(area) : whole;
}

}  // namespace lumo
