// The skin layer: pictures decoded with the Windows Imaging Component, resampled by us (the same look
// on Windows and under Wine, whose WIC scaler is nearest-neighbour only), composed off-screen with
// per-pixel alpha, hit-tested by their pixels.
#pragma once

#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "Resources.h"

namespace lumo {

// Premultiplied BGRA, rows top-down, no padding.
struct PixelImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    [[nodiscard]] bool empty() const noexcept { return width <= 0 || height <= 0; }
    [[nodiscard]] std::uint32_t At(int x, int y) const noexcept {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    [[nodiscard]] std::uint8_t AlphaAt(int x, int y) const noexcept {
        return static_cast<std::uint8_t>(At(x, y) >> 24);
    }
};

// A COM pointer that releases what it holds.
template <typename T>
class ComPtr {
  public:
    ComPtr() noexcept = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { Reset(); }
    void Reset() noexcept {
        if (p_ != nullptr) {
            p_->Release();
            p_ = nullptr;
        }
    }
    [[nodiscard]] T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T** Put() noexcept {
        Reset();
        return &p_;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

class PictureDecoder {
  public:
    // Needs COM initialised on the calling thread.
    [[nodiscard]] bool Initialize() noexcept;
    // Decodes a PNG (or any format WIC reads) into premultiplied BGRA.
    [[nodiscard]] bool Decode(ByteView encoded, PixelImage& out) const;

  private:
    ComPtr<IWICImagingFactory> factory_;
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

enum class ButtonLook { Normal, Hover, Pressed, Disabled };

// Draws `source` over `target` at (x, y) with per-pixel alpha; the hover look lifts the colours a little
// toward white, the pressed look darkens them, the disabled look fades the button into the background.
void DrawOver(PixelImage& target, const PixelImage& source, int x, int y, ButtonLook look) noexcept;

// A colour as 0xAARRGGBB, not premultiplied.
struct Colour {
    std::uint8_t r, g, b, a;
};

// Fills a rounded rectangle with anti-aliased edges, blended over what is there.
void FillRoundedRect(PixelImage& target, const RECT& rect, double radius, Colour colour) noexcept;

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

// One line of text centred in a box of width x height, anti-aliased by GDI and turned into coverage, in
// the given colour; transparent elsewhere.
[[nodiscard]] PixelImage RenderText(std::wstring_view text, HFONT font, int width, int height, Colour colour);

}  // namespace lumo
