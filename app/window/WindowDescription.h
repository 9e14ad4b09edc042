// The window as data: MainWindow's properties, its controls and what their clicks are bound to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Resources.h"

namespace lumo {

enum class ControlKind {
    kPictureButton,  // a button drawn as its picture, at its rectangle
    kSurface,        // the background poster, over the whole client area whatever its rectangle
};

// How a pointer position is matched against a button: anywhere in its rectangle (small icons, whose
// transparent gaps would otherwise swallow clicks), or only where its picture is drawn.
enum class HitShape { kRectangle, kPicture };

// Handlers a click can be bound to; kNone leaves the click without one.
enum class Handler { kNone, kMute, kUnmute, kOpenGroupLink, kInstall };

enum class ControlName { MuteButton, UnmuteButton, GroupLinkButton, InstallButton, BackgroundSurface };

struct DesignRect {
    int left;
    int top;
    int width;
    int height;
};

struct ControlDescription {
    ControlName name;
    std::int32_t id;
    ControlKind kind;
    const char* storedName;  // the name a fatal error's box quotes
    DesignRect rect;
    bool visibleAtStart;
    std::optional<Resource> picture;
    Handler click;
    HitShape hitShape;
    // Its keyboard place, the one number a button goes by: the order Tab visits the buttons in, the
    // music pair sharing one (one of the two shows at a time); its accessible child is place + 1.
    // kNoPlace for the surface.
    int place;
    const wchar_t* spokenName;  // what a screen reader says: the caption in its picture
    // What the tooltip shows, when it says more than the caption; a "{scripts}" in it stands for the
    // scripts folder the install writes to. nullptr: the spoken name.
    const wchar_t* tip;
};

inline constexpr int kNoPlace = -1;

// How the window's sound plays, by the numbers the property takes.
enum class PlayMode : int {
    kLoop = 0,  // from the first sample, and again from the first after the last, without end
    kOnce = 1,  // from the first sample to the last
    kNone = 2,  // not at all
};

// A mode made from any number: below kLoop counts as kLoop, above kNone as kNone.
[[nodiscard]] constexpr PlayMode ClampPlayMode(PlayMode mode) noexcept {
    return static_cast<PlayMode>(
        std::clamp(static_cast<int>(mode), static_cast<int>(PlayMode::kLoop), static_cast<int>(PlayMode::kNone)));
}

struct WindowDescription {
    std::int32_t id;
    const char* title;
    const char* storedName;
    int outerWidth;
    int outerHeight;  // the window is centred on the screen's work area
    PlayMode musicPlayMode;
    Resource sound;
    // Top of the stacking order first.
    std::span<const ControlDescription> controls;

    [[nodiscard]] const ControlDescription* Find(ControlName name) const noexcept;
    [[nodiscard]] const ControlDescription* FindById(std::int32_t controlId) const noexcept;
    // How many keyboard places the buttons take: one past the highest.
    [[nodiscard]] int PlaceCount() const noexcept;
};

// The tooltip of a button: its tip with the scripts folder put in, or its spoken name. Where the folder
// is not known (empty), the tip's line with "{scripts}" is left out.
[[nodiscard]] std::wstring ButtonTip(const ControlDescription& control, const std::wstring& scriptsDir);

// The program's one window.
[[nodiscard]] const WindowDescription& MainWindowDescription() noexcept;

}  // namespace lumo
