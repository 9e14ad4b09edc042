// lumo-probe: reads the state of the running installer through the Windows API, from a second process
// in the same Wine prefix, for the end-to-end tests. Prints "key=value" lines in UTF-8.
//
//   lumo-probe COMMAND [ARGUMENTS...]    the commands are the table kCommands at the end; run without
//                                        arguments, or with a wrong one, it prints them
//
// The probe is DPI-aware, so that it sees real pixels whatever DPI the prefix is set to.
#include <oleacc.h>
#include <windows.h>
#include <winternl.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Texts that are not plain ASCII arrive as "hex:" and their UTF-8 bytes in hex, so that no locale on the
// way can change them.
std::wstring Arg(const wchar_t* text) {
    if (std::wcsncmp(text, L"hex:", 4) != 0) {
        return text;
    }
    std::string bytes;
    for (const wchar_t* p = text + 4; p[0] != L'\0' && p[1] != L'\0'; p += 2) {
        const wchar_t pair[3] = {p[0], p[1], L'\0'};
        bytes += static_cast<char>(std::wcstoul(pair, nullptr, 16));
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

// Control characters are escaped so that each value stays on one line.
void Print(const char* key, const std::string& value) {
    std::string line = key;
    line += '=';
    for (char c : value) {
        if (c == '\r') {
            line += "\\r";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\\') {
            line += "\\\\";
        } else {
            line += c;
        }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void Print(const char* key, long long value) {
    Print(key, std::to_string(value));
}

std::wstring WindowText(HWND hwnd) {
    wchar_t buffer[4096];
    const int n = GetWindowTextW(hwnd, buffer, 4096);
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring ClassName(HWND hwnd) {
    wchar_t buffer[256];
    const int n = GetClassNameW(hwnd, buffer, 256);
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

struct FindRequest {
    std::wstring title;
    std::wstring className;  // empty: any
    HWND found = nullptr;
};

BOOL CALLBACK FindTopLevel(HWND hwnd, LPARAM param) {
    auto* request = reinterpret_cast<FindRequest*>(param);
    if (!IsWindowVisible(hwnd) || WindowText(hwnd) != request->title) {
        return TRUE;
    }
    if (!request->className.empty() && ClassName(hwnd) != request->className) {
        return TRUE;
    }
    request->found = hwnd;
    return FALSE;
}

HWND FindWindowByTitle(const std::wstring& title, const std::wstring& className = L"") {
    FindRequest request{title, className};
    EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&request));
    return request.found;
}

HWND WaitForWindow(const std::wstring& title, DWORD timeoutMs, const std::wstring& className = L"") {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (HWND hwnd = FindWindowByTitle(title, className)) {
            return hwnd;
        }
        if (GetTickCount64() >= deadline) {
            return nullptr;
        }
        Sleep(20);
    }
}

// The current folder of another process, read from its process parameters.
std::wstring CurrentDirectoryOf(DWORD pid) {
    using QueryFn = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr || query == nullptr) {
        return L"?";
    }
    std::wstring result = L"?";
    PROCESS_BASIC_INFORMATION basic{};
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) >= 0) {
        auto* peb = reinterpret_cast<const BYTE*>(basic.PebBaseAddress);
        DWORD parameters = 0;
        SIZE_T read = 0;
        // 32-bit layouts: PEB.ProcessParameters at 0x10, CurrentDirectory.DosPath at 0x24.
        if (ReadProcessMemory(process, peb + 0x10, &parameters, sizeof parameters, &read)) {
            struct {
                USHORT length;
                USHORT maximum;
                DWORD buffer;
            } dosPath{};
            const auto* base = reinterpret_cast<const BYTE*>(static_cast<UINT_PTR>(parameters));
            if (ReadProcessMemory(process, base + 0x24, &dosPath, sizeof dosPath, &read) && dosPath.length > 0) {
                std::wstring path(dosPath.length / 2, L'\0');
                if (ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<UINT_PTR>(dosPath.buffer)),
                                      path.data(), dosPath.length, &read)) {
                    result = path;
                }
            }
        }
    }
    CloseHandle(process);
    return result;
}

int CommandWindow(const std::wstring& title) {
    HWND hwnd = FindWindowByTitle(title);
    Print("found", hwnd != nullptr ? 1 : 0);
    if (hwnd == nullptr) {
        return 1;
    }
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(hwnd, GWL_EXSTYLE);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    Print("title", Utf8(WindowText(hwnd)));
    Print("outer", std::to_string(outer.left) + "," + std::to_string(outer.top) + "," +
                       std::to_string(outer.right - outer.left) + "," + std::to_string(outer.bottom - outer.top));
    Print("client", std::to_string(origin.x) + "," + std::to_string(origin.y) + "," + std::to_string(client.right) +
                        "," + std::to_string(client.bottom));
    Print("caption", (style & WS_CAPTION) == WS_CAPTION ? 1 : 0);
    Print("sysmenu", (style & WS_SYSMENU) != 0 ? 1 : 0);
    Print("minimizebox", (style & WS_MINIMIZEBOX) != 0 ? 1 : 0);
    Print("maximizebox", (style & WS_MAXIMIZEBOX) != 0 ? 1 : 0);
    Print("sizable", (style & WS_THICKFRAME) != 0 ? 1 : 0);
    Print("child", (style & WS_CHILD) != 0 ? 1 : 0);
    Print("topmost", (exStyle & WS_EX_TOPMOST) != 0 ? 1 : 0);
    Print("owner", reinterpret_cast<UINT_PTR>(GetWindow(hwnd, GW_OWNER)) != 0 ? 1 : 0);
    Print("enabled", IsWindowEnabled(hwnd) ? 1 : 0);
    Print("foreground", GetForegroundWindow() == hwnd ? 1 : 0);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    Print("keyboard_focus",
          GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &gui) && gui.hwndFocus == hwnd ? 1 : 0);
    Print("iconic", IsIconic(hwnd) ? 1 : 0);
    Print("child_windows", GetWindow(hwnd, GW_CHILD) != nullptr ? 1 : 0);
    Print("big_icon", SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0) != 0 ? 1 : 0);
    Print("small_icon", SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0) != 0 ? 1 : 0);
    Print("pid", static_cast<long long>(pid));
    Print("cwd", Utf8(CurrentDirectoryOf(pid)));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
        auto rect = [](const RECT& r) {
            return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "," +
                   std::to_string(r.bottom - r.top);
        };
        Print("monitor", rect(monitor.rcMonitor));
        Print("work_area", rect(monitor.rcWork));
    }
    HDC screen = GetDC(nullptr);
    Print("dpi", GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    return 0;
}

BOOL CALLBACK CountTopLevel(HWND hwnd, LPARAM param) {
    auto* request = reinterpret_cast<std::pair<std::wstring, long long>*>(param);
    if (IsWindowVisible(hwnd) && WindowText(hwnd) == request->first) {
        ++request->second;
    }
    return TRUE;
}

int CommandCountWindows(const std::wstring& title) {
    std::pair<std::wstring, long long> request{title, 0};
    EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&request));
    Print("count", request.second);
    return 0;
}

int CommandLaunch(int count, wchar_t** argv) {
    // argv[0] is the program; the rest are its arguments, quoted as CommandLineToArgvW reads them.
    std::wstring commandLine;
    for (int i = 0; i < count; ++i) {
        if (!commandLine.empty()) {
            commandLine += L' ';
        }
        commandLine += L'"';
        commandLine += argv[i];
        commandLine += L'"';
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[0], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Print("started", 0);
        Print("error", static_cast<long long>(GetLastError()));
        return 1;
    }
    Print("started", 1);
    Print("pid", static_cast<long long>(process.dwProcessId));
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    Print("exit", static_cast<long long>(code));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

struct BoxParts {
    std::wstring text;
    std::wstring field;
    bool icon = false;
    std::vector<std::wstring> buttons;
    POINT firstButton{-1, -1};
};

BOOL CALLBACK CollectBoxParts(HWND child, LPARAM param) {
    auto* parts = reinterpret_cast<BoxParts*>(param);
    const std::wstring cls = ClassName(child);
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            parts->icon = parts->icon || SendMessageW(child, STM_GETICON, 0, 0) != 0;
        } else if (GetDlgCtrlID(child) == 0xFFFF) {
            parts->text = WindowText(child);
        }
    } else if (_wcsicmp(cls.c_str(), L"Edit") == 0) {
        // An edit control keeps its text itself: GetWindowText does not ask another process's control.
        wchar_t buffer[4096];
        DWORD_PTR length = 0;
        if (SendMessageTimeoutW(child, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000,
                                &length)) {
            parts->field.assign(buffer, static_cast<std::size_t>(length));
        }
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        if (parts->buttons.empty()) {
            RECT r{};
            GetWindowRect(child, &r);
            parts->firstButton = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        }
        parts->buttons.push_back(WindowText(child));
    }
    return TRUE;
}

int CommandMessageBox(const std::wstring& caption, DWORD timeoutMs, int press) {
    HWND box = WaitForWindow(caption, timeoutMs, L"#32770");
    Print("found", box != nullptr ? 1 : 0);
    if (box == nullptr) {
        return 1;
    }
    BoxParts parts;
    EnumChildWindows(box, CollectBoxParts, reinterpret_cast<LPARAM>(&parts));
    std::wstring buttons;
    for (const std::wstring& b : parts.buttons) {
        buttons += buttons.empty() ? b : L"|" + b;
    }
    Print("caption", Utf8(WindowText(box)));
    Print("text", Utf8(parts.text));
    Print("field", Utf8(parts.field));
    Print("icon", parts.icon ? 1 : 0);
    Print("buttons", Utf8(buttons));
    Print("owner", GetWindow(box, GW_OWNER) != nullptr ? 1 : 0);
    Print("button_x", parts.firstButton.x);
    Print("button_y", parts.firstButton.y);
    HWND main = FindWindowByTitle(L"Lumo");
    Print("main_window_enabled", main == nullptr ? -1 : (IsWindowEnabled(main) ? 1 : 0));
    if (press != 0) {
        // As a click on the button would: the box's own button, through its parent's command.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), 0);
    }
    return 0;
}

BOOL CALLBACK CollectResourceName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    auto* out = reinterpret_cast<std::wstring*>(param);
    if (!out->empty()) {
        *out += L"|";
    }
    *out += IS_INTRESOURCE(name) ? std::to_wstring(reinterpret_cast<UINT_PTR>(name)) : std::wstring(name);
    return TRUE;
}

// The program's icon groups in order (the shell shows the first), and its DEFAULT_ICON as the system
// renders it at the small-icon size, as RGB hex rows, to be found in a screenshot of the title bar.
int CommandProgramIcon(const std::wstring& exe) {
    HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == nullptr) {
        Print("found", 0);
        return 1;
    }
    Print("found", 1);
    std::wstring groups;
    EnumResourceNamesW(image, RT_GROUP_ICON, CollectResourceName, reinterpret_cast<LONG_PTR>(&groups));
    Print("icon_groups", Utf8(groups));
    const int size = GetSystemMetrics(SM_CXSMICON);
    auto icon = static_cast<HICON>(LoadImageW(image, L"DEFAULT_ICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    if (icon != nullptr) {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT all{0, 0, size, size};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        std::string hex;
        char digits[8];
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const COLORREF c = GetPixel(dc, x, y);
                std::snprintf(digits, sizeof digits, "%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
                hex += digits;
            }
        }
        Print("small_size", size);
        Print("small_pixels", hex);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        DestroyIcon(icon);
    }
    FreeLibrary(image);
    return 0;
}

// The screen rectangle over which a window reports the given hit-test code, found by asking the window
// about each point of its title bar: where the system drew its close box or its icon.
// Every pixel of the title bar asked by a message across processes took over a minute on a loaded
// machine: the bar is looked at every kHitStep pixels first, then only around what answered, pixel by
// pixel. A caption button is far wider than the step; an area the coarse look misses is looked for in
// full.
constexpr LONG kHitStep = 4;

void ExtendHitArea(HWND hwnd, LRESULT code, const RECT& within, LONG step, RECT& area) {
    for (LONG y = within.top; y < within.bottom; y += step) {
        for (LONG x = within.left; x < within.right; x += step) {
            if (SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == code) {
                area.left = x < area.left ? x : area.left;
                area.top = y < area.top ? y : area.top;
                area.right = x + 1 > area.right ? x + 1 : area.right;
                area.bottom = y + 1 > area.bottom ? y + 1 : area.bottom;
            }
        }
    }
}

bool HitArea(HWND hwnd, LRESULT code, RECT& area) {
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    const RECT bar{outer.left, outer.top, outer.right, outer.top + 48 < outer.bottom ? outer.top + 48 : outer.bottom};
    RECT coarse{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    ExtendHitArea(hwnd, code, bar, kHitStep, coarse);
    RECT around = bar;
    if (coarse.left < coarse.right) {
        around = {coarse.left - kHitStep + 1 > bar.left ? coarse.left - kHitStep + 1 : bar.left,
                  coarse.top - kHitStep + 1 > bar.top ? coarse.top - kHitStep + 1 : bar.top,
                  coarse.right + kHitStep - 1 < bar.right ? coarse.right + kHitStep - 1 : bar.right,
                  coarse.bottom + kHitStep - 1 < bar.bottom ? coarse.bottom + kHitStep - 1 : bar.bottom};
    }
    area = {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    ExtendHitArea(hwnd, code, around, 1, area);
    return area.left < area.right;
}

int CommandHitArea(const std::wstring& title, LRESULT code) {
    HWND hwnd = FindWindowByTitle(title);
    RECT area{};
    if (hwnd == nullptr || !HitArea(hwnd, code, area)) {
        Print("found", 0);
        return 1;
    }
    Print("found", 1);
    Print("area", std::to_string(area.left) + "," + std::to_string(area.top) + "," + std::to_string(area.right) + "," +
                      std::to_string(area.bottom));
    Print("x", (area.left + area.right) / 2);
    Print("y", (area.top + area.bottom) / 2);
    return 0;
}

// Starts EXE and watches one screen pixel until it shows something other than what was there before the
// program started: the time from launch to the window's first painted frame, in milliseconds.
int CommandTimeToPaint(const std::wstring& exe, int x, int y, DWORD timeoutMs) {
    HDC screen = GetDC(nullptr);
    const COLORREF before = GetPixel(screen, x, y);
    LARGE_INTEGER frequency{};
    LARGE_INTEGER start{};
    LARGE_INTEGER now{};
    QueryPerformanceFrequency(&frequency);
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Print("started", 0);
        ReleaseDC(nullptr, screen);
        return 1;
    }
    double elapsedMs = -1;
    for (;;) {
        QueryPerformanceCounter(&now);
        const double ms =
            static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
        if (GetPixel(screen, x, y) != before) {
            elapsedMs = ms;
            break;
        }
        if (ms > timeoutMs || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            break;
        }
        Sleep(1);
    }
    ReleaseDC(nullptr, screen);
    Print("started", 1);
    Print("paint_ms", std::to_string(elapsedMs));
    Print("pid", static_cast<long long>(process.dwProcessId));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return elapsedMs < 0 ? 1 : 0;
}

// Clicks at a screen point through the system's input queue, then times until a message box of that caption
// appears, and closes it: the benchmark's view of "click to box".
int CommandTimeClickToBox(int x, int y, const std::wstring& caption, DWORD timeoutMs) {
    SetCursorPos(x, y);
    Sleep(100);
    INPUT clicks[2]{};
    clicks[0].type = INPUT_MOUSE;
    clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    clicks[1].type = INPUT_MOUSE;
    clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    LARGE_INTEGER frequency{};
    LARGE_INTEGER start{};
    LARGE_INTEGER now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    SendInput(2, clicks, sizeof clicks[0]);
    for (;;) {
        QueryPerformanceCounter(&now);
        const double ms =
            static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
        if (HWND box = FindWindowByTitle(caption, L"#32770")) {
            Print("found", 1);
            Print("box_ms", std::to_string(ms));
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return 0;
        }
        if (ms > timeoutMs) {
            Print("found", 0);
            return 1;
        }
        Sleep(5);
    }
}

int CommandCloseWindow(const std::wstring& title) {
    HWND hwnd = FindWindowByTitle(title);
    Print("found", hwnd != nullptr ? 1 : 0);
    if (hwnd != nullptr) {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
    return hwnd != nullptr ? 0 : 1;
}

// One WM_NULL sent and answered, or not, within the timeout.
struct Answer {
    ULONGLONG sent = 0;
    DWORD tookMs = 0;
    bool answered = false;
};

Answer SendNull(HWND hwnd, DWORD timeoutMs) {
    Answer answer;
    answer.sent = GetTickCount64();
    DWORD_PTR result = 0;
    answer.answered = SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, timeoutMs, &result) != 0;
    answer.tookMs = static_cast<DWORD>(GetTickCount64() - answer.sent);
    return answer;
}

// The control: a window of the probe's own, on a thread that does nothing but answer. When it too is slow
// to answer, the whole system was held up (Wine's server or the machine), not the window under test.
struct Control {
    HWND hwnd = nullptr;
    HANDLE ready = nullptr;
    DWORD durationMs = 0;
    DWORD timeoutMs = 0;
    std::vector<Answer> answers;
};

DWORD WINAPI RunControlWindow(void* parameter) {
    auto* control = static_cast<Control*>(parameter);
    control->hwnd =
        CreateWindowExW(0, L"STATIC", L"lumo-probe control", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetEvent(control->ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}

DWORD WINAPI RunControlSender(void* parameter) {
    auto* control = static_cast<Control*>(parameter);
    const ULONGLONG deadline = GetTickCount64() + control->durationMs;
    while (GetTickCount64() < deadline) {
        control->answers.push_back(SendNull(control->hwnd, control->timeoutMs));
        Sleep(20);
    }
    return 0;
}

// A send to the window under test that failed is the system's fault when, while it waited, the control
// also waited at least half the timeout for an answer.
bool SystemHeldUp(const Answer& failed, const std::vector<Answer>& controls, DWORD timeoutMs) {
    const ULONGLONG from = failed.sent;
    const ULONGLONG to = failed.sent + failed.tookMs;
    for (const Answer& control : controls) {
        const ULONGLONG controlEnd = control.sent + control.tookMs;
        if (control.sent <= to && controlEnd >= from && (!control.answered || control.tookMs * 2 >= timeoutMs)) {
            return true;
        }
    }
    return false;
}

int CommandResponsive(const std::wstring& title, DWORD durationMs, DWORD timeoutMs) {
    HWND hwnd = WaitForWindow(title, 10000);
    if (hwnd == nullptr) {
        Print("found", 0);
        return 1;
    }
    using IsHungFn = BOOL(WINAPI*)(HWND);
    auto isHung = reinterpret_cast<IsHungFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "IsHungAppWindow")));

    Control control;
    control.durationMs = durationMs;
    control.timeoutMs = timeoutMs;
    control.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE windowThread = CreateThread(nullptr, 0, RunControlWindow, &control, 0, nullptr);
    WaitForSingleObject(control.ready, INFINITE);
    const HANDLE senderThread = CreateThread(nullptr, 0, RunControlSender, &control, 0, nullptr);

    std::vector<Answer> answers;
    long long hung = 0;
    DWORD worstMs = 0;
    const ULONGLONG deadline = GetTickCount64() + durationMs;
    while (GetTickCount64() < deadline && IsWindow(hwnd)) {
        const Answer answer = SendNull(hwnd, timeoutMs);
        answers.push_back(answer);
        worstMs = answer.tookMs > worstMs ? answer.tookMs : worstMs;
        if (isHung != nullptr && isHung(hwnd)) {
            ++hung;
        }
        Sleep(50);
    }
    WaitForSingleObject(senderThread, INFINITE);
    PostMessageW(control.hwnd, WM_QUIT, 0, 0);
    PostThreadMessageW(GetThreadId(windowThread), WM_QUIT, 0, 0);
    WaitForSingleObject(windowThread, 5000);
    CloseHandle(senderThread);
    CloseHandle(windowThread);
    CloseHandle(control.ready);

    long long failed = 0;
    long long excused = 0;
    std::string excuses;
    for (const Answer& answer : answers) {
        if (answer.answered) {
            continue;
        }
        if (SystemHeldUp(answer, control.answers, timeoutMs)) {
            ++excused;
            if (!excuses.empty()) {
                excuses += ',';
            }
            excuses += std::to_string(answer.sent - (deadline - durationMs));
            excuses += "ms";
        } else {
            ++failed;
        }
    }
    DWORD controlWorstMs = 0;
    for (const Answer& answer : control.answers) {
        controlWorstMs = answer.tookMs > controlWorstMs ? answer.tookMs : controlWorstMs;
    }
    Print("found", 1);
    Print("sent", static_cast<long long>(answers.size()));
    Print("failed", failed);
    Print("excused", excused);  // failed while the control was held up too
    Print("excused_at", excuses);
    Print("hung", hung);
    Print("worst_ms", static_cast<long long>(worstMs));
    Print("control_sent", static_cast<long long>(control.answers.size()));
    Print("control_worst_ms", static_cast<long long>(controlWorstMs));
    return 0;
}

// Like wait-window, but first says that it is watching, so that a caller can start the program only then
// and read the moment the window shows from when "found" arrives.
int CommandWatchWindow(const std::wstring& title, DWORD timeoutMs) {
    Print("watching", 1);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (FindWindowByTitle(title) == nullptr) {
        if (GetTickCount64() >= deadline) {
            Print("found", 0);
            return 1;
        }
        Sleep(20);  // each look asks the Wine server about every window: more often would load it
    }
    Print("found", 1);
    return 0;
}

struct ProcessWindows {
    DWORD pid = 0;
    std::vector<std::wstring> titles;
};

BOOL CALLBACK CollectProcessWindow(HWND hwnd, LPARAM param) {
    auto* request = reinterpret_cast<ProcessWindows*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == request->pid && IsWindowVisible(hwnd)) {
        request->titles.push_back(WindowText(hwnd) + L" [" + ClassName(hwnd) + L"]");
    }
    return TRUE;
}

// Every window a process shows on its own, message boxes and dialogs included, whatever their captions.
int CommandWindowsOf(DWORD pid) {
    ProcessWindows request{pid, {}};
    EnumWindows(CollectProcessWindow, reinterpret_cast<LPARAM>(&request));
    std::wstring titles;
    for (const std::wstring& t : request.titles) {
        titles += titles.empty() ? t : L"|" + t;
    }
    Print("count", static_cast<long long>(request.titles.size()));
    Print("titles", Utf8(titles));
    return 0;
}

// Looked up at run time, so that the probe needs no import library for winmm.
int CommandWaveDevices() {
    using GetNumDevsFn = UINT(WINAPI*)();
    HMODULE winmm = LoadLibraryW(L"winmm.dll");
    auto getNumDevs =
        winmm == nullptr
            ? nullptr
            : reinterpret_cast<GetNumDevsFn>(reinterpret_cast<void*>(GetProcAddress(winmm, "waveOutGetNumDevs")));
    if (getNumDevs == nullptr) {
        Print("found", 0);
        return 1;
    }
    Print("found", 1);
    Print("devices", static_cast<long long>(getNumDevs()));
    FreeLibrary(winmm);
    return 0;
}

// Opens a file sharing nothing, as a game or an editor holding a script does, for `ms` milliseconds.
int CommandHoldFile(const std::wstring& path, DWORD ms) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Print("held", file != INVALID_HANDLE_VALUE ? 1 : 0);
    if (file == INVALID_HANDLE_VALUE) {
        Print("error", static_cast<long long>(GetLastError()));
        return 1;
    }
    Sleep(ms);
    CloseHandle(file);
    return 0;
}

// Moves the first window of that title, so that two copies of the program do not cover each other.
int CommandMoveWindow(const std::wstring& title, int x, int y) {
    HWND hwnd = FindWindowByTitle(title);
    Print("found", hwnd != nullptr ? 1 : 0);
    return hwnd != nullptr && SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) ? 0
                                                                                                                  : 1;
}

// The state bits as the system names them, joined by "|", e.g. "focused|focusable".
std::string StateNames(long state) {
    std::string names;
    for (long bit = 1; bit != 0 && bit <= 0x40000000; bit <<= 1) {
        if ((state & bit) == 0) {
            continue;
        }
        const char* name = nullptr;
        switch (bit) {
            case STATE_SYSTEM_UNAVAILABLE:
                name = "unavailable";
                break;
            case STATE_SYSTEM_SELECTED:
                name = "selected";
                break;
            case STATE_SYSTEM_FOCUSED:
                name = "focused";
                break;
            case STATE_SYSTEM_PRESSED:
                name = "pressed";
                break;
            case STATE_SYSTEM_CHECKED:
                name = "checked";
                break;
            case STATE_SYSTEM_READONLY:
                name = "readonly";
                break;
            case STATE_SYSTEM_HOTTRACKED:
                name = "hottracked";
                break;
            case STATE_SYSTEM_DEFAULT:
                name = "default";
                break;
            case STATE_SYSTEM_INVISIBLE:
                name = "invisible";
                break;
            case STATE_SYSTEM_OFFSCREEN:
                name = "offscreen";
                break;
            case STATE_SYSTEM_FOCUSABLE:
                name = "focusable";
                break;
            default:
                break;
        }
        std::string piece = name != nullptr ? name : "0x" + [bit] {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%lx", static_cast<unsigned long>(bit));
            return std::string(digits);
        }();
        names += names.empty() ? piece : "|" + piece;
    }
    return names;
}

std::string RoleName(const VARIANT& role) {
    if (role.vt != VT_I4) {
        return "?";
    }
    switch (role.lVal) {
        case ROLE_SYSTEM_PUSHBUTTON:
            return "pushbutton";
        case ROLE_SYSTEM_PROGRESSBAR:
            return "progressbar";
        case ROLE_SYSTEM_CLIENT:
            return "client";
        default:
            return std::to_string(role.lVal);
    }
}

std::string TakeText(BSTR text) {
    if (text == nullptr) {
        return {};
    }
    std::string out = Utf8(std::wstring(text, SysStringLen(text)));
    SysFreeString(text);
    return out;
}

VARIANT Child(long id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

IAccessible* ClientObject(const std::wstring& title) {
    HWND hwnd = FindWindowByTitle(title);
    if (hwnd == nullptr) {
        return nullptr;
    }
    IAccessible* client = nullptr;
    if (FAILED(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                          reinterpret_cast<void**>(&client)))) {
        return nullptr;
    }
    return client;
}

// Everything a screen reader would read: per child "N.name", "N.role", "N.state", "N.location",
// "N.action", "N.value" (N from 1), as listed by AccessibleChildren.
int CommandMsaa(const std::wstring& title) {
    IAccessible* client = ClientObject(title);
    Print("found", client != nullptr ? 1 : 0);
    if (client == nullptr) {
        return 1;
    }
    BSTR name = nullptr;
    client->get_accName(Child(CHILDID_SELF), &name);
    Print("name", TakeText(name));
    VARIANT role;
    VariantInit(&role);
    client->get_accRole(Child(CHILDID_SELF), &role);
    Print("role", RoleName(role));
    long count = 0;
    client->get_accChildCount(&count);
    Print("count", count);
    std::vector<VARIANT> children(static_cast<size_t>(count > 0 ? count : 0));
    LONG obtained = 0;
    if (count > 0 && FAILED(AccessibleChildren(client, 0, count, children.data(), &obtained))) {
        obtained = 0;
    }
    Print("obtained", obtained);
    for (LONG i = 0; i < obtained; ++i) {
        const std::string key = std::to_string(i + 1) + ".";
        auto print = [&key](const char* what, const std::string& value) { Print((key + what).c_str(), value); };
        if (children[static_cast<size_t>(i)].vt != VT_I4) {
            print("kind", "object");
            VariantClear(&children[static_cast<size_t>(i)]);
            continue;
        }
        const VARIANT child = children[static_cast<size_t>(i)];
        BSTR text = nullptr;
        client->get_accName(child, &text);
        print("name", TakeText(text));
        VARIANT value;
        VariantInit(&value);
        client->get_accRole(child, &value);
        print("role", RoleName(value));
        VariantInit(&value);
        client->get_accState(child, &value);
        print("state", value.vt == VT_I4 ? StateNames(value.lVal) : "?");
        long left = 0, top = 0, width = 0, height = 0;
        if (SUCCEEDED(client->accLocation(&left, &top, &width, &height, child))) {
            print("location", std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(width) + "," +
                                  std::to_string(height));
        }
        text = nullptr;
        client->get_accDefaultAction(child, &text);
        print("action", TakeText(text));
        text = nullptr;
        if (client->get_accValue(child, &text) == S_OK) {
            print("value", TakeText(text));
        }
    }
    VARIANT focus;
    VariantInit(&focus);
    if (client->get_accFocus(&focus) == S_OK && focus.vt == VT_I4) {
        Print("focus", focus.lVal);
    } else {
        Print("focus", "none");
    }
    client->Release();
    return 0;
}

int CommandMsaaPress(const std::wstring& title, long child) {
    IAccessible* client = ClientObject(title);
    Print("found", client != nullptr ? 1 : 0);
    if (client == nullptr) {
        return 1;
    }
    const HRESULT result = client->accDoDefaultAction(Child(child));
    Print("result", SUCCEEDED(result) ? "ok" : "failed");
    client->Release();
    return 0;
}

struct FocusWatch {
    HWND hwnd = nullptr;
    int events = 0;
};
FocusWatch g_focusWatch;

void CALLBACK OnFocusEvent(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
    if (hwnd != g_focusWatch.hwnd || object != OBJID_CLIENT) {
        return;
    }
    std::string name;
    IAccessible* accessible = nullptr;
    VARIANT which;
    VariantInit(&which);
    if (SUCCEEDED(AccessibleObjectFromEvent(hwnd, static_cast<DWORD>(object), static_cast<DWORD>(child), &accessible,
                                            &which)) &&
        accessible != nullptr) {
        BSTR text = nullptr;
        accessible->get_accName(which, &text);
        name = TakeText(text);
        accessible->Release();
    }
    ++g_focusWatch.events;
    Print(("focus." + std::to_string(g_focusWatch.events)).c_str(), std::to_string(child) + ":" + name);
}

// Out of context, as screen readers listen: the events come to this thread's message queue.
int CommandWatchFocus(const std::wstring& title, DWORD durationMs, const std::wstring& readyFile) {
    g_focusWatch.hwnd = WaitForWindow(title, 10000);
    if (g_focusWatch.hwnd == nullptr) {
        Print("found", 0);
        return 1;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(g_focusWatch.hwnd, &pid);
    HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, OnFocusEvent, pid, 0, WINEVENT_OUTOFCONTEXT);
    Print("found", 1);
    Print("watching", hook != nullptr ? 1 : 0);
    if (!readyFile.empty()) {
        HANDLE ready = CreateFileW(readyFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (ready != INVALID_HANDLE_VALUE) {
            CloseHandle(ready);
        }
    }
    const ULONGLONG deadline = GetTickCount64() + durationMs;
    while (GetTickCount64() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    if (hook != nullptr) {
        UnhookWinEvent(hook);
    }
    Print("events", g_focusWatch.events);
    return 0;
}

int CommandClipboard() {
    std::wstring text;
    if (OpenClipboard(nullptr)) {
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
                text = chars;
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
    }
    Print("text", Utf8(text));
    return 0;
}

int CommandMinimize(const std::wstring& title) {
    HWND hwnd = FindWindowByTitle(title);
    Print("found", hwnd != nullptr ? 1 : 0);
    if (hwnd != nullptr) {
        ShowWindow(hwnd, SW_MINIMIZE);
    }
    return hwnd != nullptr ? 0 : 1;
}

int CommandWaitWindow(const std::wstring& title, DWORD timeoutMs) {
    HWND hwnd = WaitForWindow(title, timeoutMs);
    Print("found", hwnd != nullptr ? 1 : 0);
    return hwnd != nullptr ? 0 : 1;
}

int CommandKeyboardCues(bool on) {
    const BOOL done = SystemParametersInfoW(SPI_SETKEYBOARDCUES, 0, reinterpret_cast<void*>(static_cast<INT_PTR>(on)),
                                            SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
    BOOL now = FALSE;
    SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &now, 0);
    Print("done", done && (now != FALSE) == on ? 1 : 0);
    return done ? 0 : 1;
}

// The arguments after the command's name.
struct Arguments {
    int count;
    wchar_t** at;

    [[nodiscard]] std::wstring Text(int i) const { return Arg(at[i]); }
    [[nodiscard]] int Number(int i) const { return _wtoi(at[i]); }
    [[nodiscard]] DWORD Ms(int i) const { return static_cast<DWORD>(_wtoi(at[i])); }
    [[nodiscard]] bool Is(int i, const wchar_t* word) const { return std::wcscmp(at[i], word) == 0; }
};

constexpr int kAnyNumber = INT_MAX;

struct Command {
    const char* name;
    const char* arguments;  // as the usage text shows them
    int least;              // how many arguments it takes
    int most;
    bool accessibility;  // uses Active Accessibility, so COM first
    const char* what;    // for the usage text; a '\n' goes on in the next line
    int (*run)(const Arguments&);
};

const Command kCommands[] = {
    {"window", "[TITLE]", 0, 1, false, "the top-level window's rectangles, styles, icons, process (TITLE: Lumo)",
     [](const Arguments& a) { return CommandWindow(a.count > 0 ? a.Text(0) : L"Lumo"); }},
    {"wait-window", "TITLE MS", 2, 2, false, "waits until a visible top-level window of that title exists",
     [](const Arguments& a) { return CommandWaitWindow(a.Text(0), a.Ms(1)); }},
    {"watch-window", "TITLE MS", 2, 2, false, "says when it is watching, then the moment that window shows",
     [](const Arguments& a) { return CommandWatchWindow(a.Text(0), a.Ms(1)); }},
    {"count-windows", "TITLE", 1, 1, false, "how many visible top-level windows have that title",
     [](const Arguments& a) { return CommandCountWindows(a.Text(0)); }},
    {"windows-of", "PID", 1, 1, false, "the visible top-level windows of one process: count, titles",
     [](const Arguments& a) { return CommandWindowsOf(static_cast<DWORD>(a.Number(0))); }},
    {"launch", "EXE [ARGS...]", 1, kAnyNumber, false, "starts EXE, waits, prints its full 32-bit exit code",
     [](const Arguments& a) { return CommandLaunch(a.count, a.at); }},
    {"msgbox", "CAPTION MS [press|yes|no]", 2, 3, false,
     "waits for a message box, prints its text, icon, owner and one-line field;\npresses OK, Yes or No if asked",
     [](const Arguments& a) {
         const int press = a.count < 3         ? 0
                           : a.Is(2, L"press") ? IDOK
                           : a.Is(2, L"yes")   ? IDYES
                           : a.Is(2, L"no")    ? IDNO
                                               : 0;
         return CommandMessageBox(a.Text(0), a.Ms(1), press);
     }},
    {"clipboard", "", 0, 0, false, "the text on the clipboard", [](const Arguments&) { return CommandClipboard(); }},
    {"minimize", "TITLE", 1, 1, false, "minimises the window, as its minimise box would",
     [](const Arguments& a) { return CommandMinimize(a.Text(0)); }},
    {"close-window", "TITLE", 1, 1, false, "asks the window to close, as its close box would",
     [](const Arguments& a) { return CommandCloseWindow(a.Text(0)); }},
    {"move-window", "TITLE X Y", 3, 3, false, "moves the first window of that title to screen pixel X,Y",
     [](const Arguments& a) { return CommandMoveWindow(a.Text(0), a.Number(1), a.Number(2)); }},
    {"close-box", "TITLE", 1, 1, false, "where the window's close box is, in screen pixels",
     [](const Arguments& a) { return CommandHitArea(a.Text(0), HTCLOSE); }},
    {"icon-box", "TITLE", 1, 1, false, "where the window's title-bar icon is, in screen pixels",
     [](const Arguments& a) { return CommandHitArea(a.Text(0), HTSYSMENU); }},
    {"program-icon", "EXE", 1, 1, false, "the EXE's icon groups and its DEFAULT_ICON at small size",
     [](const Arguments& a) { return CommandProgramIcon(a.Text(0)); }},
    {"code-page", "", 0, 0, false, "the system's ANSI code page",
     [](const Arguments&) {
         Print("acp", static_cast<long long>(GetACP()));
         return 0;
     }},
    {"wave-devices", "", 0, 0, false, "how many wave output devices a program in this prefix finds",
     [](const Arguments&) { return CommandWaveDevices(); }},
    {"time-to-paint", "EXE X Y MS", 4, 4, false, "starts EXE, times until screen pixel X,Y changes",
     [](const Arguments& a) { return CommandTimeToPaint(a.Text(0), a.Number(1), a.Number(2), a.Ms(3)); }},
    {"time-click-to-box", "X Y CAPTION MS", 4, 4, false, "clicks, times until that box shows, closes it",
     [](const Arguments& a) { return CommandTimeClickToBox(a.Number(0), a.Number(1), a.Text(2), a.Ms(3)); }},
    {"responsive", "TITLE MS TIMEOUT", 3, 3, false,
     "sends WM_NULL with a short timeout for MS milliseconds, and the same to a control\nwindow of its own, to "
     "tell a stalled system from a window that does not answer",
     [](const Arguments& a) { return CommandResponsive(a.Text(0), a.Ms(1), a.Ms(2)); }},
    {"hold-file", "PATH MS", 2, 2, false, "opens the file sharing nothing, as a game or an editor would, for MS ms",
     [](const Arguments& a) { return CommandHoldFile(a.Text(0), a.Ms(1)); }},
    {"msaa", "TITLE", 1, 1, true,
     "the window's client area through Active Accessibility: its children's names,\nroles, states, places, "
     "actions and values",
     [](const Arguments& a) { return CommandMsaa(a.Text(0)); }},
    {"msaa-press", "TITLE CHILD", 2, 2, true, "a child's default action, as a screen reader would do it",
     [](const Arguments& a) { return CommandMsaaPress(a.Text(0), _wtol(a.at[1])); }},
    {"watch-focus", "TITLE MS [READY]", 2, 3, true,
     "each accessible focus event of that window for MS milliseconds (\"focus.N=CHILD:NAME\");\nmakes the file "
     "READY once it is watching",
     [](const Arguments& a) { return CommandWatchFocus(a.Text(0), a.Ms(1), a.count == 3 ? a.Text(2) : L""); }},
    {"keyboard-cues", "on|off", 1, 1, false,
     "the user's setting to show focus and shortcut cues always, for the programs started\nfrom now on",
     [](const Arguments& a) { return CommandKeyboardCues(a.Is(0, L"on")); }},
};

int Usage(const char* problem) {
    if (problem != nullptr) {
        std::fprintf(stderr, "lumo-probe: %s\n", problem);
    }
    std::fputs("usage: lumo-probe COMMAND [ARGUMENTS...]\n", stderr);
    std::size_t column = 0;
    for (const Command& command : kCommands) {
        const std::size_t width = std::strlen(command.name) + 1 + std::strlen(command.arguments);
        column = width > column ? width : column;
    }
    for (const Command& command : kCommands) {
        const std::string head = std::string(command.name) + " " + command.arguments;
        std::string what = command.what;
        for (std::size_t at = what.find('\n'); at != std::string::npos; at = what.find('\n', at + 1)) {
            what.insert(at + 1, column + 4, ' ');
        }
        std::fprintf(stderr, "  %-*s  %s\n", static_cast<int>(column), head.c_str(), what.c_str());
    }
    return 64;
}

}  // namespace

int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return Usage(nullptr);
    }
    const std::string name = Utf8(argv[1]);
    for (const Command& command : kCommands) {
        if (name != command.name) {
            continue;
        }
        const Arguments arguments{argc - 2, argv + 2};
        if (arguments.count < command.least || arguments.count > command.most) {
            return Usage(("wrong arguments for " + name).c_str());
        }
        // Real pixels at any DPI: a program that is not DPI-aware would see every rectangle scaled.
        SetProcessDPIAware();
        if (command.accessibility) {
            CoInitialize(nullptr);
        }
        return command.run(arguments);
    }
    return Usage(("unknown command " + name).c_str());
}
