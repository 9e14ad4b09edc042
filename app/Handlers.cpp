#include "Handlers.h"

#include <shellapi.h>

#include "BuildSettings.h"
#include "Text.h"

namespace lumo {

namespace {

void Mute(MainWindow& window) {
    window.SetVisible(ControlName::MuteButton, false);
    window.SetMusicPlayMode(kPlayNone);
    window.SetVisible(ControlName::UnmuteButton, true);
}

void Unmute(MainWindow& window) {
    window.SetVisible(ControlName::MuteButton, true);
    window.SetMusicPlayMode(kPlayLoop);
    window.SetVisible(ControlName::UnmuteButton, false);
}

void OpenGroupLink(MainWindow& window) {
    if (OpenLink(kInvitationLink)) {
        return;
    }
    // Nothing opened: say so, with the address for the user to open by hand (Ctrl+C copies a box's text).
    const std::wstring text = L"没能用浏览器打开加入Q群的页面。\r\n\r\n请把下面的地址复制到浏览器中打开：\r\n" +
                              Widen(kInvitationLink) + L"\r\n\r\n按 Ctrl+C 可以复制这个提示框里的文字。";
    window.ShowMessage(text.c_str(), L"错误", MB_ICONERROR);
}

void Install(MainWindow& window) {
    window.StartInstall();
}

}  // namespace

bool OpenLink(std::string_view address) noexcept {
    // Any message the shell shows goes over an open Internet Explorer window when there is one.
    HWND owner = FindWindowW(nullptr, L"Microsoft Internet Explorer");
    const std::wstring target = Widen(address);
    // 32 or less: nothing was started (31: no program is registered for such addresses).
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

ClickHandler ResolveHandler(Handler handler) noexcept {
    switch (handler) {
        case Handler::kNone:
            return nullptr;
        case Handler::kMute:
            return &Mute;
        case Handler::kUnmute:
            return &Unmute;
        case Handler::kOpenGroupLink:
            return &OpenGroupLink;
        case Handler::kInstall:
            return &Install;
    }
    return nullptr;
}

}  // namespace lumo
