#include "window/ProgressPanel.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <utility>

#include "skin/Skin.h"
#include "window/DpiScaling.h"

namespace lumo {

namespace {

// In design pixels: under the two large buttons, over a calm part of the poster, in the poster's colours.
constexpr DesignRect kProgressPanel{16, 494, 160, 32};
constexpr int kTextMargin = 8;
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

int ProgressPanel::TextWidth(UINT dpi) noexcept {
    const RECT panel = Area(dpi);
    return panel.right - panel.left - 2 * ScaleToDpi(kTextMargin, dpi);
}

HFONT ProgressPanel::CreateTextFont(UINT dpi) noexcept {
    // The Chinese character set makes the font mapper fall back to a face with these glyphs where
    // Microsoft YaHei UI is missing.
    return CreateFontW(-ScaleToDpi(12, dpi), 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, FALSE, GB2312_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS,
                       L"Microsoft YaHei UI");
}

std::wstring ProgressPanel::Fitting(const std::vector<std::wstring>& forms, HFONT font, int width) {
    ScopedMemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc || forms.empty()) {
        return forms.empty() ? std::wstring() : forms.back();
    }
    SelectInScope selectFont(dc.Get(), font);
    for (const std::wstring& form : forms) {
        SIZE size{};
        if (GetTextExtentPoint32W(dc.Get(), form.c_str(), static_cast<int>(form.size()), &size) && size.cx <= width) {
            return form;
        }
    }
    return forms.back();
}

int ProgressPanel::Percent() const noexcept {
    if (progress_.bytesTotal == 0) {
        return 0;
    }
    return static_cast<int>(std::min<std::uint64_t>(100, progress_.bytesDone * 100 / progress_.bytesTotal));
}

std::vector<std::wstring> ProgressPanel::Forms() const {
    switch (note_) {
        case PanelNote::kCancelling:
            return {L"正在取消安装，请稍候…", L"正在取消安装…"};
        case PanelNote::kFinishingFirst:
            return {L"即将完成，完成后关闭…", L"完成后关闭…"};
        case PanelNote::kNone:
            break;
    }
    switch (progress_.phase) {
        case InstallPhase::kWaiting:
            return {L"正在等待另一个安装程序完成…", L"等待另一个安装完成…", L"等待另一个安装…"};
        case InstallPhase::kRecovering:
            return {L"正在修复上次中断的安装…", L"修复上次中断的安装…", L"正在修复…"};
        case InstallPhase::kWriting:
            return {L"正在写入安装文件…", L"写入安装文件…"};
        case InstallPhase::kExtracting: {
            // Bytes, as the bar counts them. A file count beside would fit only at the start and make the
            // text jump between its forms as the count grows.
            const std::wstring percent = std::to_wstring(Percent()) + L"%";
            return {L"正在解压 " + percent, L"解压 " + percent};
        }
        case InstallPhase::kFinishing:
            return {L"正在完成安装…", L"即将完成…"};
    }
    return {L"正在安装…"};
}

void ProgressPanel::Draw(PixelImage& frame, UINT dpi) {
    auto scale = [dpi](int designPixels) { return ScaleToDpi(designPixels, dpi); };
    const RECT panel = Area(dpi);
    FillRoundedRect(frame, panel, scale(8), kPanelBacking);

    if (!font_) {
        font_.Attach(CreateTextFont(dpi));
    }
    // Never clipped: a shorter form when the full one does not fit.
    const std::wstring status = Fitting(Forms(), font_.Get(), TextWidth(dpi));
    const int textHeight = scale(18);
    const PixelImage text = RenderText(status, font_.Get(), panel.right - panel.left, textHeight, kStatusInk);
    DrawOver(frame, text, panel.left, panel.top + scale(2), ButtonLook::kNormal);

    const RECT track{panel.left + scale(kTextMargin), panel.bottom - scale(10), panel.right - scale(kTextMargin),
                     panel.bottom - scale(5)};
    FillRoundedRect(frame, track, scale(3), kBarTrack);
    // By bytes, as the text says, which move smoothly even through a large file; full while the install
    // finishes.
    const bool finishing = progress_.phase == InstallPhase::kFinishing;
    if (finishing || Percent() > 0) {
        const double share = finishing ? 1.0 : Percent() / 100.0;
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
