// Where the pointer and the keyboard are on the window's buttons, and the look a button takes from that.
// Buttons go by their keyboard place (ControlDescription::place), the one number they have; the
// accessible child of a place is ChildOfPlace. No Windows header: the host build tests it too.
#pragma once

#include "skin/SkinPixels.h"
#include "window/WindowDescription.h"

namespace lumo {

// Accessible children: the places first, then the progress panel while it shows (ProgressChild).
[[nodiscard]] constexpr long ChildOfPlace(int place) noexcept {
    return place + 1;
}
[[nodiscard]] constexpr long ProgressChild(int placeCount) noexcept {
    return ChildOfPlace(placeCount);
}
// The place a child stands for; kNoPlace for the client area, the progress panel and anything else.
[[nodiscard]] int PlaceOfChild(long child, int placeCount) noexcept;

struct ButtonInput {
    int hovered = kNoPlace;      // under the pointer
    int pressed = kNoPlace;      // the left mouse button went down on it; the window has the capture
    bool pressedInside = false;  // ... and the pointer is still over it
    int keyPressed = kNoPlace;   // held down with Space
    int focus = 0;               // the keyboard's place: the install button first
    bool hasFocus = false;       // the window has the keyboard focus
    bool focusCueHidden = true;  // UISF_HIDEFOCUS: no cue until the keyboard is used

    // Held down by the mouse with the pointer on it, or by Space.
    [[nodiscard]] bool HeldDown(int place) const noexcept {
        return place != kNoPlace && ((pressed == place && pressedInside) || keyPressed == place);
    }
    [[nodiscard]] bool FocusedOn(int place) const noexcept { return hasFocus && focus == place; }
    [[nodiscard]] bool ShowsFocusCue() const noexcept { return hasFocus && !focusCueHidden; }
    // Faded while unavailable; no hover look while the mouse holds another button down.
    [[nodiscard]] ButtonLook LookOf(int place, bool available) const noexcept;

    // The pointer is over `hit` (kNoPlace: none); false when that changes nothing.
    [[nodiscard]] bool PointAt(int hit) noexcept;
    // A button hidden or made unavailable: the pointer and the keys let go of it. True when the mouse was
    // holding it, so that the window releases its capture.
    [[nodiscard]] bool Forget(int place) noexcept;
};

}  // namespace lumo
