// Where the window goes and how large it is drawn: the monitor's DPI scale, lowered where needed so that
// the whole window fits the monitor's work area, centred on the monitor and kept inside its work area.
#pragma once

namespace lumo {

struct ScreenRect {
    int left;
    int top;
    int right;
    int bottom;

    [[nodiscard]] int Width() const noexcept { return right - left; }
    [[nodiscard]] int Height() const noexcept { return bottom - top; }
};

struct WindowPlacement {
    int scaleDpi;  // design pixels are scaled by scaleDpi / 96
    ScreenRect outer;
};

// The design size at 96 DPI scaled to `scaleDpi`, rounded to the nearest pixel (as MulDiv rounds).
[[nodiscard]] int ScaleDesign(int designPixels, int scaleDpi) noexcept;

// The largest scale up to `dpi` at which an outer size of designWidth x designHeight fits `work`.
[[nodiscard]] int FittingScale(int dpi, const ScreenRect& work, int designWidth, int designHeight) noexcept;

// The window at its fitting scale, centred on `monitor` and moved as little as needed to lie within
// `work`; its top-left corner stays on screen even where not even the smallest scale fits.
[[nodiscard]] WindowPlacement PlaceOnMonitor(int dpi, const ScreenRect& monitor, const ScreenRect& work,
                                             int designWidth, int designHeight) noexcept;

// The same window with its top-left corner at (left, top), moved as little as needed to lie within `work`.
[[nodiscard]] WindowPlacement PlaceAt(int dpi, int left, int top, const ScreenRect& work, int designWidth,
                                      int designHeight) noexcept;

// The same size with its top-left corner at (left, top), as it is: for a window the user is moving.
[[nodiscard]] WindowPlacement SizeAt(int dpi, int left, int top, const ScreenRect& work, int designWidth,
                                     int designHeight) noexcept;

}  // namespace lumo
