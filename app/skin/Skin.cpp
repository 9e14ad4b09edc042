#include "skin/Skin.h"

#include <cstring>

#include "platform/ScopedWin.h"

namespace lumo {

bool PictureDecoder::Initialize() noexcept {
    // The imaging component comes through COM: nothing of it is imported or loaded by name.
    return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(factory_.Put())));
}

bool PictureDecoder::Decode(ByteView encoded, PixelImage& out) const {
    if (!factory_ || encoded.empty()) {
        return false;
    }
    ComPtr<IWICStream> stream;
    if (FAILED(factory_->CreateStream(stream.Put())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(encoded.data), encoded.size))) {
        return false;
    }
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(
            factory_->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Put()))) {
        return false;
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.Put()))) {
        return false;
    }
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory_->CreateFormatConverter(converter.Put())) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return false;
    }
    UINT width = 0;
    UINT height = 0;
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > 16384 || height > 16384) {
        return false;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    const UINT stride = width * 4;
    return SUCCEEDED(
        converter->CopyPixels(nullptr, stride, stride * height, reinterpret_cast<BYTE*>(out.pixels.data())));
}

PixelImage RenderText(std::wstring_view text, HFONT font, int width, int height, Colour colour) {
    PixelImage out;
    if (width <= 0 || height <= 0) {
        return out;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    ScopedBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ScopedMemoryDc dc(CreateCompatibleDC(nullptr));
    if (!bitmap || !dc || bits == nullptr) {
        return out;
    }
    {
        // White on black: the green channel is then the text's coverage of each pixel.
        SelectInScope selectBitmap(dc.Get(), bitmap.Get());
        SelectInScope selectFont(dc.Get(), font);
        std::memset(bits, 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        SetTextColor(dc.Get(), RGB(255, 255, 255));
        SetBkMode(dc.Get(), TRANSPARENT);
        RECT box{0, 0, width, height};
        DrawTextW(dc.Get(), text.data(), static_cast<int>(text.size()), &box,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        GdiFlush();
    }
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto* coverage = static_cast<const std::uint32_t*>(bits);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        out.pixels[i] = Premultiplied(colour, ((coverage[i] >> 8) & 0xFF) / 255.0);
    }
    return out;
}

}  // namespace lumo
