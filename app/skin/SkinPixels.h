// The skin's pixel maths, on premultiplied BGRA in memory: resampling (area averaging, so the look is
// the same on Windows and under Wine, whose imaging scaler is nearest-neighbour only), composing with
// per-pixel alpha, the button looks, filled shapes, the focus ring and the alpha test of a hit. No
// Windows header, so the host compiler builds and tests it too.
#pragma once

#include <cstdint>
#include <vector>

namespace lumo {

// Premultiplied BGRA, rows top-down, no padding.
struct PixelImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    [[nodiscard]] bool Empty() const noexcept { return width <= 0 || height <= 0; }
    [[nodiscard]] std::uint32_t At(int x, int y) const noexcept {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    [[nodiscard]] std::uint8_t AlphaAt(int x, int y) const noexcept {
        return static_cast<std::uint8_t>(At(x, y) >> 24);
    }
};

// Resamples the part of `source` that starts at (sourceX, sourceY) and is sourceWidth x sourceHeight
// pixels (fractions allowed) into an image of targetWidth x targetHeight: area averaging where it
// shrinks, linear interpolation where it grows, always on premultiplied colour so edges keep no fringe.
[[nodiscard]] PixelImage Resample(const PixelImage& source, double sourceX, double sourceY, double sourceWidth,
                                  double sourceHeight, int targetWidth, int targetHeight);

// The whole picture scaled to fill target exactly, cropped evenly where the aspect ratios differ.
[[nodiscard]] PixelImage ScaleToCover(const PixelImage& source, int targetWidth, int targetHeight);

// The whole picture scaled to fit inside target with its aspect ratio kept.
[[nodiscard]] PixelImage ScaleToFit(const PixelImage& source, int targetWidth, int targetHeight);

enum class ButtonLook { kNormal, kHover, kPressed, kDisabled };

// Draws `source` over `target` at (x, y) with per-pixel alpha; the hover look lifts the colours a little
// toward white, the pressed look darkens them, the disabled look fades the button into the background.
void DrawOver(PixelImage& target, const PixelImage& source, int x, int y, ButtonLook look) noexcept;

// A colour as 0xAARRGGBB, not premultiplied.
struct Colour {
    std::uint8_t r, g, b, a;
};

// The colour at `coverage` (0 to 1) of its alpha, as a premultiplied pixel.
[[nodiscard]] std::uint32_t Premultiplied(Colour colour, double coverage) noexcept;

// A rectangle of pixels: left and top inside, right and bottom just outside.
struct PixelRect {
    int left;
    int top;
    int right;
    int bottom;
};

// Fills a rounded rectangle with anti-aliased edges, blended over what is there.
void FillRoundedRect(PixelImage& target, const PixelRect& rect, double radius, Colour colour) noexcept;

// The keyboard focus cue of a button: a soft ring that follows the outline of `shape` (where its alpha
// reaches one half) at `gap` pixels from it, solid over `width` pixels, then fading out over `softness`.
// The ring is `margin` pixels larger than the shape on every side: its pixel (margin, margin) lies over
// the shape's (0, 0). Transparent inside the outline and far from it.
struct FocusRingStyle {
    double gap;
    double width;
    double softness;
    Colour colour;
};
[[nodiscard]] PixelImage FocusRing(const PixelImage& shape, const FocusRingStyle& style, int& margin);

// A rounded rectangle of the given size as a shape for FocusRing: opaque inside, anti-aliased edges.
[[nodiscard]] PixelImage RoundedRectShape(int width, int height, double radius);

// Whether (x, y) lies on `picture` where it is at least `minAlpha` opaque; false outside it.
[[nodiscard]] bool OpaqueAt(const PixelImage& picture, int x, int y, std::uint8_t minAlpha) noexcept;

}  // namespace lumo
