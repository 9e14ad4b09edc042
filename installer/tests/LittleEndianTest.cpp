// The little-endian reader: byte order, and bytes with the top bit set taken as unsigned.
#include <gtest/gtest.h>

#include "text/LittleEndian.h"

namespace lumo {
namespace {

TEST(LittleEndian, ReadsLowByteFirstWithoutSignExtension) {
    const unsigned char bytes[] = {0x50, 0x4B, 0x03, 0x04, 0xFF, 0x80, 0x7F, 0xFE, 0x01};
    EXPECT_EQ(ReadLe16(bytes), 0x4B50u);
    EXPECT_EQ(ReadLe32(bytes), 0x04034B50u);
    EXPECT_EQ(ReadLe16(bytes + 4), 0x80FFu);
    EXPECT_EQ(ReadLe32(bytes + 4), 0xFE7F80FFu);
    EXPECT_EQ(ReadLe64(bytes), 0xFE7F80FF04034B50ull);
    EXPECT_EQ(ReadLe64(bytes + 1), 0x01FE7F80FF04034Bull);
    // Extra fields come as text, whose char may be signed.
    const std::string_view text(reinterpret_cast<const char*>(bytes), sizeof bytes);
    EXPECT_EQ(ReadLe16(text, 4), 0x80FFu);
    EXPECT_EQ(ReadLe32(text, 5), 0x01FE7F80u);
}

}  // namespace
}  // namespace lumo
