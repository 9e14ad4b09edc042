// The install's progress panel: where it sits, what it says, how it is drawn into the window's frame and
// how often a screen reader hears of it.
#pragma once

#include <windows.h>

#include <string>

#include "InstallRunner.h"
#include "ScopedWin.h"
#include "SkinPixels.h"

namespace lumo {

class ProgressPanel {
  public:
    // Where it is drawn, in client pixels, for a window drawn at `dpi`.
    [[nodiscard]] static RECT Area(UINT dpi) noexcept;

    // The install's latest state, shown from the next Draw on.
    void Show(const InstallProgress& progress) noexcept { progress_ = progress; }
    // The panel's text, as drawn and as a screen reader reads the progress bar's value.
    [[nodiscard]] std::wstring Text() const;
    void Draw(PixelImage& frame, UINT dpi);
    // The text's font is made again at the new size when next drawn.
    void ForgetFont() noexcept { font_.Close(); }

    // The text as a screen reader has just heard it, at `now` (GetTickCount64).
    void Announced(ULONGLONG now);
    // Whether the text is news to tell a screen reader at `now`; when it is, it counts as heard.
    [[nodiscard]] bool TakeNews(ULONGLONG now);

  private:
    InstallProgress progress_;
    ScopedFont font_;
    std::wstring announced_;
    ULONGLONG announcedAt_ = 0;
};

}  // namespace lumo
