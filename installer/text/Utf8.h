// UTF-8 as the Unicode standard defines it: the one walker behind every check, decoding and encoding of
// text in the installer, so that no two places can disagree on what counts as valid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumo {

// Length (1 to 4) of the valid UTF-8 sequence at `at`: no overlong form, no surrogate, nothing above
// U+10FFFF, no sequence cut short by the end of the text. 0 when the bytes there are not one.
[[nodiscard]] std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) noexcept;

// Decodes the sequence at `*at` into `*codePoint` and moves `*at` past it; false, with both left as
// they were, when Utf8SequenceLength refuses it.
[[nodiscard]] bool NextCodePoint(std::string_view text, std::size_t* at, char32_t* codePoint) noexcept;

[[nodiscard]] bool IsValidUtf8(std::string_view text) noexcept;

// Bytes below 0x80 only: text that UTF-8 and every ANSI code page read alike.
[[nodiscard]] bool IsAscii(std::string_view text) noexcept;

// Bytes taken by the character that `lead` begins, for text already known to be valid UTF-8 (a cheap
// step where validity was settled earlier).
[[nodiscard]] constexpr std::size_t Utf8LengthFromLead(unsigned char lead) noexcept {
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xE0) {
        return 2;
    }
    return lead < 0xF0 ? 3 : 4;
}

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void AppendUtf8(char32_t codePoint, std::string* out);

}  // namespace lumo
