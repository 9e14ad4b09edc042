#include "window/WindowDescription.h"

namespace lumo {

namespace {

// One control per row, read as a table: the formatter would give every field a line of its own. Columns:
// name, id, kind, stored name, design rectangle, shown at start, picture, click, hit shape, keyboard
// place, spoken name.
// clang-format off
constexpr ControlDescription kControls[] = {
    {ControlName::MuteButton, 1375797250, ControlKind::kPictureButton, "超级按钮EX7",
     {334, 4, 30, 30}, true, Resource::PauseIcon, Handler::kMute, HitShape::kRectangle, 2, L"关闭音乐"},
    {ControlName::UnmuteButton, 1375797251, ControlKind::kPictureButton, "超级按钮EX6",
     {334, 4, 30, 30}, false, Resource::PlayIcon, Handler::kUnmute, HitShape::kRectangle, 2, L"打开音乐"},
    {ControlName::GroupLinkButton, 1375797252, ControlKind::kPictureButton, "超级按钮EX3",
     {16, 432, 160, 56}, true, Resource::GroupLinkPicture, Handler::kOpenGroupLink, HitShape::kPicture, 1, L"加入Q群"},
    {ControlName::InstallButton, 1375797253, ControlKind::kPictureButton, "超级按钮EX2",
     {16, 360, 160, 56}, true, Resource::InstallPicture, Handler::kInstall, HitShape::kPicture, 0, L"安装脚本"},
    {ControlName::BackgroundSurface, 1375797254, ControlKind::kSurface, "窗口EX1",
     {4, 4, 24, 24}, true, Resource::BackgroundPicture, Handler::kNone, HitShape::kRectangle, kNoPlace, L""},
};
// clang-format on

constexpr WindowDescription kMainWindow{
    1375797249, "Lumo", "", 455, 670, PlayMode::kLoop, Resource::BackgroundMusic, kControls,
};

}  // namespace

const ControlDescription* WindowDescription::Find(ControlName name) const noexcept {
    for (const ControlDescription& control : controls) {
        if (control.name == name) {
            return &control;
        }
    }
    return nullptr;
}

const ControlDescription* WindowDescription::FindById(std::int32_t controlId) const noexcept {
    for (const ControlDescription& control : controls) {
        if (control.id == controlId) {
            return &control;
        }
    }
    return nullptr;
}

int WindowDescription::PlaceCount() const noexcept {
    int count = 0;
    for (const ControlDescription& control : controls) {
        count = control.place >= count ? control.place + 1 : count;
    }
    return count;
}

const WindowDescription& MainWindowDescription() noexcept {
    return kMainWindow;
}

}  // namespace lumo
