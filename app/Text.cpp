#include "Text.h"

#include "Utf16.h"

namespace lumo {

namespace {

// What the window shows where text is not valid: U+FFFD in place of each fault, so a bad byte costs one
// visible mark rather than the whole text.
constexpr char32_t kReplacementCharacter = 0xFFFD;

}  // namespace

std::wstring Widen(std::string_view utf8) {
    std::wstring out;
    if (Utf8ToUtf16(utf8, &out)) {
        return out;
    }
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t codePoint;
        if (!NextCodePoint(utf8, &at, &codePoint)) {
            codePoint = kReplacementCharacter;
            ++at;
        }
        AppendUtf16(codePoint, &out);
    }
    return out;
}

std::string Narrow(std::wstring_view utf16) {
    std::string out;
    if (Utf16ToUtf8(utf16, &out)) {
        return out;
    }
    for (std::size_t at = 0; at < utf16.size();) {
        char32_t codePoint;
        if (!NextUtf16CodePoint(utf16, &at, &codePoint)) {
            codePoint = kReplacementCharacter;
            ++at;
        }
        AppendUtf8(codePoint, &out);
    }
    return out;
}

}  // namespace lumo
