// MainWindow as its accessible object sees it (AccessibleParts): one child per keyboard place, then the
// progress panel while an install runs; and the events that tell a screen reader what changed.
#include <windows.h>

#include <oleacc.h>

#include "window/AccessibleWindow.h"
#include "window/DpiScaling.h"
#include "window/MainWindow.h"

namespace lumo {

long MainWindow::AccessibleChildCount() const noexcept {
    return Installing() ? ProgressChild() : placeCount_;
}

std::optional<AccessibleItem> MainWindow::AccessibleItemOf(long child) const {
    if (child < 1 || child > AccessibleChildCount() || hwnd_ == nullptr) {
        return std::nullopt;
    }
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    auto onScreen = [&origin](const RECT& r) {
        return RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
    };
    AccessibleItem item;
    if (child == ProgressChild()) {
        item.name = L"安装进度";
        item.role = ROLE_SYSTEM_PROGRESSBAR;
        item.state = STATE_SYSTEM_READONLY;
        item.screen = onScreen(ProgressPanel::Area(scaleDpi_));
        item.value = progress_.Text();
        return item;
    }
    const int place = PlaceOfChild(child, placeCount_);
    item.role = ROLE_SYSTEM_PUSHBUTTON;
    item.pressable = true;
    const Control* button = ButtonAt(place);
    if (button == nullptr) {
        // Between hiding one music button and showing the other.
        const Control* hidden = ButtonAt(place, true);
        item.name = hidden != nullptr ? hidden->description->spokenName : L"";
        item.state = STATE_SYSTEM_INVISIBLE;
        item.screen = hidden != nullptr ? onScreen(hidden->bounds) : RECT{};
        return item;
    }
    item.name = button->description->spokenName;
    item.state = STATE_SYSTEM_FOCUSABLE;
    if (!Pressable(place)) {
        item.state |= STATE_SYSTEM_UNAVAILABLE;
    }
    if (input_.FocusedOn(place)) {
        item.state |= STATE_SYSTEM_FOCUSED;
    }
    if (input_.HeldDown(place)) {
        item.state |= STATE_SYSTEM_PRESSED;
    }
    if (input_.hovered == place) {
        item.state |= STATE_SYSTEM_HOTTRACKED;
    }
    item.screen = onScreen(button->bounds);
    return item;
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
    for (int place = 0; place < placeCount_; ++place) {
        const Control* button = ButtonAt(place);
        if (button != nullptr && Contains(button->bounds, point)) {
            return ChildOfPlace(place);
        }
    }
    if (Installing() && Contains(ProgressPanel::Area(scaleDpi_), point)) {
        return ProgressChild();
    }
    return CHILDID_SELF;
}

long MainWindow::AccessibleFocus() const noexcept {
    return input_.hasFocus ? ChildOfPlace(input_.focus) : -1;
}

bool MainWindow::AccessiblePress(long child) noexcept {
    const int place = PlaceOfChild(child, placeCount_);
    if (!Pressable(place)) {
        return false;
    }
    // Posted: a handler may show a box, which must not hold up the screen reader waiting for the answer.
    return PostMessageW(hwnd_, kAccessiblePressMessage, static_cast<WPARAM>(place), 0) != FALSE;
}

bool MainWindow::AccessibleFocusOn(long child) noexcept {
    const int place = PlaceOfChild(child, placeCount_);
    if (ButtonAt(place) == nullptr) {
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
