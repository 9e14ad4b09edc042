// The UTF-8 walker at the edges of every sequence length, and the encoder it pairs with.
#include <gtest/gtest.h>

#include "text/Utf8.h"

namespace lumo {
namespace {

TEST(Utf8, DecodesEachValidSequenceAndRefusesEveryOtherForm) {
    struct Case {
        const char* what;
        std::string bytes;
        char32_t codePoint;  // 0 with length 0: refused
        std::size_t length;
    };
    const Case cases[] = {
        {"NUL", std::string(1, '\0'), 0x00, 1},
        {"last of one byte", "\x7F", 0x7F, 1},
        {"first of two bytes", "\xC2\x80", 0x80, 2},
        {"last of two bytes", "\xDF\xBF", 0x7FF, 2},
        {"first of three bytes", "\xE0\xA0\x80", 0x800, 3},
        {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"first after the surrogates", "\xEE\x80\x80", 0xE000, 3},
        {"last of three bytes", "\xEF\xBF\xBF", 0xFFFF, 3},
        {"first of four bytes", "\xF0\x90\x80\x80", 0x10000, 4},
        {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"only the first character counts", "\xC3\xA9\xFF", 0xE9, 2},
        {"overlong of two bytes, lead C0", "\xC0\xAE", 0, 0},
        {"overlong of two bytes, lead C1", "\xC1\xBF", 0, 0},
        {"overlong of three bytes", "\xE0\x9F\xBF", 0, 0},
        {"overlong of four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
        {"first surrogate", "\xED\xA0\x80", 0, 0},
        {"last surrogate", "\xED\xBF\xBF", 0, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"lead F5", "\xF5\x80\x80\x80", 0, 0},
        {"lead FF", "\xFF", 0, 0},
        {"continuation byte alone", "\x80", 0, 0},
        {"cut short by the end", "\xE4\xBD", 0, 0},
        {"cut short by ASCII",
         "\xE4\xBD"
         "a",
         0, 0},
        {"cut short by a new lead", "\xF0\x9F\xC3\xA9", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8SequenceLength(c.bytes, 0), c.length) << c.what;
        std::size_t at = 0;
        char32_t codePoint = U'?';
        const bool decoded = NextCodePoint(c.bytes, &at, &codePoint);
        EXPECT_EQ(decoded, c.length != 0) << c.what;
        EXPECT_EQ(at, c.length) << c.what;
        EXPECT_EQ(codePoint, decoded ? c.codePoint : U'?') << c.what;
        if (decoded) {
            std::string encoded;
            AppendUtf8(codePoint, &encoded);
            EXPECT_EQ(encoded, c.bytes.substr(0, c.length)) << c.what;
        }
    }
}

TEST(Utf8, WholeTextIsValidOnlyWhenEverySequenceIs) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("lib/\xE4\xBD\xA0\xE5\xA5\xBD/\xF0\x9F\x98\x80.lua"));
    EXPECT_FALSE(IsValidUtf8("lib/\xE4\xBD\xA0\xE5\xA5/x.lua"));  // a character missing its last byte
    EXPECT_FALSE(IsValidUtf8("ok\xC0\xAE"));                      // the fault at the very end
    // The walk resumes after each character, not after each byte.
    std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::u32string decoded;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c;
        ASSERT_TRUE(NextCodePoint(text, &at, &c));
        decoded += c;
    }
    EXPECT_EQ(decoded, U"a\u00E9\u20AC\U0001F600");
}

TEST(Utf8, LengthFromLeadAgreesWithTheWalkerOnValidText) {
    for (const char* text :
         {"a", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
        EXPECT_EQ(Utf8LengthFromLead(static_cast<unsigned char>(text[0])), Utf8SequenceLength(text, 0)) << text;
    }
}

}  // namespace
}  // namespace lumo
