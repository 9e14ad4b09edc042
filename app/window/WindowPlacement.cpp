#include "window/WindowPlacement.h"

#include <algorithm>

namespace lumo {

namespace {

constexpr int kDesignDpi = 96;
// Below half size the pictures and the text would be too small to use; a screen that small gets a
// window larger than its work area, its title bar on screen.
constexpr int kSmallestScaleDpi = 48;

int KeepInside(int start, int length, int low, int high) noexcept {
    // Within [low, high) where it fits; at low where it does not.
    return std::max(low, std::min(start, high - length));
}

WindowPlacement Sized(int dpi, int left, int top, const ScreenRect& work, int designWidth, int designHeight) noexcept {
    const int scale = FittingScale(dpi, work, designWidth, designHeight);
    const int width = ScaleDesign(designWidth, scale);
    const int height = ScaleDesign(designHeight, scale);
    return {scale, {left, top, left + width, top + height}};
}

WindowPlacement KeptInside(WindowPlacement placement, const ScreenRect& work) noexcept {
    const int width = placement.outer.Width();
    const int height = placement.outer.Height();
    const int left = KeepInside(placement.outer.left, width, work.left, work.right);
    const int top = KeepInside(placement.outer.top, height, work.top, work.bottom);
    placement.outer = {left, top, left + width, top + height};
    return placement;
}

}  // namespace

int ScaleDesign(int designPixels, int scaleDpi) noexcept {
    const long long scaled = static_cast<long long>(designPixels) * scaleDpi;
    return static_cast<int>((scaled + (scaled >= 0 ? kDesignDpi / 2 : -kDesignDpi / 2)) / kDesignDpi);
}

int FittingScale(int dpi, const ScreenRect& work, int designWidth, int designHeight) noexcept {
    int scale = std::max(dpi, kSmallestScaleDpi);
    if (designWidth <= 0 || designHeight <= 0) {
        return scale;
    }
    // Largest first from the proportion, then down by rounding until the rounded size fits.
    const long long byWidth = static_cast<long long>(std::max(work.Width(), 0)) * kDesignDpi / designWidth;
    const long long byHeight = static_cast<long long>(std::max(work.Height(), 0)) * kDesignDpi / designHeight;
    scale = static_cast<int>(std::min<long long>({scale, byWidth + 1, byHeight + 1}));
    while (scale > kSmallestScaleDpi &&
           (ScaleDesign(designWidth, scale) > work.Width() || ScaleDesign(designHeight, scale) > work.Height())) {
        --scale;
    }
    return std::max(scale, kSmallestScaleDpi);
}

WindowPlacement PlaceOnMonitor(int dpi, const ScreenRect& monitor, const ScreenRect& work, int designWidth,
                               int designHeight) noexcept {
    WindowPlacement placement = Sized(dpi, 0, 0, work, designWidth, designHeight);
    // Centred on the whole monitor, as on a screen without a taskbar; the work area only moves it where
    // it would overlap a taskbar or a screen edge.
    const int width = placement.outer.Width();
    const int height = placement.outer.Height();
    const int left = monitor.left + (monitor.Width() - width) / 2;
    const int top = monitor.top + (monitor.Height() - height) / 2;
    placement.outer = {left, top, left + width, top + height};
    return KeptInside(placement, work);
}

WindowPlacement PlaceAt(int dpi, int left, int top, const ScreenRect& work, int designWidth,
                        int designHeight) noexcept {
    return KeptInside(Sized(dpi, left, top, work, designWidth, designHeight), work);
}

WindowPlacement SizeAt(int dpi, int left, int top, const ScreenRect& work, int designWidth, int designHeight) noexcept {
    return Sized(dpi, left, top, work, designWidth, designHeight);
}

}  // namespace lumo
