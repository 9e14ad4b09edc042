#include "MainWindow.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "InstallFileSystem.h"
#include "Program.h"
#include "Text.h"
#include "WavePlayer.h"

namespace lumo {

namespace {

constexpr wchar_t kWindowClass[] = L"LumoInstallerMainWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr std::uint8_t kPictureHitAlpha = 64;

// The install's progress panel, in design pixels: under the two large buttons, over a calm part of the
// poster, in the poster's colours.
constexpr DesignRect kProgressPanel{16, 494, 160, 32};
constexpr Colour kPanelBacking{255, 255, 255, 200};
constexpr Colour kStatusInk{194, 24, 91, 255};
constexpr Colour kBarTrack{248, 187, 208, 255};
constexpr Colour kBarFill{236, 64, 122, 255};

// Per-monitor DPI calls exist from Windows 10 on; user32 is imported anyway, so look them up there.
UINT SystemDpi() noexcept {
    using GetDpiForSystemFn = UINT(WINAPI*)();
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (auto getDpi = reinterpret_cast<GetDpiForSystemFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")))) {
        return getDpi();
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT WindowDpi(HWND hwnd) noexcept {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))) {
        const UINT dpi = getDpi(hwnd);
        if (dpi != 0) {
            return dpi;
        }
    }
    return SystemDpi();
}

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

int ClampPlayMode(int mode) noexcept { return std::clamp(mode, kPlayLoop, kPlayNone); }

bool IsRiffWave(ByteView sound) noexcept {
    return sound.size > 11 && std::memcmp(sound.data, "RIFF", 4) == 0 && std::memcmp(sound.data + 8, "WAVE", 4) == 0;
}

bool Contains(const RECT& r, POINT p) noexcept { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

MainWindow::MainWindow(HINSTANCE instance, const WindowDescription& description) noexcept
    : instance_(instance),
      description_(description),
      sound_(EmbeddedData(description.sound)),
      musicPlayMode_(ClampPlayMode(description.musicPlayMode)) {}

MainWindow::~MainWindow() {
    if (hwnd_ != nullptr) {
        DestroyWindow(hwnd_);
    }
}

std::unique_ptr<MainWindow> MainWindow::Create(HINSTANCE instance, const WindowDescription& description,
                                               HandlerResolver resolve) {
    std::unique_ptr<MainWindow> window(new MainWindow(instance, description));
    if (!window->CreateSystemWindow()) {
        return nullptr;
    }
    window->SetIcons();
    // The sound starts before the controls exist and before the window is shown.
    window->startBackgroundMusic();
    if (!window->CreateControls(resolve)) {
        return nullptr;
    }
    ShowWindow(window->hwnd_, SW_SHOWNORMAL);
    UpdateWindow(window->hwnd_);
    return window;
}

int MainWindow::Scale(int designPixels) const noexcept {
    return MulDiv(designPixels, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI);
}

bool MainWindow::CreateSystemWindow() {
    if (!RegisterWindowClass(instance_, &MainWindow::WindowProc)) {
        return false;
    }
    dpi_ = SystemDpi();
    // Centred on the whole primary screen, not the work area; a screen smaller than the window gives a
    // negative position, which is kept.
    const int width = Scale(description_.outerWidth);
    const int height = Scale(description_.outerHeight);
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    const std::wstring title = Widen(description_.title);
    HWND hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), kWindowStyle, left, top, width, height, nullptr,
                                nullptr, instance_, this);
    if (hwnd == nullptr) {
        return false;
    }
    dpi_ = WindowDpi(hwnd);
    const int wantWidth = Scale(description_.outerWidth);
    const int wantHeight = Scale(description_.outerHeight);
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    if (outer.right - outer.left != wantWidth || outer.bottom - outer.top != wantHeight ||
        outer.left != (GetSystemMetrics(SM_CXSCREEN) - wantWidth) / 2) {
        SetWindowPos(hwnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - wantWidth) / 2,
                     (GetSystemMetrics(SM_CYSCREEN) - wantHeight) / 2, wantWidth, wantHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return true;
}

void MainWindow::SetIcons() {
    // The system scales the one 256 x 256 picture of the icon group down to each size.
    const int bigSize = GetSystemMetrics(SM_CXICON);
    const int smallSize = GetSystemMetrics(SM_CXSMICON);
    bigIcon_.Attach(static_cast<HICON>(
        LoadImageW(instance_, L"DEFAULT_ICON", IMAGE_ICON, bigSize, bigSize, LR_DEFAULTCOLOR)));
    smallIcon_.Attach(static_cast<HICON>(
        LoadImageW(instance_, L"DEFAULT_ICON", IMAGE_ICON, smallSize, smallSize, LR_DEFAULTCOLOR)));
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_.Get()));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_.Get()));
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
        if (control.kind == ControlKind::Surface) {
            surface_ = static_cast<int>(i);
        }
        if (control.kind != ControlKind::Component && control.picture) {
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
        if (d.kind == ControlKind::Component) {
            continue;
        }
        if (d.kind == ControlKind::Surface) {
            // The poster covers the whole client area behind the buttons.
            control.bounds = {0, 0, size.cx, size.cy};
            background_ = ScaleToCover(control.picture, size.cx, size.cy);
            continue;
        }
        control.bounds = {Scale(d.rect.left), Scale(d.rect.top), Scale(d.rect.left) + Scale(d.rect.width),
                          Scale(d.rect.top) + Scale(d.rect.height)};
        const int width = control.bounds.right - control.bounds.left;
        const int height = control.bounds.bottom - control.bounds.top;
        control.scaled = ScaleToFit(control.picture, width, height);
        control.drawAt = {control.bounds.left + (width - control.scaled.width) / 2,
                          control.bounds.top + (height - control.scaled.height) / 2};
    }
    Compose();
}

void MainWindow::Compose() {
    if (background_.empty()) {
        frame_ = PixelImage{clientSize_.cx, clientSize_.cy,
                            std::vector<std::uint32_t>(static_cast<std::size_t>(clientSize_.cx) *
                                                           static_cast<std::size_t>(clientSize_.cy),
                                                       0xFF000000u | GetSysColor(COLOR_BTNFACE))};
    } else {
        frame_ = background_;
    }
    // Bottom of the stack first, so the top button ends up over the rest.
    for (std::size_t i = controls_.size(); i-- > 0;) {
        const Control& control = controls_[i];
        if (!control.visible || control.description->kind != ControlKind::PictureButton || control.scaled.empty()) {
            continue;
        }
        const int index = static_cast<int>(i);
        ButtonLook look = ButtonLook::Normal;
        int offset = 0;
        if (installing() && control.description->name == ControlName::InstallButton) {
            look = ButtonLook::Disabled;
        } else if (pressed_ == index && pressedInside_) {
            look = ButtonLook::Pressed;
            offset = Scale(1);
        } else if (hovered_ == index && pressed_ < 0) {
            look = ButtonLook::Hover;
        }
        DrawOver(frame_, control.scaled, control.drawAt.x, control.drawAt.y + offset, look);
    }
    if (installing()) {
        DrawInstallProgress();
    }
}

RECT MainWindow::ProgressPanelRect() const noexcept {
    return {Scale(kProgressPanel.left), Scale(kProgressPanel.top), Scale(kProgressPanel.left + kProgressPanel.width),
            Scale(kProgressPanel.top + kProgressPanel.height)};
}

void MainWindow::DrawInstallProgress() {
    const RECT panel = ProgressPanelRect();
    FillRoundedRect(frame_, panel, Scale(8), kPanelBacking);

    wchar_t status[64];
    switch (progress_.phase) {
        case InstallPhase::kWaiting:
            swprintf(status, 64, L"正在等待另一个安装程序完成…");
            break;
        case InstallPhase::kRecovering:
            swprintf(status, 64, L"正在修复上次中断的安装…");
            break;
        case InstallPhase::kWriting:
            swprintf(status, 64, L"正在写入安装文件…");
            break;
        case InstallPhase::kExtracting:
            swprintf(status, 64, L"正在解压 %u / %u", static_cast<unsigned>(progress_.done),
                     static_cast<unsigned>(progress_.total));
            break;
        case InstallPhase::kFinishing:
            swprintf(status, 64, L"正在完成安装…");
            break;
    }
    if (!statusFont_) {
        // The Chinese character set makes the font mapper fall back to a face with these glyphs where
        // Microsoft YaHei UI is missing.
        statusFont_.Attach(CreateFontW(-Scale(12), 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, FALSE, GB2312_CHARSET,
                                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                       DEFAULT_PITCH | FF_SWISS, L"Microsoft YaHei UI"));
    }
    const int textHeight = Scale(18);
    const PixelImage text = RenderText(status, statusFont_.Get(), panel.right - panel.left, textHeight, kStatusInk);
    DrawOver(frame_, text, panel.left, panel.top + Scale(2), ButtonLook::Normal);

    const RECT track{panel.left + Scale(8), panel.bottom - Scale(10), panel.right - Scale(8), panel.bottom - Scale(5)};
    FillRoundedRect(frame_, track, Scale(3), kBarTrack);
    // By bytes, which move smoothly even through a large file; full while the install finishes.
    const bool finishing = progress_.phase == InstallPhase::kFinishing;
    if (finishing || (progress_.bytesTotal > 0 && progress_.bytesDone > 0)) {
        const double share =
            finishing
                ? 1.0
                : std::min(1.0, static_cast<double>(progress_.bytesDone) / static_cast<double>(progress_.bytesTotal));
        RECT fill = track;
        fill.right = track.left + std::max<LONG>(static_cast<LONG>(std::lround((track.right - track.left) * share)),
                                                 track.bottom - track.top);
        FillRoundedRect(frame_, fill, Scale(3), kBarFill);
    }
}

void MainWindow::startInstall() {
    if (installing()) {
        return;
    }
    if (!install_) {
        const ByteView payload = EmbeddedData(Resource::PayloadArchive);
        install_ =
            std::make_unique<InstallRunner>(InstallSetup(), std::span<const std::uint8_t>(payload.data, payload.size));
    }
    progress_ = {};
    if (install_->Start(hwnd_)) {
        hovered_ = hovered_ == IndexOf(ControlName::InstallButton) ? -1 : hovered_;
        Refresh();
    }
}

void MainWindow::OnInstallProgress() {
    if (!installing()) {
        return;
    }
    progress_ = install_->Progress();
    Compose();
    const RECT panel = ProgressPanelRect();
    InvalidateRect(hwnd_, &panel, FALSE);
}

void MainWindow::OnInstallDone() {
    if (!install_) {
        return;
    }
    const InstallOutcome outcome = install_->Finish();
    Refresh();
    UpdateWindow(hwnd_);
    // Shown from this thread, task-modal: the window takes no input until the user closes it.
    install_->Report(outcome);
}

void MainWindow::Refresh() {
    Compose();
    InvalidateRect(hwnd_, nullptr, FALSE);
}

void MainWindow::setVisible(ControlName name, bool visible) {
    const int index = IndexOf(name);
    if (index < 0 || controls_[static_cast<std::size_t>(index)].visible == visible) {
        return;
    }
    controls_[static_cast<std::size_t>(index)].visible = visible;
    if (!visible) {
        if (hovered_ == index) {
            hovered_ = -1;
        }
        if (pressed_ == index) {
            pressed_ = -1;
            ReleaseCapture();
        }
    }
    Refresh();
}

bool MainWindow::isVisible(ControlName name) const noexcept {
    const int index = IndexOf(name);
    return index >= 0 && controls_[static_cast<std::size_t>(index)].visible;
}

int MainWindow::IndexOf(ControlName name) const noexcept {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        if (controls_[i].description != nullptr && controls_[i].description->name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int MainWindow::HitTest(POINT point) const noexcept {
    // Top of the stack first: the first visible button under the pointer takes it.
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const Control& control = controls_[i];
        if (!control.visible || control.description->kind != ControlKind::PictureButton || !Contains(control.bounds, point)) {
            continue;
        }
        if (installing() && control.description->name == ControlName::InstallButton) {
            return -1;  // no click, no hand, no hover while its install runs
        }
        if (control.description->hitShape == HitShape::Rectangle) {
            return static_cast<int>(i);
        }
        const int x = point.x - control.drawAt.x;
        const int y = point.y - control.drawAt.y;
        if (x >= 0 && y >= 0 && x < control.scaled.width && y < control.scaled.height &&
            control.scaled.AlphaAt(x, y) >= kPictureHitAlpha) {
            return static_cast<int>(i);
        }
    }
    return -1;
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
            OnKeyDown(wParam);
            return 0;
        case WM_HELP:
            return TRUE;  // F1 opens no help
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_CLOSE:
            // The close box, Esc and the system menu wait for no one, but an install is never cut short:
            // a half-written pack is worse than a window that stays a few seconds longer.
            if (installing()) {
                return 0;
            }
            break;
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
    if (!frame_.empty()) {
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

void MainWindow::TrackLeave() {
    if (trackingLeave_) {
        return;
    }
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = hwnd_;
    trackingLeave_ = TrackMouseEvent(&track) != FALSE;
}

void MainWindow::UpdateHover(int hit) {
    const bool inside = pressed_ >= 0 && hit == pressed_;
    if (hit == hovered_ && inside == pressedInside_) {
        return;
    }
    hovered_ = hit;
    pressedInside_ = inside;
    Refresh();
}

void MainWindow::OnMouseMove(POINT point) {
    TrackLeave();
    UpdateHover(HitTest(point));
}

void MainWindow::OnMouseLeave() {
    trackingLeave_ = false;
    UpdateHover(-1);
}

void MainWindow::OnLeftButtonDown(POINT point) {
    const int hit = HitTest(point);
    if (hit < 0) {
        return;
    }
    pressed_ = hit;
    pressedInside_ = true;
    hovered_ = hit;
    SetCapture(hwnd_);
    Refresh();
}

void MainWindow::OnLeftButtonUp(POINT point) {
    if (pressed_ < 0) {
        return;
    }
    const int index = pressed_;
    const bool clicked = HitTest(point) == index;
    pressed_ = -1;
    pressedInside_ = false;
    if (GetCapture() == hwnd_) {
        ReleaseCapture();
    }
    Refresh();
    const Control& control = controls_[static_cast<std::size_t>(index)];
    if (!clicked || !control.visible || control.click == nullptr) {
        return;
    }
    // The released look is on screen before a handler that may take a while starts.
    UpdateWindow(hwnd_);
    control.click(*this);
    if (alive()) {
        POINT cursor{};
        GetCursorPos(&cursor);
        ScreenToClient(hwnd_, &cursor);
        UpdateHover(HitTest(cursor));
    }
}

void MainWindow::OnCaptureLost() {
    if (pressed_ >= 0) {
        pressed_ = -1;
        pressedInside_ = false;
        Refresh();
    }
}

bool MainWindow::OnSetCursor() {
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(hwnd_, &cursor);
    SetCursor(LoadCursorW(nullptr, HitTest(cursor) >= 0 ? IDC_HAND : IDC_ARROW));
    return true;
}

void MainWindow::OnKeyDown(WPARAM key) {
    // Esc closes the window as the close box does; Enter and the rest do nothing.
    if (key == VK_ESCAPE) {
        SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    }
}

void MainWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
    dpi_ = dpi;
    statusFont_.Close();  // made again at the new size when next drawn
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
    InvalidateRect(hwnd_, nullptr, FALSE);
}

void MainWindow::OnDestroy() { stopBackgroundMusic(); }

void MainWindow::setMusicPlayMode(int mode) noexcept {
    stopBackgroundMusic();
    musicPlayMode_ = ClampPlayMode(mode);
    startBackgroundMusic();
}

void MainWindow::startBackgroundMusic() noexcept {
    if (sound_.empty() || (musicPlayMode_ != kPlayLoop && musicPlayMode_ != kPlayOnce)) {
        return;
    }
    // Only RIFF/WAVE is played (the build refuses any other sound); nothing is reported when the sound
    // cannot play, the window works on silently.
    if (IsRiffWave(sound_)) {
        (void)playWave(sound_.data, sound_.size, musicPlayMode_ == kPlayLoop);
    }
}

void MainWindow::stopBackgroundMusic() noexcept {
    // Every player of the process stops, not only this window's: the program never runs another.
    if (!sound_.empty() && IsRiffWave(sound_)) {
        stopAllWaves(false);
    }
}

void MainWindow::OnNcDestroy() {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    OnMainWindowDestroyed();
}

}  // namespace lumo
