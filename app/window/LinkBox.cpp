#include "window/LinkBox.h"

#include <algorithm>

#include "platform/ScopedWin.h"
#include "window/DpiScaling.h"

namespace lumo {

namespace {

struct LinkBox {
    std::wstring text;
    std::wstring address;
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    ScopedFont font;
};

constexpr int kLinkBoxText = 0xFFFF;  // as a message box's own text
constexpr int kLinkBoxAddress = 101;

INT_PTR CALLBACK LinkBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* link = reinterpret_cast<LinkBox*>(lParam);
            const auto scale = [link](int design) { return ScaleToDpi(design, link->dpi); };
            NONCLIENTMETRICSW metrics{};
            metrics.cbSize = sizeof metrics;
            SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
            link->font.Attach(CreateFontIndirectW(&metrics.lfMessageFont));
            // Sizes from the words and the address as this font draws them, within the monitor's work area.
            HDC dc = GetDC(box);
            SelectInScope selectFont(dc, link->font.Get());
            RECT words{0, 0, scale(420), 0};
            DrawTextW(dc, link->text.c_str(), -1, &words, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
            SIZE address{};
            GetTextExtentPoint32W(dc, link->address.c_str(), static_cast<int>(link->address.size()), &address);
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            ReleaseDC(box, dc);
            ScreenRect whole{};
            ScreenRect work{};
            MonitorAreas(MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), whole, work);
            const int margin = scale(12);
            const int fieldHeight = tm.tmHeight + scale(8);
            const int inner = std::min(std::max<int>(words.right, address.cx + scale(12)), work.Width() * 3 / 4);
            const int buttonWidth = scale(88);
            const int buttonHeight = scale(26);
            const int width = inner + 2 * margin;
            const int height = margin + words.bottom + margin + fieldHeight + margin + buttonHeight + margin;

            RECT outer{0, 0, width, height};
            AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongW(box, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(GetWindowLongW(box, GWL_EXSTYLE)));
            const int outerWidth = outer.right - outer.left;
            const int outerHeight = outer.bottom - outer.top;
            SetWindowPos(box, nullptr, work.left + (work.Width() - outerWidth) / 2,
                         work.top + (work.Height() - outerHeight) / 2, outerWidth, outerHeight,
                         SWP_NOZORDER | SWP_NOACTIVATE);

            const HINSTANCE instance = GetModuleHandleW(nullptr);
            const auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int x, int y,
                                   int w, int h, int id) {
                HWND control = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, box,
                                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
                SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(link->font.Get()), FALSE);
                return control;
            };
            child(L"STATIC", link->text.c_str(), SS_LEFT | SS_NOPREFIX, 0, margin, margin, inner, words.bottom,
                  kLinkBoxText);
            const int fieldTop = margin + words.bottom + margin;
            HWND field = child(L"EDIT", link->address.c_str(), ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP,
                               WS_EX_CLIENTEDGE, margin, fieldTop, inner, fieldHeight, kLinkBoxAddress);
            HWND ok = child(L"BUTTON", L"确定", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, width - margin - buttonWidth,
                            fieldTop + fieldHeight + margin, buttonWidth, buttonHeight, IDOK);
            (void)field;
            SetFocus(ok);
            MessageBeep(MB_ICONERROR);
            return FALSE;  // the focus is set
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(box, LOWORD(wParam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

// A dialog template with no controls (they are made in WM_INITDIALOG), a caption, centred on the
// screen; DWORD-aligned as DialogBoxIndirect needs.
struct LinkBoxTemplate {
    DLGTEMPLATE dialog;
    WORD menu = 0;
    WORD windowClass = 0;
    wchar_t caption[3] = L"错误";
};

}  // namespace

void ShowLinkBox(HWND owner, const std::wstring& text, const std::wstring& address) {
    alignas(4) LinkBoxTemplate form{};
    form.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    form.dialog.cdit = 0;
    LinkBox link{text, address, WindowDpi(owner), {}};
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &form.dialog, owner, &LinkBoxProc,
                            reinterpret_cast<LPARAM>(&link));
}

}  // namespace lumo
