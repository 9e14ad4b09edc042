#include "window/MainWindow.h"

#include <windowsx.h>

#include <cstring>

#include "sound/WavePlayer.h"
#include "system/SystemLibrary.h"
#include "system/Text.h"
#include "window/AccessibleWindow.h"
#include "window/DpiScaling.h"
#include "window/WindowPlacement.h"

namespace lumo {

namespace {

constexpr const wchar_t* kWindowClass = MainWindow::kClassName;
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

bool RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) noexcept {
    WNDCLASSEXW wc{};
    if (GetClassInfoExW(instance, kWindowClass, &wc)) {
        return true;
    }
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
}

bool IsRiffWave(ByteView sound) noexcept {
    return sound.size > 11 && std::memcmp(sound.data, "RIFF", 4) == 0 && std::memcmp(sound.data + 8, "WAVE", 4) == 0;
}

}  // namespace

MainWindow::MainWindow(const MainWindowSetup& setup)
    : instance_(setup.instance),
      description_(setup.description),
      placeCount_(setup.description.PlaceCount()),
      installEnvironment_(setup.install),
      onDestroyed_(setup.onDestroyed),
      sound_(EmbeddedData(setup.description.sound)),
      musicPlayMode_(ClampPlayMode(setup.description.musicPlayMode)) {}

MainWindow::~MainWindow() {
    if (hwnd_ != nullptr) {
        DestroyWindow(hwnd_);
    }
}

std::unique_ptr<MainWindow> MainWindow::Create(const MainWindowSetup& setup) {
    std::unique_ptr<MainWindow> window(new MainWindow(setup));
    if (!window->CreateSystemWindow()) {
        return nullptr;
    }
    window->SetIcons();
    // The sound starts before the controls exist and before the window is shown.
    window->StartMusic();
    if (!window->CreateControls(setup.resolve)) {
        return nullptr;
    }
    ShowWindow(window->hwnd_, SW_SHOWNORMAL);
    UpdateWindow(window->hwnd_);
    // Before the first click can bring up a box or the shell, not before the first frame.
    PreloadSystemLibraries(PreloadStage::kOnceShown);
    return window;
}

int MainWindow::Scale(int designPixels) const noexcept {
    return ScaleToDpi(designPixels, scaleDpi_);
}

void MainWindow::Place(UINT dpi, HMONITOR monitor, const POINT* at) {
    ScreenRect whole{};
    ScreenRect work{};
    MonitorAreas(monitor, whole, work);
    const int designDpi = static_cast<int>(dpi);
    WindowPlacement placement{};
    if (at == nullptr) {
        placement = PlaceOnMonitor(designDpi, whole, work, description_.outerWidth, description_.outerHeight);
    } else if (moving_) {
        // The user is dragging it across monitors: only its size follows, not its place.
        placement = SizeAt(designDpi, at->x, at->y, work, description_.outerWidth, description_.outerHeight);
    } else {
        placement = PlaceAt(designDpi, at->x, at->y, work, description_.outerWidth, description_.outerHeight);
    }
    dpi_ = dpi;
    scaleDpi_ = static_cast<UINT>(placement.scaleDpi);
    const ScreenRect& r = placement.outer;
    RECT outer{};
    GetWindowRect(hwnd_, &outer);
    if (outer.left != r.left || outer.top != r.top || outer.right != r.right || outer.bottom != r.bottom) {
        SetWindowPos(hwnd_, nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

bool MainWindow::CreateSystemWindow() {
    if (!RegisterWindowClass(instance_, &MainWindow::WindowProc)) {
        return false;
    }
    // On the primary monitor, centred on it, at its DPI scale unless that would not fit its work area: a
    // laptop's screen at 125 % would otherwise cut off the window's bottom, with the buttons.
    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    ScreenRect whole{};
    ScreenRect work{};
    MonitorAreas(primary, whole, work);
    const WindowPlacement first =
        PlaceOnMonitor(static_cast<int>(SystemDpi()), whole, work, description_.outerWidth, description_.outerHeight);
    const std::wstring title = Widen(description_.title);
    HWND hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), kWindowStyle, first.outer.left, first.outer.top,
                                first.outer.Width(), first.outer.Height(), nullptr, nullptr, instance_, this);
    if (hwnd == nullptr) {
        return false;
    }
    // Now at the DPI of the monitor it is on; the system may also have made it another size.
    Place(WindowDpi(hwnd), MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), nullptr);
    // No focus cue until the keyboard is first used, as Windows does, unless the user asked for cues always.
    input_.focusCueHidden = !KeyboardCuesAlwaysShown();
    if (input_.focusCueHidden) {
        SendMessageW(hwnd, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
    }
    return true;
}

void MainWindow::SetIcons() {
    // The icon group holds a picture drawn for each usual size: the ones for this DPI's metrics are shown
    // as they are, not scaled.
    const int bigSize = SystemMetricAtDpi(SM_CXICON, dpi_);
    const int smallSize = SystemMetricAtDpi(SM_CXSMICON, dpi_);
    ScopedIcon newBig(static_cast<HICON>(LoadImageW(instance_, L"DEFAULT_ICON", IMAGE_ICON, bigSize, bigSize, 0)));
    ScopedIcon newSmall(
        static_cast<HICON>(LoadImageW(instance_, L"DEFAULT_ICON", IMAGE_ICON, smallSize, smallSize, 0)));
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(newBig.Get()));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(newSmall.Get()));
    // The ones shown before (after a DPI change) are freed only now that the window holds the new ones.
    bigIcon_ = std::move(newBig);
    smallIcon_ = std::move(newSmall);
}

bool MainWindow::CreateControls(HandlerResolver resolve) {
    PictureDecoder decoder;
    if (!decoder.Initialize()) {
        return false;
    }
    controls_.resize(description_.controls.size());
    // Created bottom first, as the stack is built up.
    for (std::size_t i = description_.controls.size(); i-- > 0;) {
        const ControlDescription& control = description_.controls[i];
        Control& state = controls_[i];
        state.description = &control;
        state.visible = control.visibleAtStart;
        state.click = resolve != nullptr ? resolve(control.click) : nullptr;
        if (control.picture) {
            if (!decoder.Decode(EmbeddedData(*control.picture), state.picture)) {
                return false;
            }
        }
    }
    Layout();
    return true;
}

void MainWindow::Layout() {
    RECT client{};
    GetClientRect(hwnd_, &client);
    const SIZE size{client.right - client.left, client.bottom - client.top};
    if (size.cx <= 0 || size.cy <= 0) {
        return;  // minimised: keep what we have
    }
    // Showing, restoring or moving the window repeats WM_SIZE with the same size: the pictures are only
    // scaled again when the size or the DPI has changed.
    if (!controls_.empty() && size.cx == clientSize_.cx && size.cy == clientSize_.cy && dpi_ == layoutDpi_) {
        return;
    }
    clientSize_ = size;
    if (controls_.empty()) {
        return;  // WM_SIZE during creation, before there is anything to lay out
    }
    layoutDpi_ = dpi_;
    for (Control& control : controls_) {
        const ControlDescription& d = *control.description;
        if (d.kind == ControlKind::kSurface) {
            // The poster covers the whole client area behind the buttons.
            control.bounds = {0, 0, size.cx, size.cy};
            background_ = ScaleToCover(control.picture, size.cx, size.cy);
            continue;
        }
        control.bounds = ScaleToDpi(d.rect, scaleDpi_);
        const int width = control.bounds.right - control.bounds.left;
        const int height = control.bounds.bottom - control.bounds.top;
        control.scaled = ScaleToFit(control.picture, width, height);
        control.ring = {};
        control.drawAt = {control.bounds.left + (width - control.scaled.width) / 2,
                          control.bounds.top + (height - control.scaled.height) / 2};
    }
    UpdateTooltips();
    Compose();
}

void MainWindow::Compose() {
    if (background_.Empty()) {
        frame_ = PixelImage{clientSize_.cx, clientSize_.cy,
                            std::vector<std::uint32_t>(
                                static_cast<std::size_t>(clientSize_.cx) * static_cast<std::size_t>(clientSize_.cy),
                                0xFF000000u | GetSysColor(COLOR_BTNFACE))};
    } else {
        frame_ = background_;
    }
    // Bottom of the stack first, so the top button ends up over the rest.
    for (std::size_t i = controls_.size(); i-- > 0;) {
        Control& control = controls_[i];
        if (!control.visible || control.description->kind != ControlKind::kPictureButton || control.scaled.Empty()) {
            continue;
        }
        const ButtonLook look = LookOf(control);
        // A pressed button sinks by a pixel.
        const int offset = look == ButtonLook::kPressed ? Scale(1) : 0;
        DrawOver(frame_, control.scaled, control.drawAt.x, control.drawAt.y + offset, look);
        if (input_.ShowsFocusCue() && &control == ButtonAt(input_.focus)) {
            DrawFocusRing(control, look);
        }
    }
    if (Installing()) {
        progress_.Draw(frame_, scaleDpi_);
    }
}

void MainWindow::StartInstall() {
    if (Installing()) {
        return;
    }
    if (!install_) {
        const ByteView payload = EmbeddedData(Resource::PayloadArchive);
        install_ = std::make_unique<InstallRunner>(installEnvironment_,
                                                   std::span<const std::uint8_t>(payload.data, payload.size));
    }
    progress_.Show({});
    switch (install_->Start(hwnd_)) {
        case InstallStart::kStarted:
            break;
        case InstallStart::kRunningAlready:
            return;
        case InstallStart::kNoThread:
            ShowMessage(
                L"安装没有开始：系统无法为安装创建新的线程，可能是内存或系统资源不足。\r\n\r\n"
                L"脚本文件夹没有任何改动。请关闭一些程序，然后再试。",
                L"错误", MB_ICONERROR);
            return;
    }
    Feed(CloseEvent::kInstallStarted);
    const int button = description_.Find(ControlName::InstallButton)->place;
    Forget(button);
    Refresh();
    // The button stays where the keyboard left it, unavailable, until the install is over.
    Notify(EVENT_OBJECT_STATECHANGE, ChildOfPlace(button));
    progress_.Announced(GetTickCount64());
    Notify(EVENT_OBJECT_SHOW, ProgressChild());
}

void MainWindow::OnInstallProgress() {
    if (!Installing()) {
        return;
    }
    NoteCommit();
    ShowProgress();
}

void MainWindow::ShowProgress() {
    progress_.Show(install_->Progress());
    Compose();
    const RECT panel = ProgressPanel::Area(scaleDpi_);
    InvalidateRect(hwnd_, &panel, FALSE);
    if (progress_.TakeNews(GetTickCount64())) {
        Notify(EVENT_OBJECT_VALUECHANGE, ProgressChild());
    }
}

void MainWindow::NoteCommit() {
    // As the install's thread has it now, which may be ahead of the progress messages waiting their turn.
    if (Installing() && install_->Phase() == InstallPhase::kFinishing) {
        Feed(CloseEvent::kCommitBegun);
    }
}

void MainWindow::Feed(CloseEvent event) {
    const PanelNote before = closing_.Note();
    const CloseAction action = closing_.Step(event);
    const PanelNote note = closing_.Note();
    if (note != before) {
        progress_.Note(note);
        // A new note shows at once; one that ends goes with the panel.
        if (note != PanelNote::kNone && Installing()) {
            ShowProgress();
        }
    }
    Do(action);
}

void MainWindow::Do(CloseAction action) {
    switch (action) {
        case CloseAction::kNone:
            break;
        case CloseAction::kCloseNow:
            DestroyWindow(hwnd_);
            break;
        case CloseAction::kAsk:
            AskWhetherToCancel();
            break;
        case CloseAction::kCancel:
            install_->Cancel();
            break;
        case CloseAction::kGoOn:
            install_->GoOn();
            break;
        case CloseAction::kFinish:
            FinishInstall(false);
            break;
        case CloseAction::kFinishThenClose:
            FinishInstall(true);
            break;
    }
}

void MainWindow::AskWhetherToCancel() {
    install_->Hold();
    // Owned by the window, so that it stays over it. Its loop lets the install's messages and further
    // close requests in, which the closing state takes as they come.
    const int answer = MessageBoxW(hwnd_, L"安装正在进行。要取消安装吗？脚本文件夹会恢复原样。", L"取消安装",
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    NoteCommit();
    Feed(answer == IDYES ? CloseEvent::kAnsweredYes : CloseEvent::kAnsweredNo);
}

void MainWindow::OnInstallDone() {
    if (install_) {
        Feed(CloseEvent::kInstallEnded);
    }
}

void MainWindow::FinishInstall(bool thenClose) {
    const InstallOutcome outcome = install_->Finish();
    Refresh();
    UpdateWindow(hwnd_);
    Notify(EVENT_OBJECT_HIDE, ProgressChild());
    Notify(EVENT_OBJECT_STATECHANGE, ChildOfPlace(description_.Find(ControlName::InstallButton)->place));
    // A cancel the user asked for needs no box: the program just ends, the folder as it was.
    if (outcome.problem != InstallProblem::kCancelled) {
        // Shown from this thread, task-modal: the window takes no input until the user closes it.
        install_->Report(outcome);
    }
    if (thenClose) {
        if (hwnd_ != nullptr) {
            DestroyWindow(hwnd_);
        }
        return;
    }
    RegainActivation();
}

void MainWindow::ShowMessage(const wchar_t* text, const wchar_t* caption, UINT icon) {
    MessageBoxW(nullptr, text, caption, MB_OK | MB_TASKMODAL | icon);
    RegainActivation();
}

void MainWindow::RegainActivation() noexcept {
    // A box without owner hands the activation to no one in particular when it closes; the user who just
    // pressed its OK expects to go on in this window, keyboard included. Taken when the system has finished
    // with the box: under Wine, taking it at once sometimes left a closed window unable to end the program.
    if (hwnd_ != nullptr) {
        PostMessageW(hwnd_, kRegainActivationMessage, 0, 0);
    }
}

void MainWindow::Refresh() {
    Compose();
    InvalidateRect(hwnd_, nullptr, FALSE);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindow* self = nullptr;
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        self = static_cast<MainWindow*>(create->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (self == nullptr) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return self->OnMessage(message, wParam, lParam);
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the frame covers every pixel
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) {
                Layout();
                InvalidateRect(hwnd_, nullptr, FALSE);
            }
            return 0;
        case WM_MOUSEMOVE:
            OnMouseMove({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_MOUSELEAVE:
            OnMouseLeave();
            return 0;
        case WM_LBUTTONDOWN:
            OnLeftButtonDown({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_LBUTTONUP:
            OnLeftButtonUp({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_CAPTURECHANGED:
            OnCaptureLost();
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT && OnSetCursor()) {
                return TRUE;
            }
            break;
        case WM_KEYDOWN:
            OnKeyDown(wParam, lParam);
            return 0;
        case WM_KEYUP:
            OnKeyUp(wParam);
            return 0;
        case WM_SETFOCUS:
            OnFocusChanged(true);
            return 0;
        case WM_KILLFOCUS:
            OnFocusChanged(false);
            return 0;
        case WM_UPDATEUISTATE: {
            const LRESULT result = DefWindowProcW(hwnd_, message, wParam, lParam);
            OnUpdateUiState(wParam);
            return result;
        }
        case WM_QUERYUISTATE: {
            const auto others = static_cast<UINT>(DefWindowProcW(hwnd_, message, wParam, lParam)) & ~UISF_HIDEFOCUS;
            return others | (input_.focusCueHidden ? UISF_HIDEFOCUS : 0);
        }
        case WM_GETOBJECT:
            return OnGetObject(wParam, lParam);
        case kAccessiblePressMessage:
            Press(static_cast<int>(wParam));
            return 0;
        case kRegainActivationMessage:
            if (IsWindowEnabled(hwnd_) && !IsIconic(hwnd_)) {
                SetForegroundWindow(hwnd_);
            }
            return 0;
        case WM_ENTERSIZEMOVE:
            moving_ = true;
            break;
        case WM_EXITSIZEMOVE:
            moving_ = false;
            break;
        case WM_HELP:
            return TRUE;  // F1 opens no help
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_CLOSE:
            // The close box, Alt+F4, Esc and the system menu: during an install the user is asked first.
            NoteCommit();
            Feed(CloseEvent::kCloseRequested);
            return 0;
        case kInstallProgressMessage:
            OnInstallProgress();
            return 0;
        case kInstallDoneMessage:
            OnInstallDone();
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_NCDESTROY:
            OnNcDestroy();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void MainWindow::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd_, &paint);
    if (!frame_.Empty()) {
        // One blit of the finished frame: nothing is ever drawn twice on screen, so nothing flickers.
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = frame_.width;
        info.bmiHeader.biHeight = -frame_.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(frame_.width), static_cast<DWORD>(frame_.height), 0, 0, 0,
                          static_cast<UINT>(frame_.height), frame_.pixels.data(), &info, DIB_RGB_COLORS);
    }
    EndPaint(hwnd_, &paint);
}

void MainWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
    progress_.ForgetFont();
    // The system's size for the new DPI, made smaller where the new monitor's work area needs it.
    const POINT at{suggested.left, suggested.top};
    Place(dpi, MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST), &at);
    SetIcons();
    Layout();
    InvalidateRect(hwnd_, nullptr, FALSE);
}

void MainWindow::OnDestroy() {
    StopMusic();
    // A screen reader may hold the accessible object longer than the window lives: it is told no more,
    // and the references that COM keeps for other processes are dropped now, not when they time out.
    if (accessible_ != nullptr) {
        accessible_->Disconnect();
        CoDisconnectObject(accessible_, 0);
        accessible_->Release();
        accessible_ = nullptr;
    }
}

void MainWindow::SetMusicPlayMode(PlayMode mode) noexcept {
    StopMusic();
    musicPlayMode_ = ClampPlayMode(mode);
    StartMusic();
}

void MainWindow::StartMusic() noexcept {
    if (sound_.empty() || (musicPlayMode_ != PlayMode::kLoop && musicPlayMode_ != PlayMode::kOnce)) {
        return;
    }
    // Only RIFF/WAVE is played (the build refuses any other sound); nothing is reported when the sound
    // cannot play, the window works on silently.
    if (IsRiffWave(sound_)) {
        (void)PlayWave(sound_.data, sound_.size, musicPlayMode_ == PlayMode::kLoop);
    }
}

void MainWindow::StopMusic() noexcept {
    // Every player of the process stops, not only this window's: the program never runs another.
    if (!sound_.empty() && IsRiffWave(sound_)) {
        StopAllWaves(false);
    }
}

void MainWindow::OnNcDestroy() {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    if (onDestroyed_) {
        onDestroyed_();
    }
}

}  // namespace lumo
