/*
 * Thin wrappers over the replacing conversions; Widen names wchar_t as target unit.
 */
#include "system/Text.h"

#include "text/Utf16.h"

namespace lumo {

std::wstring Widen(std::string_view utf8) {
    return Utf8ToUtf16Replacing<wchar_t>(utf8);
}

std::string Narrow(std::wstring_view utf16) {
    return Utf16ToUtf8Replacing(utf16);
}

}  // namespace lumo
