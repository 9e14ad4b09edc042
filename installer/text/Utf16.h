// UTF-8 inside, UTF-16 at the Windows API: the conversions both ways, on the UTF-8 walker, and the only
// ones (the Windows platform files convert with these, the program's Text with the replacing forms; only
// the fatal-error box converts on its own, into a fixed buffer, as it may not allocate). One rule: text
// that is not valid in its encoding is reported (false), never altered on the way; only text that is
// just shown goes through the replacing forms at the end, which mark each fault. Templates over the
// 16-bit character type, so that Windows converts straight into wchar_t and the tests use char16_t.
#pragma once

#include <string>
#include <string_view>

#include "text/Utf8.h"

namespace lumo {

// What the replacing forms put in place of each fault.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

template <typename Char16>
void AppendUtf16(char32_t codePoint, std::basic_string<Char16>* out) {
    static_assert(sizeof(Char16) == 2, "UTF-16 takes 16-bit characters");
    if (codePoint < 0x10000) {
        *out += static_cast<Char16>(codePoint);
        return;
    }
    const char32_t offset = codePoint - 0x10000;
    *out += static_cast<Char16>(0xD800 + (offset >> 10));
    *out += static_cast<Char16>(0xDC00 + (offset & 0x3FF));
}

// Decodes the character at `*at` (one unit, or a surrogate pair) and moves past it; false, leaving both
// as they were, for a surrogate without its partner.
template <typename Char16>
[[nodiscard]] bool NextUtf16CodePoint(std::basic_string_view<Char16> text, std::size_t* at,
                                      char32_t* codePoint) noexcept {
    static_assert(sizeof(Char16) == 2, "UTF-16 takes 16-bit characters");
    const auto unit = static_cast<char32_t>(static_cast<char16_t>(text[*at]));
    if (unit < 0xD800 || unit > 0xDFFF) {
        *codePoint = unit;
        ++*at;
        return true;
    }
    if (unit > 0xDBFF || *at + 1 >= text.size()) {
        return false;
    }
    const auto low = static_cast<char32_t>(static_cast<char16_t>(text[*at + 1]));
    if (low < 0xDC00 || low > 0xDFFF) {
        return false;
    }
    *codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    *at += 2;
    return true;
}

// False, with `utf16` empty, when `utf8` is not valid UTF-8.
template <typename Char16>
[[nodiscard]] bool Utf8ToUtf16(std::string_view utf8, std::basic_string<Char16>* utf16) {
    utf16->clear();
    utf16->reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t codePoint;
        if (!NextCodePoint(utf8, &at, &codePoint)) {
            utf16->clear();
            return false;
        }
        AppendUtf16(codePoint, utf16);
    }
    return true;
}

// False, with `utf8` empty, when `utf16` holds a surrogate without its partner.
template <typename Char16>
[[nodiscard]] bool Utf16ToUtf8(std::basic_string_view<Char16> utf16, std::string* utf8) {
    utf8->clear();
    utf8->reserve(utf16.size());
    for (std::size_t at = 0; at < utf16.size();) {
        char32_t codePoint;
        if (!NextUtf16CodePoint(utf16, &at, &codePoint)) {
            utf8->clear();
            return false;
        }
        AppendUtf8(codePoint, utf8);
    }
    return true;
}

// For text that is only shown: valid text converts exactly, and each byte that is no part of a valid
// character becomes U+FFFD, so a fault costs one visible mark rather than the whole text.
template <typename Char16>
[[nodiscard]] std::basic_string<Char16> Utf8ToUtf16Replacing(std::string_view utf8) {
    std::basic_string<Char16> out;
    out.reserve(utf8.size());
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

// The same the other way: each surrogate without its partner becomes U+FFFD.
template <typename Char16>
[[nodiscard]] std::string Utf16ToUtf8Replacing(std::basic_string_view<Char16> utf16) {
    std::string out;
    out.reserve(utf16.size());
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
