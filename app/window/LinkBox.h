// The box for an address the browser could not be made to open: a message box wraps a long line at its
// width, and a link's "?" and "&" are places where it breaks, so the address goes in a one-line,
// read-only field that scrolls instead, under the words and over OK. Made in memory: the program has
// no dialog resources.
#pragma once

#include <windows.h>

#include <string>

namespace lumo {

// `text` over `address`, with an error sound, modal to `owner` and at its DPI; returns once the user has
// closed it.
void ShowLinkBox(HWND owner, const std::wstring& text, const std::wstring& address);

}  // namespace lumo
