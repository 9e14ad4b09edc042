#include "Text.h"

#include <windows.h>

#include <climits>

namespace lumo {

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX) {
        return {};
    }
    const int inLength = static_cast<int>(utf8.size());
    const int outLength = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
    std::wstring out(static_cast<size_t>(outLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, out.data(), outLength);
    return out;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty() || utf16.size() > INT_MAX) {
        return {};
    }
    const int inLength = static_cast<int>(utf16.size());
    const int outLength = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inLength, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(outLength), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inLength, out.data(), outLength, nullptr, nullptr);
    return out;
}

}  // namespace lumo
