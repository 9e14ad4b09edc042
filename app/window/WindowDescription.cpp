#include "window/WindowDescription.h"

#include <string_view>

namespace lumo {

namespace {

// One control per row, read as a table: the formatter would give every field a line of its own. Columns:
// name, id, kind, stored name, design rectangle, shown at start, picture, click, hit shape, keyboard
// place, spoken name, tooltip.
// clang-format off
constexpr ControlDescription kControls[] = {
    {ControlName::MuteButton, 1375797250, ControlKind::kPictureButton, "超级按钮EX7",
     {334, 4, 30, 30}, true, Resource::PauseIcon, Handler::kMute, HitShape::kRectangle, 2, L"关闭音乐", nullptr},
    {ControlName::UnmuteButton, 1375797251, ControlKind::kPictureButton, "超级按钮EX6",
     {334, 4, 30, 30}, false, Resource::PlayIcon, Handler::kUnmute, HitShape::kRectangle, 2, L"打开音乐", nullptr},
    {ControlName::GroupLinkButton, 1375797252, ControlKind::kPictureButton, "超级按钮EX3",
     {16, 432, 160, 56}, true, Resource::GroupLinkPicture, Handler::kOpenGroupLink, HitShape::kPicture, 1, L"加入Q群",
     L"在浏览器中打开Q群的邀请页面"},
    {ControlName::InstallButton, 1375797253, ControlKind::kPictureButton, "超级按钮EX2",
     {16, 360, 160, 56}, true, Resource::InstallPicture, Handler::kInstall, HitShape::kPicture, 0, L"安装脚本",
     L"将脚本安装到 Stand 的 Lua 脚本文件夹：\n{scripts}"},
    {ControlName::BackgroundSurface, 1375797254, ControlKind::kSurface, "窗口EX1",
     {4, 4, 24, 24}, true, Resource::BackgroundPicture, Handler::kNone, HitShape::kRectangle, kNoPlace, L"", nullptr},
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

std::wstring ButtonTip(const ControlDescription& control, const std::wstring& scriptsDir) {
    if (control.tip == nullptr) {
        return control.spokenName;
    }
    constexpr std::wstring_view kScripts = L"{scripts}";
    std::wstring tip = control.tip;
    const std::size_t at = tip.find(kScripts);
    if (at == std::wstring::npos) {
        return tip;
    }
    if (!scriptsDir.empty()) {
        return tip.replace(at, kScripts.size(), scriptsDir);
    }
    // Without the folder, the line that names it goes, and the colon that leads to it.
    const std::size_t lineStart = tip.rfind(L'\n', at);
    std::wstring rest = tip.substr(0, lineStart == std::wstring::npos ? 0 : lineStart);
    if (rest.ends_with(L"：")) {
        rest.pop_back();
    }
    return rest;
}

const WindowDescription& MainWindowDescription() noexcept {
    return kMainWindow;
}

}  // namespace lumo
