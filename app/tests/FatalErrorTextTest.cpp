/*
 * Compares the fatal error box's whole text with expected strings, after FormatFatalErrorText has
 * written it to a wide buffer and Narrow has made it UTF-8. The rows show which pieces drop out: a
 * zero code, an empty text or a zero window leaves out its lines. A second test gives too little
 * room.
 */
#include <gtest/gtest.h>

#include <string>

#include "FatalError.h"
#include "system/Text.h"
#include "window/WindowDescription.h"

namespace lumo {
namespace {

std::string BoxText(std::string_view text, std::int32_t code, std::int32_t windowId, std::int32_t controlId) {
    wchar_t buffer[1024];
    const std::size_t length = FormatFatalErrorText(text, code, windowId, controlId, buffer, 1024);
    // The returned length excludes the terminator, so the view ends at the last character.
    return Narrow(std::wstring_view(buffer, length));
}

TEST(FatalErrorText, PiecesInOrder) {
    // The expected strings spell this id out as 1375797249, so both must change together.
    const std::int32_t window = MainWindowDescription().id;
    struct Case {
        std::string_view text;
        std::int32_t code;
        std::int32_t windowId;
        std::int32_t controlId;
        std::string expected;
    } cases[] = {
        // A failed request for 100 bytes: the example users see, line by line.
        {"分配 100 字节内存失败!", 0, 0, 0, "运行时出错!\r\n\r\n错误信息：分配 100 字节内存失败!\r\n\r\n0, 0\r\n"},
        {"", 0, 0, 0, "运行时出错!\r\n\r\n0, 0\r\n"},
        {"", -5, 0, 0, "运行时出错!\r\n\r\n错误代码：-5\r\n\r\n0, 0\r\n"},
        {"x", 7, 0, 0, "运行时出错!\r\n\r\n错误代码：7\r\n\r\n错误信息：x\r\n\r\n0, 0\r\n"},
        // The window's stored name is empty; control 0 is the window itself, so it is named twice.
        {"载入启动窗口失败", 0, window, 0,
         "运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n\r\n1375797249, 0\r\n\"\"\r\n\"\"\r\n"},
        {"", 0, 42, 0, "运行时出错!\r\n\r\n42, 0\r\n未找到所指定的窗口\r\n"},
        {"", 0, window, 99, "运行时出错!\r\n\r\n1375797249, 99\r\n\"\"\r\n未找到所指定的窗口组件\r\n"},
        {"", 0, window, MainWindowDescription().Find(ControlName::InstallButton)->id,
         "运行时出错!\r\n\r\n1375797249, 1375797253\r\n\"\"\r\n\"超级按钮EX2\"\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BoxText(c.text, c.code, c.windowId, c.controlId), c.expected) << c.text << " " << c.code;
    }
}

TEST(FatalErrorText, CutsOffInsteadOfOverrunning) {
    // The call is told of 15 units: 14 characters and the terminator fill [0] to [14], and the
    // marker in [15] must survive.
    wchar_t buffer[16];
    buffer[15] = L'#';
    const std::string longText(500, 'a');
    const std::size_t length = FormatFatalErrorText(longText, 0, 0, 0, buffer, 15);
    EXPECT_EQ(length, 14u);
    EXPECT_EQ(buffer[14], L'\0');
    EXPECT_EQ(buffer[15], L'#');
}

}  // namespace
}  // namespace lumo
