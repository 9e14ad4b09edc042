// MainWindow's keyboard: the places Tab and the arrow keys visit, the focus cue and the keys; and the
// window's accessible children, which follow the same places.
#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <iterator>

#include "system/SystemLibrary.h"
#include "window/AccessibleWindow.h"
#include "window/Layout.h"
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

// The buttons in keyboard order (Tab, the arrow keys); the music pair shares the last place, where one
// of the two is visible at a time.
constexpr ControlName kKeyboardPlaces[][2] = {
    {ControlName::InstallButton, ControlName::InstallButton},
    {ControlName::GroupLinkButton, ControlName::GroupLinkButton},
    {ControlName::MuteButton, ControlName::UnmuteButton},
};

// What a screen reader says for each button: the caption drawn in its picture, or what it does.
const wchar_t* AccessibleName(ControlName name) noexcept {
    switch (name) {
        case ControlName::InstallButton:
            return L"安装脚本";
        case ControlName::GroupLinkButton:
            return L"加入Q群";
        case ControlName::MuteButton:
            return L"关闭音乐";
        case ControlName::UnmuteButton:
            return L"打开音乐";
        default:
            return L"";
    }
}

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
    }
    // One tool per button, with the name a screen reader hears; a hidden button's is empty, so that only
    // the music button on show has a tip.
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
        tool.lpszText = const_cast<wchar_t*>(AccessibleName(control.description->name));
        SendMessageW(tooltip_, adding ? TTM_ADDTOOLW : TTM_SETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

bool MainWindow::KeyboardCuesAlwaysShown() noexcept {
    BOOL on = FALSE;
    return SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &on, 0) && on;
}

int MainWindow::ButtonAtPlace(int place) const noexcept {
    static_assert(static_cast<int>(std::size(kKeyboardPlaces)) == kPlaceCount);
    if (place < 0 || place >= kPlaceCount) {
        return -1;
    }
    for (ControlName name : kKeyboardPlaces[place]) {
        const int index = IndexOf(name);
        if (index >= 0 && controls_[static_cast<std::size_t>(index)].visible) {
            return index;
        }
    }
    return -1;
}

int MainWindow::PlaceOf(int index) const noexcept {
    if (index < 0 || static_cast<std::size_t>(index) >= controls_.size()) {
        return -1;
    }
    for (int place = 0; place < kPlaceCount; ++place) {
        for (ControlName name : kKeyboardPlaces[place]) {
            if (controls_[static_cast<std::size_t>(index)].description->name == name) {
                return place;
            }
        }
    }
    return -1;
}

bool MainWindow::ShowsFocusCue() const noexcept {
    return hasFocus_ && !focusCueHidden_;
}

void MainWindow::FocusPlace(int place) {
    focusPlace_ = place;
    keyPressed_ = -1;
    Refresh();
    if (hasFocus_) {
        Notify(EVENT_OBJECT_FOCUS, place + 1);
    }
}

void MainWindow::MoveFocus(int step) {
    // Round the places, over any that cannot be pressed now (the install button while it runs).
    for (int tries = 1; tries <= kPlaceCount; ++tries) {
        const int place = ((focusPlace_ + step * tries) % kPlaceCount + kPlaceCount) % kPlaceCount;
        if (Pressable(ButtonAtPlace(place))) {
            FocusPlace(place);
            return;
        }
    }
}

void MainWindow::ShowFocusCue() {
    if (!focusCueHidden_) {
        return;
    }
    focusCueHidden_ = false;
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
    if (hidden != focusCueHidden_) {
        focusCueHidden_ = hidden;
        Refresh();
    }
}

void MainWindow::OnFocusChanged(bool focused) {
    hasFocus_ = focused;
    keyPressed_ = -1;
    Refresh();
    // The system announces the window; the button the keyboard is on follows it.
    if (focused) {
        Notify(EVENT_OBJECT_FOCUS, focusPlace_ + 1);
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
            if (!repeat && pressed_ < 0) {
                Press(ButtonAtPlace(focusPlace_));
            }
            return;
        case VK_SPACE:
            // Down shows the button pressed; the press itself comes when the key goes up, as with a push
            // button.
            if (!repeat && pressed_ < 0 && Pressable(ButtonAtPlace(focusPlace_))) {
                keyPressed_ = ButtonAtPlace(focusPlace_);
                Refresh();
            }
            return;
        default:
            return;
    }
}

void MainWindow::OnKeyUp(WPARAM key) {
    if (key != VK_SPACE || keyPressed_ < 0) {
        return;
    }
    const int index = keyPressed_;
    keyPressed_ = -1;
    Refresh();
    if (index == ButtonAtPlace(focusPlace_)) {
        Press(index);
    }
}

long MainWindow::AccessibleChildCount() const noexcept {
    return Installing() ? kProgressChild : kPlaceCount;
}

bool MainWindow::AccessibleItemOf(long child, AccessibleItem& item) const {
    if (child < 1 || child > AccessibleChildCount() || hwnd_ == nullptr) {
        return false;
    }
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    auto onScreen = [&origin](const RECT& r) {
        return RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
    };
    if (child == kProgressChild) {
        item.name = L"安装进度";
        item.role = ROLE_SYSTEM_PROGRESSBAR;
        item.state = STATE_SYSTEM_READONLY;
        item.screen = onScreen(ProgressPanel::Area(scaleDpi_));
        item.value = progress_.Text();
        item.pressable = false;
        return true;
    }
    const int place = static_cast<int>(child) - 1;
    const int index = ButtonAtPlace(place);
    if (index < 0) {
        // Between hiding one music button and showing the other.
        const int hidden = IndexOf(kKeyboardPlaces[place][0]);
        item.name = AccessibleName(kKeyboardPlaces[place][0]);
        item.role = ROLE_SYSTEM_PUSHBUTTON;
        item.state = STATE_SYSTEM_INVISIBLE;
        item.screen = hidden >= 0 ? onScreen(controls_[static_cast<std::size_t>(hidden)].bounds) : RECT{};
        item.pressable = true;
        return true;
    }
    const Control& control = controls_[static_cast<std::size_t>(index)];
    item.name = AccessibleName(control.description->name);
    item.role = ROLE_SYSTEM_PUSHBUTTON;
    item.state = STATE_SYSTEM_FOCUSABLE;
    if (!Pressable(index)) {
        item.state |= STATE_SYSTEM_UNAVAILABLE;
    }
    if (hasFocus_ && place == focusPlace_) {
        item.state |= STATE_SYSTEM_FOCUSED;
    }
    if ((pressed_ == index && pressedInside_) || keyPressed_ == index) {
        item.state |= STATE_SYSTEM_PRESSED;
    }
    if (hovered_ == index) {
        item.state |= STATE_SYSTEM_HOTTRACKED;
    }
    item.screen = onScreen(control.bounds);
    item.value.clear();
    item.pressable = true;
    return true;
}

long MainWindow::AccessibleChildAt(POINT screen) const noexcept {
    if (hwnd_ == nullptr) {
        return -1;
    }
    POINT point = screen;
    ScreenToClient(hwnd_, &point);
    RECT client{};
    GetClientRect(hwnd_, &client);
    if (!Contains(client, point)) {
        return -1;
    }
    for (int place = 0; place < kPlaceCount; ++place) {
        const int index = ButtonAtPlace(place);
        if (index >= 0 && Contains(controls_[static_cast<std::size_t>(index)].bounds, point)) {
            return place + 1;
        }
    }
    if (Installing() && Contains(ProgressPanel::Area(scaleDpi_), point)) {
        return kProgressChild;
    }
    return CHILDID_SELF;
}

long MainWindow::AccessibleFocus() const noexcept {
    return hasFocus_ ? focusPlace_ + 1 : -1;
}

bool MainWindow::AccessiblePress(long child) noexcept {
    const int place = static_cast<int>(child) - 1;
    if (child < 1 || child > kPlaceCount || !Pressable(ButtonAtPlace(place))) {
        return false;
    }
    // Posted: a handler may show a box, which must not hold up the screen reader waiting for the answer.
    return PostMessageW(hwnd_, kAccessiblePressMessage, static_cast<WPARAM>(place), 0) != FALSE;
}

bool MainWindow::AccessibleFocusOn(long child) noexcept {
    const int place = static_cast<int>(child) - 1;
    if (child < 1 || child > kPlaceCount || ButtonAtPlace(place) < 0) {
        return false;
    }
    if (GetFocus() != hwnd_) {
        SetFocus(hwnd_);
    }
    FocusPlace(place);
    return true;
}

LRESULT MainWindow::OnGetObject(WPARAM flags, LPARAM objectId) {
    // Only the client area is ours to describe; the frame, the title bar and the rest the system knows.
    if (static_cast<DWORD>(objectId) != static_cast<DWORD>(OBJID_CLIENT)) {
        return DefWindowProcW(hwnd_, WM_GETOBJECT, flags, objectId);
    }
    if (accessible_ == nullptr) {
        accessible_ = AccessibleWindow::Create(*this, hwnd_);
        if (accessible_ == nullptr) {
            return DefWindowProcW(hwnd_, WM_GETOBJECT, flags, objectId);
        }
    }
    return accessible_->Answer(flags);
}

void MainWindow::Notify(DWORD event, long child) const noexcept {
    if (hwnd_ != nullptr) {
        NotifyWinEvent(event, hwnd_, OBJID_CLIENT, child);
    }
}

}  // namespace lumo
