#include "Program.h"

#include <windows.h>

#include <ole2.h>

#include <memory>
#include <string>

#include "FatalError.h"
#include "Handlers.h"
#include "sound/WavePlayer.h"
#include "window/MainWindow.h"
#include "window/WindowDescription.h"

namespace lumo {

namespace {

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

// One window per session, whichever copy of the program (another folder, another build) made it: the
// name is the program's, not the file's.
constexpr wchar_t kOneWindowName[] = L"Local\\LumoInstaller.OneWindow";
// How long a second start looks for the first one's window, which may still be on its way up.
constexpr DWORD kFindWindowMs = 5000;
constexpr DWORD kFindWindowStepMs = 50;

// True when another copy already runs in this session and its window was brought to the front: this
// start then ends without a window or a sound of its own. False also when the window could not be found
// (the other copy is ending, or is a tool without one): the install lock then keeps the two apart.
bool BroughtOtherWindowForward(ScopedHandle& marker) noexcept {
    marker.Attach(CreateMutexW(nullptr, FALSE, kOneWindowName));
    if (!marker || GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    for (DWORD waited = 0; waited <= kFindWindowMs; waited += kFindWindowStepMs) {
        if (HWND other = FindWindowW(MainWindow::kClassName, nullptr)) {
            if (IsIconic(other)) {
                ShowWindow(other, SW_RESTORE);
            }
            // A box the other copy shows is the place to go on, where there is one.
            HWND front = GetLastActivePopup(other);
            SetForegroundWindow(front != nullptr ? front : other);
            return true;
        }
        Sleep(kFindWindowStepMs);
    }
    return false;
}

// Every click binding of the description must name a handler the program has.
bool DescriptionIsReadable(const WindowDescription& description) noexcept {
    if (description.controls.empty()) {
        return false;
    }
    for (const ControlDescription& control : description.controls) {
        if (control.click != Handler::kNone && ResolveHandler(control.click) == nullptr) {
            return false;
        }
        if (control.picture && EmbeddedData(*control.picture).empty()) {
            return false;
        }
    }
    return true;
}

// One run of the program, owned by RunProgram; a fatal error on any thread shuts it down through the hook.
class Program final : public FatalShutdownHook {
  public:
    explicit Program(const ProgramServices& services) noexcept : services_(services) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int Run() noexcept;
    void OnFatalError() noexcept override { Shutdown(); }

  private:
    void RunMessageLoop();
    void OnWindowDestroyed() noexcept;
    // Releases what the program holds and stops every sound, waiting for the sound threads. Runs after the
    // message loop and at the end of a fatal error.
    void Shutdown() noexcept;

    const ProgramServices& services_;
    bool loopRunning_ = false;
    bool oleInitialised_ = false;
    DWORD uiThread_ = 0;
    ScopedHandle oneWindow_;  // held for the program's life: its name says a copy runs
    std::unique_ptr<MainWindow> window_;
};

int Program::Run() noexcept {
    // The DLL search is restricted to System32 already: every program that runs this enters through the
    // bound entry point (imports/Entry.cpp).
    uiThread_ = GetCurrentThreadId();

    // Before anything is shown or heard.
    if (BroughtOtherWindowForward(oneWindow_)) {
        return 0;
    }

    // Probing a drive without a medium must not bring up a system dialog.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    oleInitialised_ = SUCCEEDED(OleInitialize(nullptr));

    const std::wstring folder = ExecutableFolder();
    if (!folder.empty()) {
        SetCurrentDirectoryW(folder.c_str());
    }

    const WindowDescription& description = MainWindowDescription();
    if (!DescriptionIsReadable(description)) {
        FatalError("载入窗口模板数据段出错!", 0, 0, 0);
    }
    MainWindowSetup setup{GetModuleHandleW(nullptr), description, &ResolveHandler, services_.install,
                          [this] { OnWindowDestroyed(); }};
    window_ = MainWindow::Create(setup);
    if (!window_) {
        FatalError("载入启动窗口失败", 0, description.id, 0);
    }

    RunMessageLoop();
    Shutdown();
    return 0;
}

void Program::RunMessageLoop() {
    loopRunning_ = true;
    if (!window_ || !window_->Alive()) {
        return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Program::OnWindowDestroyed() noexcept {
    if (loopRunning_) {
        PostQuitMessage(0);
    }
}

void Program::Shutdown() noexcept {
    const bool onUiThread = GetCurrentThreadId() == uiThread_;
    // The window object holds the icons and everything bound to the description; on another thread its
    // window cannot be destroyed, and the process is about to end anyway.
    if (onUiThread) {
        window_.reset();
    }
    // A fatal error on a sound thread must not wait for that thread itself.
    StopAllWaves(onUiThread);
    if (onUiThread && oleInitialised_) {
        OleUninitialize();
        oleInitialised_ = false;
    }
}

}  // namespace

int RunProgram(const ProgramServices& services) noexcept {
    Program program(services);
    SetFatalShutdownHook(&program);
    const int exitCode = program.Run();
    SetFatalShutdownHook(nullptr);
    return exitCode;
}

}  // namespace lumo
