// The clipboard, for the program's text.
#pragma once

#include <windows.h>

#include <string>

namespace lumo {

// The text on the clipboard, in place of what was there; false when the clipboard could not be had.
[[nodiscard]] bool CopyToClipboard(HWND owner, const std::wstring& text) noexcept;

}  // namespace lumo
