#include "window/ButtonInput.h"

namespace lumo {

int PlaceOfChild(long child, int placeCount) noexcept {
    return child >= 1 && child <= placeCount ? static_cast<int>(child - 1) : kNoPlace;
}

ButtonLook ButtonInput::LookOf(int place, bool available) const noexcept {
    if (!available) {
        return ButtonLook::kDisabled;
    }
    if (HeldDown(place)) {
        return ButtonLook::kPressed;
    }
    if (hovered == place && pressed == kNoPlace) {
        return ButtonLook::kHover;
    }
    return ButtonLook::kNormal;
}

bool ButtonInput::PointAt(int hit) noexcept {
    const bool inside = pressed != kNoPlace && hit == pressed;
    if (hit == hovered && inside == pressedInside) {
        return false;
    }
    hovered = hit;
    pressedInside = inside;
    return true;
}

bool ButtonInput::Forget(int place) noexcept {
    if (place == kNoPlace) {
        return false;
    }
    if (hovered == place) {
        hovered = kNoPlace;
    }
    if (keyPressed == place) {
        keyPressed = kNoPlace;
    }
    if (pressed != place) {
        return false;
    }
    pressed = kNoPlace;
    pressedInside = false;
    return true;
}

}  // namespace lumo
