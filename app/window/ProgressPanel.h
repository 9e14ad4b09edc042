// The install's progress panel: where it sits, what it says, how it is drawn into the window's frame and
// how often a screen reader hears of it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/ScopedWin.h"
#include "run/Closing.h"
#include "run/InstallRunner.h"
#include "skin/SkinPixels.h"

namespace lumo {

class ProgressPanel {
  public:
    // Where it is drawn, in client pixels, for a window drawn at `dpi`.
    [[nodiscard]] static RECT Area(UINT dpi) noexcept;
    // The width the text may take: the panel's, less the margins the bar keeps.
    [[nodiscard]] static int TextWidth(UINT dpi) noexcept;
    // The text's font at `dpi`; the caller owns it.
    [[nodiscard]] static HFONT CreateTextFont(UINT dpi) noexcept;
    // The first of `forms` that fits `width` pixels in `font`; the last when none does.
    [[nodiscard]] static std::wstring Fitting(const std::vector<std::wstring>& forms, HFONT font, int width);

    // The install's latest state, shown from the next Draw on.
    void Show(const InstallProgress& progress) noexcept { progress_ = progress; }
    // What the window adds once the user has asked to close it (the closing state's note).
    void Note(PanelNote note) noexcept { note_ = note; }
    // What the panel says now, the full form first, then shorter ones for a narrow panel or a wide font.
    [[nodiscard]] std::vector<std::wstring> Forms() const;
    // The full form: what a screen reader reads as the progress bar's value.
    [[nodiscard]] std::wstring Text() const { return Forms().front(); }
    // The share of the archive's bytes done, 0 to 100, as the text and the bar show it.
    [[nodiscard]] int Percent() const noexcept;
    void Draw(PixelImage& frame, UINT dpi);
    // The text's font is made again at the new size when next drawn.
    void ForgetFont() noexcept { font_.Close(); }

    // The text as a screen reader has just heard it, at `now` (GetTickCount64).
    void Announced(ULONGLONG now);
    // Whether the text is news to tell a screen reader at `now`; when it is, it counts as heard.
    [[nodiscard]] bool TakeNews(ULONGLONG now);

  private:
    InstallProgress progress_;
    PanelNote note_ = PanelNote::kNone;
    ScopedFont font_;
    std::wstring announced_;
    ULONGLONG announcedAt_ = 0;
};

}  // namespace lumo
