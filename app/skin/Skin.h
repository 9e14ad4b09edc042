// The skin layer's Windows side: pictures decoded with the Windows Imaging Component and text drawn by
// GDI, both into the pixel images of SkinPixels.h, where they are resampled, composed and hit-tested.
#pragma once

#include <wincodec.h>
#include <windows.h>

#include <string_view>

#include "Resources.h"
#include "platform/ScopedWin.h"
#include "skin/SkinPixels.h"

namespace lumo {

class PictureDecoder {
  public:
    // Needs COM initialised on the calling thread.
    [[nodiscard]] bool Initialize() noexcept;
    // Decodes a PNG (or any format WIC reads) into premultiplied BGRA.
    [[nodiscard]] bool Decode(ByteView encoded, PixelImage& out) const;

  private:
    ComPtr<IWICImagingFactory> factory_;
};

// The same for a Win32 rectangle.
inline void FillRoundedRect(PixelImage& target, const RECT& rect, double radius, Colour colour) noexcept {
    FillRoundedRect(target, PixelRect{rect.left, rect.top, rect.right, rect.bottom}, radius, colour);
}

// One line of text centred in a box of width x height, anti-aliased by GDI and turned into coverage, in
// the given colour; transparent elsewhere.
[[nodiscard]] PixelImage RenderText(std::wstring_view text, HFONT font, int width, int height, Colour colour);

}  // namespace lumo
