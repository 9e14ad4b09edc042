// MainWindow's buttons: which one shows at each keyboard place, whether it is available, the look it
// takes, the pointer on it and a press.
#include <windows.h>

#include <cstdint>

#include "window/DpiScaling.h"
#include "window/MainWindow.h"

namespace lumo {

namespace {

// How opaque a picture button's pixel must be for the pointer on it to count.
constexpr std::uint8_t kPictureHitAlpha = 64;

}  // namespace

void MainWindow::SetVisible(ControlName name, bool visible) {
    Control* control = Find(name);
    if (control == nullptr || control->visible == visible) {
        return;
    }
    control->visible = visible;
    UpdateTooltips();
    if (!visible) {
        Forget(control->Place());
    }
    Refresh();
    // The music pair shares one place: when the other of the two shows, that child has a new name.
    if (visible && control->Place() != kNoPlace) {
        Notify(EVENT_OBJECT_NAMECHANGE, ChildOfPlace(control->Place()));
    }
}

bool MainWindow::IsVisible(ControlName name) const noexcept {
    const Control* control = Find(name);
    return control != nullptr && control->visible;
}

MainWindow::Control* MainWindow::Find(ControlName name) noexcept {
    for (Control& control : controls_) {
        if (control.description->name == name) {
            return &control;
        }
    }
    return nullptr;
}

const MainWindow::Control* MainWindow::Find(ControlName name) const noexcept {
    return const_cast<MainWindow*>(this)->Find(name);
}

const MainWindow::Control* MainWindow::ButtonAt(int place, bool hiddenToo) const noexcept {
    if (place == kNoPlace) {
        return nullptr;
    }
    // In description order: of a pair both showing for a moment, the one on top.
    for (const Control& control : controls_) {
        if (control.Place() == place && (control.visible || hiddenToo)) {
            return &control;
        }
    }
    return nullptr;
}

bool MainWindow::Available(const Control& button) const noexcept {
    // The install button is not available while its install runs: no hover, no click, no hand, no
    // keyboard place, no press from a screen reader; it is drawn faded and reported unavailable.
    return !(button.description->name == ControlName::InstallButton && Installing());
}

bool MainWindow::Pressable(int place) const noexcept {
    const Control* button = ButtonAt(place);
    return button != nullptr && button->click != nullptr && Available(*button);
}

ButtonLook MainWindow::LookOf(const Control& button) const noexcept {
    return input_.LookOf(button.Place(), Available(button));
}

int MainWindow::HitTest(POINT point) const noexcept {
    // Top of the stack first: the first visible button under the pointer takes it.
    for (const Control& control : controls_) {
        if (!control.visible || control.description->kind != ControlKind::kPictureButton ||
            !Contains(control.bounds, point)) {
            continue;
        }
        if (!Available(control)) {
            return kNoPlace;  // nor does the poster behind it take the pointer
        }
        if (control.description->hitShape == HitShape::kRectangle ||
            OpaqueAt(control.scaled, point.x - control.drawAt.x, point.y - control.drawAt.y, kPictureHitAlpha)) {
            return control.Place();
        }
    }
    return kNoPlace;
}

void MainWindow::TrackLeave() {
    if (trackingLeave_) {
        return;
    }
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = hwnd_;
    trackingLeave_ = TrackMouseEvent(&track) != FALSE;
}

void MainWindow::PointAt(int hit) {
    if (input_.PointAt(hit)) {
        Refresh();
    }
}

void MainWindow::Forget(int place) {
    if (input_.Forget(place)) {
        ReleaseCapture();
    }
}

void MainWindow::OnMouseMove(POINT point) {
    TrackLeave();
    PointAt(HitTest(point));
}

void MainWindow::OnMouseLeave() {
    trackingLeave_ = false;
    PointAt(kNoPlace);
}

void MainWindow::OnLeftButtonDown(POINT point) {
    const int hit = HitTest(point);
    if (hit == kNoPlace) {
        return;
    }
    input_.pressed = hit;
    input_.pressedInside = true;
    input_.hovered = hit;
    SetCapture(hwnd_);
    // The keyboard's place follows the press, as a standard button takes the focus on its button-down;
    // its ring shows only once the keyboard has been used.
    if (hit != input_.focus) {
        FocusPlace(hit);
    }
    Refresh();
}

void MainWindow::OnLeftButtonUp(POINT point) {
    if (input_.pressed == kNoPlace) {
        return;
    }
    const int place = input_.pressed;
    const bool clicked = HitTest(point) == place;
    input_.pressed = kNoPlace;
    input_.pressedInside = false;
    if (GetCapture() == hwnd_) {
        ReleaseCapture();
    }
    Refresh();
    if (clicked) {
        Press(place);
    }
}

void MainWindow::Press(int place) {
    if (!Pressable(place)) {
        return;
    }
    // The released look is on screen before a handler that may take a while starts.
    UpdateWindow(hwnd_);
    ButtonAt(place)->click(*this);
    if (Alive()) {
        POINT cursor{};
        GetCursorPos(&cursor);
        ScreenToClient(hwnd_, &cursor);
        PointAt(HitTest(cursor));
    }
}

void MainWindow::OnCaptureLost() {
    if (input_.pressed != kNoPlace) {
        input_.pressed = kNoPlace;
        input_.pressedInside = false;
        Refresh();
    }
}

bool MainWindow::OnSetCursor() {
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(hwnd_, &cursor);
    SetCursor(LoadCursorW(nullptr, HitTest(cursor) != kNoPlace ? IDC_HAND : IDC_ARROW));
    return true;
}

}  // namespace lumo
