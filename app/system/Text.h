// UTF-8 inside the program, UTF-16 at the Windows API: for the program's own text, the replacing forms of
// the text layer's conversions (text/Utf16.h).
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// Valid text converts exactly; each byte or unit that is no part of a valid character shows as U+FFFD,
// so a fault in text meant for the screen is visible rather than a missing message.
[[nodiscard]] std::wstring Widen(std::string_view utf8);
[[nodiscard]] std::string Narrow(std::wstring_view utf16);

}  // namespace lumo
