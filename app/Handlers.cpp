#include "Handlers.h"

#include <shellapi.h>

#include "BuildSettings.h"
#include "Text.h"

namespace lumo {

namespace {

void Mute(MainWindow& window) {
    window.setVisible(ControlName::MuteButton, false);
    window.setMusicPlayMode(kPlayNone);
    window.setVisible(ControlName::UnmuteButton, true);
}

void Unmute(MainWindow& window) {
    window.setVisible(ControlName::MuteButton, true);
    window.setMusicPlayMode(kPlayLoop);
    window.setVisible(ControlName::UnmuteButton, false);
}

void OpenGroupLink(MainWindow&) { OpenLink(kInvitationLink); }

void Install(MainWindow& window) { window.startInstall(); }

}  // namespace

void OpenLink(std::string_view address) noexcept {
    // Any message the shell shows goes over an open Internet Explorer window when there is one.
    HWND owner = FindWindowW(nullptr, L"Microsoft Internet Explorer");
    const std::wstring target = Widen(address);
    // The result is the shell's to report: without a browser the window simply goes on.
    ShellExecuteW(owner, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

ClickHandler ResolveHandler(Handler handler) noexcept {
    switch (handler) {
        case Handler::None:
            return nullptr;
        case Handler::Mute:
            return &Mute;
        case Handler::Unmute:
            return &Unmute;
        case Handler::OpenGroupLink:
            return &OpenGroupLink;
        case Handler::Install:
            return &Install;
    }
    return nullptr;
}

}  // namespace lumo
