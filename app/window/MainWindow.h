// MainWindow: the program's one window, a skinned surface with picture buttons drawn by the skin layer.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ScopedWin.h"
#include "run/Closing.h"
#include "run/InstallEnvironment.h"
#include "run/InstallRunner.h"
#include "skin/Skin.h"
#include "system/WindowMessages.h"
#include "window/AccessibleParts.h"
#include "window/ButtonInput.h"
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

    // Shows or hides one control at once.
    void SetVisible(ControlName control, bool visible);
    [[nodiscard]] bool IsVisible(ControlName control) const noexcept;

    // How the window's sound plays; a mode out of range is clamped (ClampPlayMode). Stops the sound and
    // starts it again from its first sample under the new mode.
    void SetMusicPlayMode(PlayMode mode) noexcept;

    // Starts the install steps off this thread, unless an install is running already; the outcome box
    // follows on this thread when they are over.
    void StartInstall();
    [[nodiscard]] bool Installing() const noexcept { return install_ && install_->Running(); }

    // A task-modal box without owner (as every box of the program), after which the window takes the
    // activation back, so that the keyboard reaches it again without a click.
    void ShowMessage(const wchar_t* text, const wchar_t* caption, UINT icon);
    void RegainActivation() noexcept;

    // The window's parts as its accessible object reports them: the keyboard places first (child =
    // place + 1: InstallButton, GroupLinkButton, the visible music button), then the progress panel
    // while an install runs (MainWindowAccessible.cpp).
    [[nodiscard]] long AccessibleChildCount() const noexcept override;
    [[nodiscard]] std::optional<AccessibleItem> AccessibleItemOf(long child) const override;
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

        [[nodiscard]] int Place() const noexcept { return description->place; }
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
    void ShowProgress();
    void OnInstallDone();
    // Closing during an install: the closing state takes each event (NoteCommit feeds it the commit as
    // soon as the install's thread has begun it), and the window does what it returns.
    void NoteCommit();
    void Feed(CloseEvent event);
    void Do(CloseAction action);
    void AskWhetherToCancel();
    // Takes the outcome and shows its box; with `thenClose`, the window goes after it.
    void FinishInstall(bool thenClose);
    void OnDestroy();
    void OnNcDestroy();

    void Place(UINT dpi, HMONITOR monitor, const POINT* at);
    [[nodiscard]] int Scale(int designPixels) const noexcept;

    // The buttons (MainWindowButtons.cpp), by their keyboard place. The one that shows at a place (the
    // music pair shares one); with `hiddenToo`, the first at that place whether it shows or not. nullptr
    // when there is none.
    [[nodiscard]] const Control* ButtonAt(int place, bool hiddenToo = false) const noexcept;
    [[nodiscard]] Control* Find(ControlName name) noexcept;
    [[nodiscard]] const Control* Find(ControlName name) const noexcept;
    // Whether a button takes a press now, and so a hover, a click, the keyboard's place and a screen
    // reader's press; drawn faded and reported unavailable when not.
    [[nodiscard]] bool Available(const Control& button) const noexcept;
    // Shows, is available and has something to do: what a press needs.
    [[nodiscard]] bool Pressable(int place) const noexcept;
    [[nodiscard]] ButtonLook LookOf(const Control& button) const noexcept;
    // The place of the available button under a client point, kNoPlace for none.
    [[nodiscard]] int HitTest(POINT point) const noexcept;
    void Press(int place);
    void TrackLeave();
    void PointAt(int hit);
    // The pointer and the keys let go of a button that is hidden or no longer available.
    void Forget(int place);

    // The keyboard (MainWindowKeyboard.cpp).
    // The user has asked Windows to show focus cues always (Ease of Access, "underline access keys").
    [[nodiscard]] static bool KeyboardCuesAlwaysShown() noexcept;
    void MoveFocus(int step);
    void FocusPlace(int place);
    void ShowFocusCue();
    void DrawFocusRing(Control& control, ButtonLook look);

    [[nodiscard]] long ProgressChild() const noexcept { return lumo::ProgressChild(placeCount_); }
    void Notify(DWORD event, long child) const noexcept;
    void StartMusic() noexcept;
    void StopMusic() noexcept;

    HINSTANCE instance_;
    const WindowDescription& description_;
    const int placeCount_;
    InstallEnvironment installEnvironment_;
    std::function<void()> onDestroyed_;
    ByteView sound_;
    PlayMode musicPlayMode_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;       // the monitor's
    UINT scaleDpi_ = USER_DEFAULT_SCREEN_DPI;  // what the window is drawn at: dpi_, or less to fit the screen
    ScopedIcon bigIcon_;
    ScopedIcon smallIcon_;
    std::vector<Control> controls_;  // description order: top of the stack first
    PixelImage background_;          // the poster scaled to the client area
    PixelImage frame_;               // what the window shows
    SIZE clientSize_{};
    UINT layoutDpi_ = 0;  // the DPI the pictures were last scaled for
    std::unique_ptr<InstallRunner> install_;
    ProgressPanel progress_;
    Closing closing_;  // closing during an install
    ButtonInput input_;
    bool trackingLeave_ = false;              // the system tells the window when the pointer leaves it
    bool moving_ = false;                     // inside the system's move loop
    AccessibleWindow* accessible_ = nullptr;  // one reference, made on the first request
    HWND tooltip_ = nullptr;                  // owned by the window, destroyed with it
    std::vector<std::wstring> tips_;          // each button's tooltip text, by control
};

}  // namespace lumo
