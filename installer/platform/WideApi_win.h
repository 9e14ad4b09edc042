// What the Windows platform files share at the edge of the wide-character API (defined in
// FileSystem_win.cpp). Text crosses that edge through the text layer's conversions (text/Utf16.h).
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// The path as the wide API takes it, in the long "\\?\" form; empty, with the error set, when it cannot
// be made (not UTF-8, empty, too long).
[[nodiscard]] std::wstring WidePath(std::string_view path) noexcept;

// For text that does not convert (not UTF-8 on the way in, a surrogate without its partner on the way
// out): sets the error the system gives for such text and returns false.
bool FailUntranslatable() noexcept;

}  // namespace lumo
