// What the window's accessible object asks of the window it speaks for. MainWindow answers; the object
// knows nothing else of it, so the two do not include each other.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace lumo {

// What a screen reader learns about one part of the window (the window's accessible children).
struct AccessibleItem {
    std::wstring name;
    long role = 0;   // ROLE_SYSTEM_*
    long state = 0;  // STATE_SYSTEM_*
    RECT screen{};   // where it is, in screen pixels
    std::wstring value;
    bool pressable = false;  // its default action is a press
};

class AccessibleParts {
  public:
    // Children are numbered from 1; 0 (CHILDID_SELF) is the client area itself.
    [[nodiscard]] virtual long AccessibleChildCount() const noexcept = 0;
    // What child 1 .. count is now; nullopt for any other number.
    [[nodiscard]] virtual std::optional<AccessibleItem> AccessibleItemOf(long child) const = 0;
    // The child under a screen point, 0 (CHILDID_SELF) for the rest of the client area, -1 outside it.
    [[nodiscard]] virtual long AccessibleChildAt(POINT screen) const noexcept = 0;
    // The child with the keyboard focus, or -1 when the window does not have it.
    [[nodiscard]] virtual long AccessibleFocus() const noexcept = 0;
    // Presses a child as Enter would, after the caller has returned; false when it cannot be pressed.
    [[nodiscard]] virtual bool AccessiblePress(long child) noexcept = 0;
    // Gives the keyboard focus to a button child; false for anything else.
    [[nodiscard]] virtual bool AccessibleFocusOn(long child) noexcept = 0;

  protected:
    AccessibleParts() = default;
    AccessibleParts(const AccessibleParts&) = default;
    AccessibleParts& operator=(const AccessibleParts&) = default;
    ~AccessibleParts() = default;
};

}  // namespace lumo
