// The UTF-8 walker.
#include "text/Utf8.h"

#include <cstdint>

namespace lumo {
namespace {

// The length and value of the sequence at `at`, length 0 when it is not a valid one.
std::size_t Decode(std::string_view s, std::size_t at, char32_t* codePoint) noexcept {
    // The byte at `at` is read before any length check, so callers must pass an `at` below
    // s.size(). The cast keeps bytes from 0x80 up from turning negative where char is signed,
    // which would let them pass as ASCII.
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    std::size_t length;
    std::uint32_t cp;
    // C0 and C1 could only begin overlong forms, F5 and above only values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
    } else {
        return 0;
    }
    // Since `at` is below s.size(), the subtraction cannot wrap. The test has to come before the
    // loop, which reads the following bytes without looking at the size again.
    if (length > s.size() - at) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(s[at + i]);
        if ((c & 0xC0) != 0x80) {
            return 0;
        }
        // Each following byte adds its low six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
        // as 0x20AC.
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // The lead byte alone does not settle these cases: E0 80 80 has an accepted lead but yields 0,
    // and F4 90 80 80 yields 0x110000. Two-byte forms need no test here, since leads C0 and C1
    // were already turned away.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (overlong || surrogate || cp > 0x10FFFF) {
        return 0;
    }
    *codePoint = static_cast<char32_t>(cp);
    return length;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) noexcept {
    char32_t ignored;
    return Decode(text, at, &ignored);
}

bool NextCodePoint(std::string_view text, std::size_t* at, char32_t* codePoint) noexcept {
    char32_t cp;
    const std::size_t length = Decode(text, *at, &cp);
    if (length == 0) {
        return false;
    }
    *codePoint = cp;
    *at += length;
    return true;
}

bool IsValidUtf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            return false;
        }
        // The length is at least 1 here and never reaches past the end of the text, so the walk
        // always advances and stops exactly at text.size(). Empty text is valid.
        at += length;
    }
    return true;
}

bool IsAscii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

void AppendUtf8(char32_t cp, std::string* out) {
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace lumo
