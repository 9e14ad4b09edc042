// UTF-8 <-> UTF-16 both ways: exact for valid text, refused (never altered) for anything else.
#include <gtest/gtest.h>

#include "text/Utf16.h"

namespace lumo {
namespace {

TEST(Utf16, ValidTextConvertsExactlyBothWays) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"", u""},
        {"Stand\\Lua Scripts\\lib.lua", u"Stand\\Lua Scripts\\lib.lua"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xC3\xA9\xE4\xBD\xA0\xE5\xA5\xBD", u"\u00E9\u4F60\u597D"},
        {"\xEF\xBF\xBF", u"\uFFFF"},                    // the last unit that stands alone
        {"\xF0\x90\x80\x80", u"\xD800\xDC00"},          // the first pair
        {"\xF0\x9F\x98\x80x", u"\xD83D\xDE00x"},        // a pair, then more
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},          // the last pair
        {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},  // either side of the surrogates
    };
    for (const auto& [utf8, utf16] : cases) {
        std::u16string wide = u"old";
        EXPECT_TRUE(Utf8ToUtf16(utf8, &wide)) << utf8;
        EXPECT_EQ(wide, utf16) << utf8;
        std::string narrow = "old";
        EXPECT_TRUE(Utf16ToUtf8(std::u16string_view(utf16), &narrow)) << utf8;
        EXPECT_EQ(narrow, utf8);
    }
}

TEST(Utf16, InvalidUtf8IsRefusedWithNothingConverted) {
    for (const char* utf8 : {"ok\xC0\xAE", "\xED\xA0\x80", "\xED\xA0\xBD\xED\xB8\x80", "\xF4\x90\x80\x80",
                             "name\xE4\xBD", "\x80x", "x\xFF"}) {
        std::u16string wide = u"old";
        EXPECT_FALSE(Utf8ToUtf16(utf8, &wide)) << utf8;
        EXPECT_TRUE(wide.empty()) << utf8;
    }
}

TEST(Utf16, UnpairedSurrogatesAreRefusedWithNothingConverted) {
    const std::u16string cases[] = {
        u"a\xD800",       // a high surrogate at the end
        u"\xD800x",       // a high surrogate before a plain unit
        u"\xD800\xD800",  // two high surrogates
        u"\xDC00\xD800",  // the pair the wrong way round
        u"ok\xDFFF",      // a low surrogate alone
    };
    for (const std::u16string& utf16 : cases) {
        std::string narrow = "old";
        EXPECT_FALSE(Utf16ToUtf8(std::u16string_view(utf16), &narrow)) << utf16.size();
        EXPECT_TRUE(narrow.empty());
    }
}

// Text for the screen: valid text as exactly as above, and one U+FFFD for each fault, the rest kept.
TEST(Utf16, ReplacingFormsMarkEachFaultAndKeepTheRest) {
    for (const auto& [utf8, utf16] : {std::pair<std::string, std::u16string>{"\xE4\xBD\xA0ok", u"\u4F60ok"},
                                      {"ok\xC0\xAE", u"ok\uFFFD\uFFFD"},
                                      {"\x80x\xFF", u"\uFFFDx\uFFFD"},
                                      {"name\xE4\xBD", u"name\uFFFD\uFFFD"}}) {
        EXPECT_EQ(Utf8ToUtf16Replacing<char16_t>(utf8), utf16) << utf8;
    }
    const std::pair<std::u16string, std::string> back[] = {
        {u"\u4F60ok", "\xE4\xBD\xA0ok"},
        {u"a\xD800", "a\xEF\xBF\xBD"},
        {u"\xDC00\xD800x", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [utf16, utf8] : back) {
        EXPECT_EQ(Utf16ToUtf8Replacing(std::u16string_view(utf16)), utf8) << utf16.size();
    }
}

}  // namespace
}  // namespace lumo
