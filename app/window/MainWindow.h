// MainWindow: the program's one window, a skinned surface with picture buttons drawn by the skin layer.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/InstallEnvironment.h"
#include "run/InstallRunner.h"
#include "skin/Skin.h"
#include "system/ScopedWin.h"
#include "system/WindowMessages.h"
#include "window/AccessibleParts.h"
#include "window/ProgressPanel.h"
#include "window/WindowDescription.h"

namespace lumo {

class MainWindow;
class AccessibleWindow;

// A click handler bound through the window description; runs on the user-interface thread.
using ClickHandler = void (*)(MainWindow& window);
using HandlerResolver = ClickHandler (*)(Handler handler);

// What the window is made from and what it tells its owner.
struct MainWindowSetup {
    HINSTANCE instance;
    const WindowDescription& description;
    HandlerResolver resolve;
    InstallEnvironment install;         // what the install button's install writes through
    std::function<void()> onDestroyed;  // the system window is gone (also while the object is destroyed)
};

class MainWindow final : public AccessibleParts {
  public:
    // The window's class: a second start finds the first one's window by it.
    static constexpr wchar_t kClassName[] = L"LumoInstallerMainWindow";

    // Creates the window from its description, starts its sound, creates its controls and shows it.
    // nullptr when the window cannot be created.
    [[nodiscard]] static std::unique_ptr<MainWindow> Create(const MainWindowSetup& setup);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    [[nodiscard]] HWND Hwnd() const noexcept { return hwnd_; }
    [[nodiscard]] bool Alive() const noexcept { return hwnd_ != nullptr; }
    [[nodiscard]] const WindowDescription& Description() const noexcept { return description_; }

    // Shows or hides one control at once.
    void SetVisible(ControlName control, bool visible);
    [[nodiscard]] bool IsVisible(ControlName control) const noexcept;

    // How the window's sound plays: kPlayLoop, kPlayOnce or kPlayNone. A write is clamped to that range,
    // stops the sound and starts it again from its first sample under the new mode.
    [[nodiscard]] int musicPlayMode() const noexcept { return musicPlayMode_; }
    void SetMusicPlayMode(int mode) noexcept;
    void startBackgroundMusic() noexcept;
    void stopBackgroundMusic() noexcept;

    // Starts the install steps off this thread, unless an install is running already; the outcome box
    // follows on this thread when they are over.
    void StartInstall();
    [[nodiscard]] bool Installing() const noexcept { return install_ && install_->Running(); }

    // A task-modal box without owner (as every box of the program), after which the window takes the
    // activation back, so that the keyboard reaches it again without a click.
    void ShowMessage(const wchar_t* text, const wchar_t* caption, UINT icon);
    void RegainActivation() noexcept;

    // The window's parts as its accessible object reports them: child 1 is InstallButton, 2
    // GroupLinkButton, 3 the visible music button, 4 the progress panel while an install runs.
    [[nodiscard]] long AccessibleChildCount() const noexcept override;
    [[nodiscard]] bool AccessibleItemOf(long child, AccessibleItem& item) const override;
    [[nodiscard]] long AccessibleChildAt(POINT screen) const noexcept override;
    [[nodiscard]] long AccessibleFocus() const noexcept override;
    [[nodiscard]] bool AccessiblePress(long child) noexcept override;
    [[nodiscard]] bool AccessibleFocusOn(long child) noexcept override;

  private:
    struct Control {
        const ControlDescription* description = nullptr;
        bool visible = false;
        ClickHandler click = nullptr;
        PixelImage picture;  // as decoded
        PixelImage scaled;   // as drawn at the current DPI
        PixelImage ring;     // its focus cue, made when first shown at this size
        int ringMargin = 0;  // how far the ring reaches beyond the picture (or the rectangle)
        RECT bounds{};       // the control's rectangle in client pixels
        POINT drawAt{};      // where the scaled picture's top-left corner goes
    };

    explicit MainWindow(const MainWindowSetup& setup);

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    bool CreateSystemWindow();
    void SetIcons();
    bool CreateControls(HandlerResolver resolve);
    void Layout();
    // The buttons' tooltips, made on first use, following their rectangles and which of them show.
    void UpdateTooltips();
    void Compose();
    void Refresh();

    void OnPaint();
    void OnMouseMove(POINT point);
    void OnMouseLeave();
    void OnLeftButtonDown(POINT point);
    void OnLeftButtonUp(POINT point);
    void OnCaptureLost();
    bool OnSetCursor();
    void OnKeyDown(WPARAM key, LPARAM flags);
    void OnKeyUp(WPARAM key);
    void OnFocusChanged(bool focused);
    void OnUpdateUiState(WPARAM change);
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    LRESULT OnGetObject(WPARAM flags, LPARAM objectId);
    void OnInstallProgress();
    void OnInstallDone();
    // A close request while the steps run: asks whether to cancel, or finishes first past the commit.
    void OnCloseDuringInstall();
    void FinishThenClose(PanelNote note);
    void OnDestroy();
    void OnNcDestroy();

    void Place(UINT dpi, HMONITOR monitor, const POINT* at);

    [[nodiscard]] int HitTest(POINT point) const noexcept;
    [[nodiscard]] int IndexOf(ControlName control) const noexcept;
    [[nodiscard]] int Scale(int designPixels) const noexcept;
    void TrackLeave();
    void UpdateHover(int hit);

    // The keyboard and the accessible children (MainWindowKeyboard.cpp).
    // Keyboard places: the buttons in the order Tab visits them, the two music buttons sharing one.
    static constexpr int kPlaceCount = 3;
    // Accessible children: the places first (child = place + 1), then the progress panel while it shows.
    static constexpr long kProgressChild = kPlaceCount + 1;
    // The user has asked Windows to show focus cues always (Ease of Access, "underline access keys").
    [[nodiscard]] static bool KeyboardCuesAlwaysShown() noexcept;
    [[nodiscard]] int ButtonAtPlace(int place) const noexcept;
    [[nodiscard]] int PlaceOf(int control) const noexcept;
    [[nodiscard]] bool Pressable(int control) const noexcept;
    [[nodiscard]] bool ShowsFocusCue() const noexcept;
    void MoveFocus(int step);
    void FocusPlace(int place);
    void ShowFocusCue();
    void DrawFocusRing(Control& control, ButtonLook look);
    void Press(int control);
    void Notify(DWORD event, long child) const noexcept;

    HINSTANCE instance_;
    const WindowDescription& description_;
    InstallEnvironment installEnvironment_;
    std::function<void()> onDestroyed_;
    ByteView sound_;
    int musicPlayMode_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;       // the monitor's
    UINT scaleDpi_ = USER_DEFAULT_SCREEN_DPI;  // what the window is drawn at: dpi_, or less to fit the screen
    ScopedIcon bigIcon_;
    ScopedIcon smallIcon_;
    std::vector<Control> controls_;  // description order: top of the stack first
    int surface_ = -1;               // index of the background surface
    PixelImage background_;          // the poster scaled to the client area
    PixelImage frame_;               // what the window shows
    SIZE clientSize_{};
    UINT layoutDpi_ = 0;  // the DPI the pictures were last scaled for
    std::unique_ptr<InstallRunner> install_;
    ProgressPanel progress_;
    bool askingToCancel_ = false;   // the cancel question is up
    bool doneWhileAsking_ = false;  // the steps ended meanwhile; handled after the answer
    bool closeWhenDone_ = false;    // the user asked to close: the window goes when the steps end
    int hovered_ = -1;
    int pressed_ = -1;
    bool pressedInside_ = false;
    bool trackingLeave_ = false;
    bool moving_ = false;                     // inside the system's move loop
    int focusPlace_ = 0;                      // the keyboard's place: InstallButton first
    bool hasFocus_ = false;                   // the window has the keyboard focus
    bool focusCueHidden_ = true;              // UISF_HIDEFOCUS: no cue until the keyboard is used
    int keyPressed_ = -1;                     // the button held down with Space
    AccessibleWindow* accessible_ = nullptr;  // one reference, made on the first request
    HWND tooltip_ = nullptr;                  // owned by the window, destroyed with it
};

}  // namespace lumo
