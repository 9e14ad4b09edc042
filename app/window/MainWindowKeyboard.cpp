// MainWindow's keyboard: the places Tab and the arrow keys visit, the focus cue and the keys; and the
// buttons' tooltips.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "system/SystemLibrary.h"
#include "system/Text.h"
#include "window/DpiScaling.h"
#include "window/MainWindow.h"

namespace lumo {

namespace {

// The keyboard focus cue, in design pixels: a deep rose ring just outside each button's outline, with a
// soft glow beyond it; round-cornered around the small music buttons, whose pictures have no outline.
constexpr double kRingGap = 1.5;
constexpr double kRingWidth = 2.0;
constexpr double kRingSoftness = 3.0;
constexpr Colour kRingColour{210, 40, 110, 235};
constexpr double kSquareRingRadius = 7.0;

}  // namespace

void MainWindow::UpdateTooltips() {
    const bool adding = tooltip_ == nullptr;
    if (adding) {
        // The common controls by their System32 name, as every system library (the program imports none
        // of them by name from its folder).
        using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
        HMODULE comctl32 = SystemLibrary(L"comctl32.dll");
        const auto init =
            comctl32 == nullptr
                ? nullptr
                : reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(comctl32, "InitCommonControlsEx")));
        const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        if (init == nullptr || !init(&classes)) {
            return;
        }
        tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                                   instance_, nullptr);
        if (tooltip_ == nullptr) {
            return;
        }
        // The install button's tip names the folder on two lines; the width lets the path stay whole.
        SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, ScaleToDpi(600, WindowDpi(hwnd_)));
        const std::string appData = installEnvironment_.platform.services.AppDataFolder();
        const std::wstring scripts = appData.empty() ? std::wstring() : Widen(MakeInstallPaths(appData).scriptsDir);
        tips_.clear();
        for (const Control& control : controls_) {
            tips_.push_back(ButtonTip(*control.description, scripts));
        }
    }
    // One tool per button; a hidden button's is empty, so that only the music button on show has a tip.
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const Control& control = controls_[i];
        if (control.description->kind != ControlKind::kPictureButton) {
            continue;
        }
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = hwnd_;
        tool.uId = i + 1;
        tool.rect = control.visible ? control.bounds : RECT{};
        tool.lpszText = tips_[i].data();
        SendMessageW(tooltip_, adding ? TTM_ADDTOOLW : TTM_SETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

bool MainWindow::KeyboardCuesAlwaysShown() noexcept {
    BOOL on = FALSE;
    return SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &on, 0) && on;
}

void MainWindow::FocusPlace(int place) {
    input_.focus = place;
    input_.keyPressed = kNoPlace;
    Refresh();
    if (input_.hasFocus) {
        Notify(EVENT_OBJECT_FOCUS, ChildOfPlace(place));
    }
}

void MainWindow::MoveFocus(int step) {
    // Round the places, over any that cannot be pressed now (the install button while it runs).
    for (int tries = 1; tries <= placeCount_; ++tries) {
        const int place = ((input_.focus + step * tries) % placeCount_ + placeCount_) % placeCount_;
        if (Pressable(place)) {
            FocusPlace(place);
            return;
        }
    }
}

void MainWindow::ShowFocusCue() {
    if (!input_.focusCueHidden) {
        return;
    }
    input_.focusCueHidden = false;
    Refresh();
    // The system keeps the state for the window too (Wine's does not always follow: the window keeps its own).
    SendMessageW(hwnd_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

void MainWindow::OnUpdateUiState(WPARAM change) {
    // The system shows or hides the cues itself, e.g. when the window is activated from the keyboard.
    if ((HIWORD(change) & UISF_HIDEFOCUS) == 0) {
        return;
    }
    const bool hidden = LOWORD(change) == UIS_SET && !KeyboardCuesAlwaysShown();
    if (LOWORD(change) != UIS_SET && LOWORD(change) != UIS_CLEAR) {
        return;
    }
    if (hidden != input_.focusCueHidden) {
        input_.focusCueHidden = hidden;
        Refresh();
    }
}

void MainWindow::OnFocusChanged(bool focused) {
    input_.hasFocus = focused;
    input_.keyPressed = kNoPlace;
    Refresh();
    // The system announces the window; the button the keyboard is on follows it.
    if (focused) {
        Notify(EVENT_OBJECT_FOCUS, ChildOfPlace(input_.focus));
    }
}

void MainWindow::DrawFocusRing(Control& control, ButtonLook look) {
    const bool square = control.description->hitShape == HitShape::kRectangle;
    if (control.ring.Empty()) {
        const double unit = static_cast<double>(scaleDpi_) / USER_DEFAULT_SCREEN_DPI;
        const FocusRingStyle style{unit * kRingGap, std::max(1.0, unit * kRingWidth), unit * kRingSoftness,
                                   kRingColour};
        const PixelImage shape =
            square ? RoundedRectShape(control.bounds.right - control.bounds.left,
                                      control.bounds.bottom - control.bounds.top, unit * kSquareRingRadius)
                   : control.scaled;
        control.ring = FocusRing(shape, style, control.ringMargin);
    }
    const POINT origin = square ? POINT{control.bounds.left, control.bounds.top} : control.drawAt;
    // Faded with the button while it cannot be pressed.
    DrawOver(frame_, control.ring, origin.x - control.ringMargin, origin.y - control.ringMargin,
             look == ButtonLook::kDisabled ? ButtonLook::kDisabled : ButtonLook::kNormal);
}

void MainWindow::OnKeyDown(WPARAM key, LPARAM flags) {
    const bool repeat = (flags & (1 << 30)) != 0;
    switch (key) {
        case VK_ESCAPE:
            // Closes the window as the close box does.
            SendMessageW(hwnd_, WM_CLOSE, 0, 0);
            return;
        case VK_TAB:
            ShowFocusCue();
            MoveFocus(GetKeyState(VK_SHIFT) < 0 ? -1 : 1);
            return;
        case VK_RIGHT:
        case VK_DOWN:
            ShowFocusCue();
            MoveFocus(1);
            return;
        case VK_LEFT:
        case VK_UP:
            ShowFocusCue();
            MoveFocus(-1);
            return;
        case VK_RETURN:
            if (!repeat && input_.pressed == kNoPlace) {
                Press(input_.focus);
            }
            return;
        case VK_SPACE:
            // Down shows the button pressed; the press itself comes when the key goes up, as with a push
            // button.
            if (!repeat && input_.pressed == kNoPlace && Pressable(input_.focus)) {
                input_.keyPressed = input_.focus;
                Refresh();
            }
            return;
        default:
            return;
    }
}

void MainWindow::OnKeyUp(WPARAM key) {
    if (key != VK_SPACE || input_.keyPressed == kNoPlace) {
        return;
    }
    const int place = input_.keyPressed;
    input_.keyPressed = kNoPlace;
    Refresh();
    if (place == input_.focus) {
        Press(place);
    }
}

}  // namespace lumo
