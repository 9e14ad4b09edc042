// UTF-8 inside the program, UTF-16 at the Windows API: the two conversions, in one place.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

[[nodiscard]] std::wstring Widen(std::string_view utf8);
[[nodiscard]] std::string Narrow(std::wstring_view utf16);

}  // namespace lumo
