#include "Handlers.h"

#include <shellapi.h>

#include <string>

#include "BuildSettings.h"
#include "system/Clipboard.h"
#include "system/Text.h"
#include "window/LinkBox.h"

namespace lumo {

namespace {

void Mute(MainWindow& window) {
    window.SetVisible(ControlName::MuteButton, false);
    window.SetMusicPlayMode(PlayMode::kNone);
    window.SetVisible(ControlName::UnmuteButton, true);
}

void Unmute(MainWindow& window) {
    window.SetVisible(ControlName::MuteButton, true);
    window.SetMusicPlayMode(PlayMode::kLoop);
    window.SetVisible(ControlName::UnmuteButton, false);
}

void OpenGroupLink(MainWindow& window) {
    if (OpenLink(kInvitationLink)) {
        return;
    }
    // Nothing opened: the address, whole, for the user to open by hand, put on the clipboard already.
    const std::wstring address = Widen(kInvitationLink);
    const bool copied = CopyToClipboard(window.Hwnd(), address);
    const std::wstring text = std::wstring(L"无法在浏览器中打开加入Q群的页面。\r\n\r\n") +
                              (copied ? L"下面的地址已复制到剪贴板，可以粘贴到浏览器的地址栏中打开："
                                      : L"可以把下面的地址复制到浏览器的地址栏中打开：");
    ShowLinkBox(window.Hwnd(), text, address);
    window.RegainActivation();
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
