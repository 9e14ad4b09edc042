#include "ProgressPanel.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <utility>

#include "Layout.h"
#include "Skin.h"

namespace lumo {

namespace {

// In design pixels: under the two large buttons, over a calm part of the poster, in the poster's colours.
constexpr DesignRect kProgressPanel{16, 494, 160, 32};
constexpr Colour kPanelBacking{255, 255, 255, 200};
constexpr Colour kStatusInk{194, 24, 91, 255};
constexpr Colour kBarTrack{248, 187, 208, 255};
constexpr Colour kBarFill{236, 64, 122, 255};

// A screen reader hears the new text a few times a second at most, not for every file.
constexpr ULONGLONG kAnnouncementGapMs = 250;

}  // namespace

RECT ProgressPanel::Area(UINT dpi) noexcept {
    return {ScaleToDpi(kProgressPanel.left, dpi), ScaleToDpi(kProgressPanel.top, dpi),
            ScaleToDpi(kProgressPanel.left + kProgressPanel.width, dpi),
            ScaleToDpi(kProgressPanel.top + kProgressPanel.height, dpi)};
}

std::wstring ProgressPanel::Text() const {
    wchar_t status[64];
    switch (progress_.phase) {
        case InstallPhase::kWaiting:
            swprintf(status, 64, L"正在等待另一个安装程序完成…");
            break;
        case InstallPhase::kRecovering:
            swprintf(status, 64, L"正在修复上次中断的安装…");
            break;
        case InstallPhase::kWriting:
            swprintf(status, 64, L"正在写入安装文件…");
            break;
        case InstallPhase::kExtracting:
            swprintf(status, 64, L"正在解压 %u / %u", static_cast<unsigned>(progress_.done),
                     static_cast<unsigned>(progress_.total));
            break;
        case InstallPhase::kFinishing:
            swprintf(status, 64, L"正在完成安装…");
            break;
    }
    return status;
}

void ProgressPanel::Draw(PixelImage& frame, UINT dpi) {
    auto scale = [dpi](int designPixels) { return ScaleToDpi(designPixels, dpi); };
    const RECT panel = Area(dpi);
    FillRoundedRect(frame, panel, scale(8), kPanelBacking);

    const std::wstring status = Text();
    if (!font_) {
        // The Chinese character set makes the font mapper fall back to a face with these glyphs where
        // Microsoft YaHei UI is missing.
        font_.Attach(CreateFontW(-scale(12), 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, FALSE, GB2312_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS,
                                 L"Microsoft YaHei UI"));
    }
    const int textHeight = scale(18);
    const PixelImage text = RenderText(status, font_.Get(), panel.right - panel.left, textHeight, kStatusInk);
    DrawOver(frame, text, panel.left, panel.top + scale(2), ButtonLook::kNormal);

    const RECT track{panel.left + scale(8), panel.bottom - scale(10), panel.right - scale(8), panel.bottom - scale(5)};
    FillRoundedRect(frame, track, scale(3), kBarTrack);
    // By bytes, which move smoothly even through a large file; full while the install finishes.
    const bool finishing = progress_.phase == InstallPhase::kFinishing;
    if (finishing || (progress_.bytesTotal > 0 && progress_.bytesDone > 0)) {
        const double share =
            finishing
                ? 1.0
                : std::min(1.0, static_cast<double>(progress_.bytesDone) / static_cast<double>(progress_.bytesTotal));
        RECT fill = track;
        fill.right = track.left + std::max<LONG>(static_cast<LONG>(std::lround((track.right - track.left) * share)),
                                                 track.bottom - track.top);
        FillRoundedRect(frame, fill, scale(3), kBarFill);
    }
}

void ProgressPanel::Announced(ULONGLONG now) {
    announced_ = Text();
    announcedAt_ = now;
}

bool ProgressPanel::TakeNews(ULONGLONG now) {
    std::wstring text = Text();
    if (text == announced_ || now - announcedAt_ < kAnnouncementGapMs) {
        return false;
    }
    announced_ = std::move(text);
    announcedAt_ = now;
    return true;
}

}  // namespace lumo
