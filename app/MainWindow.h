// MainWindow: the program's one window, a skinned surface with picture buttons drawn by the skin layer.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "InstallRunner.h"
#include "ScopedWin.h"
#include "Skin.h"
#include "WindowDescription.h"

namespace lumo {

class MainWindow;

// A click handler bound through the window description; runs on the user-interface thread.
using ClickHandler = void (*)(MainWindow& window);
using HandlerResolver = ClickHandler (*)(Handler handler);

class MainWindow {
public:
    // Creates the window from its description, starts its sound, creates its controls and shows it.
    // nullptr when the window cannot be created.
    [[nodiscard]] static std::unique_ptr<MainWindow> Create(HINSTANCE instance, const WindowDescription& description,
                                                            HandlerResolver resolve);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    [[nodiscard]] HWND hwnd() const noexcept { return hwnd_; }
    [[nodiscard]] bool alive() const noexcept { return hwnd_ != nullptr; }
    [[nodiscard]] const WindowDescription& description() const noexcept { return description_; }

    // Shows or hides one control at once.
    void setVisible(ControlName control, bool visible);
    [[nodiscard]] bool isVisible(ControlName control) const noexcept;

    // How the window's sound plays: kPlayLoop, kPlayOnce or kPlayNone. A write is clamped to that range,
    // stops the sound and starts it again from its first sample under the new mode.
    [[nodiscard]] int musicPlayMode() const noexcept { return musicPlayMode_; }
    void setMusicPlayMode(int mode) noexcept;
    void startBackgroundMusic() noexcept;
    void stopBackgroundMusic() noexcept;

    // Starts the install steps off this thread, unless an install is running already; the outcome box
    // follows on this thread when they are over.
    void startInstall();
    [[nodiscard]] bool installing() const noexcept { return install_ && install_->Running(); }

private:
    struct Control {
        const ControlDescription* description = nullptr;
        bool visible = false;
        ClickHandler click = nullptr;
        PixelImage picture;  // as decoded
        PixelImage scaled;   // as drawn at the current DPI
        RECT bounds{};       // the control's rectangle in client pixels
        POINT drawAt{};      // where the scaled picture's top-left corner goes
    };

    MainWindow(HINSTANCE instance, const WindowDescription& description) noexcept;

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    bool CreateSystemWindow();
    void SetIcons();
    bool CreateControls(HandlerResolver resolve);
    void Layout();
    void Compose();
    void Refresh();

    void OnPaint();
    void OnMouseMove(POINT point);
    void OnMouseLeave();
    void OnLeftButtonDown(POINT point);
    void OnLeftButtonUp(POINT point);
    void OnCaptureLost();
    bool OnSetCursor();
    void OnKeyDown(WPARAM key);
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    void OnInstallProgress();
    void OnInstallDone();
    void DrawInstallProgress();
    [[nodiscard]] RECT ProgressPanelRect() const noexcept;
    void OnDestroy();
    void OnNcDestroy();

    [[nodiscard]] int HitTest(POINT point) const noexcept;
    [[nodiscard]] int IndexOf(ControlName control) const noexcept;
    [[nodiscard]] int Scale(int designPixels) const noexcept;
    void TrackLeave();
    void UpdateHover(int hit);

    HINSTANCE instance_;
    const WindowDescription& description_;
    ByteView sound_;
    int musicPlayMode_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    ScopedIcon bigIcon_;
    ScopedIcon smallIcon_;
    std::vector<Control> controls_;  // description order: top of the stack first
    int surface_ = -1;               // index of the background surface
    PixelImage background_;          // the poster scaled to the client area
    PixelImage frame_;               // what the window shows
    SIZE clientSize_{};
    UINT layoutDpi_ = 0;  // the DPI the pictures were last scaled for
    std::unique_ptr<InstallRunner> install_;
    InstallProgress progress_;
    ScopedFont statusFont_;
    int hovered_ = -1;
    int pressed_ = -1;
    bool pressedInside_ = false;
    bool trackingLeave_ = false;
};

}  // namespace lumo
