#include "Program.h"

#include <windows.h>
#include <ole2.h>

#include <memory>
#include <string>

#include "FatalError.h"
#include "Handlers.h"
#include "MainWindow.h"
#include "SystemLibrary.h"
#include "WavePlayer.h"
#include "WindowDescription.h"

namespace lumo {

namespace {

struct ProgramState {
    bool loopRunning = false;
    bool oleInitialised = false;
    DWORD uiThread = 0;
    std::unique_ptr<MainWindow> window;
};

ProgramState& State() noexcept {
    static ProgramState state;
    return state;
}

// The folder of the running executable, without a trailing backslash; empty when the path has none.
std::wstring ExecutableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Every click binding of the description must name a handler the program has.
bool DescriptionIsReadable(const WindowDescription& description) noexcept {
    if (description.controls.empty()) {
        return false;
    }
    for (const ControlDescription& control : description.controls) {
        if (control.click != Handler::None && ResolveHandler(control.click) == nullptr) {
            return false;
        }
        if (control.picture && EmbeddedData(*control.picture).empty()) {
            return false;
        }
    }
    return true;
}

void RunMessageLoop() {
    ProgramState& state = State();
    state.loopRunning = true;
    if (!state.window || !state.window->alive()) {
        return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

int RunProgram() noexcept {
    // LumoInstaller.exe has done this in its entry point already; the test builds start here.
    RestrictDllSearchToSystem32();
    ProgramState& state = State();
    state.uiThread = GetCurrentThreadId();

    // Probing a drive without a medium must not bring up a system dialog.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    state.oleInitialised = SUCCEEDED(OleInitialize(nullptr));

    const std::wstring folder = ExecutableFolder();
    if (!folder.empty()) {
        SetCurrentDirectoryW(folder.c_str());
    }

    const WindowDescription& description = MainWindowDescription();
    if (!DescriptionIsReadable(description)) {
        FatalError("载入窗口模板数据段出错!", 0, 0, 0);
    }
    state.window = MainWindow::Create(GetModuleHandleW(nullptr), description, &ResolveHandler);
    if (!state.window) {
        FatalError("载入启动窗口失败", 0, description.id, 0);
    }

    RunMessageLoop();
    ShutdownSequence();
    return 0;
}

void OnMainWindowDestroyed() noexcept {
    if (State().loopRunning) {
        PostQuitMessage(0);
    }
}

void ShutdownSequence() noexcept {
    ProgramState& state = State();
    const bool onUiThread = GetCurrentThreadId() == state.uiThread;
    // The window object holds the icons and everything bound to the description; on another thread its
    // window cannot be destroyed, and the process is about to end anyway.
    if (onUiThread) {
        state.window.reset();
    }
    // A fatal error on a sound thread must not wait for that thread itself.
    stopAllWaves(onUiThread);
    if (onUiThread && state.oleInitialised) {
        OleUninitialize();
        state.oleInitialised = false;
    }
}

}  // namespace lumo
