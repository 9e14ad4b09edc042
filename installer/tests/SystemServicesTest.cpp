// The system services themselves, on the real system of whichever platform runs the tests (Windows under
// Wine, or POSIX).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/SystemServices.h"

namespace lumo {
namespace {

// A second install of the same folder waits, says so first, and goes on when the first lets go; another
// folder's install does not wait.
TEST(SystemServices, InstallLockMakesASecondInstallWait) {
    test::TempFolder temp;
    for (const char* folder : {"one", "one/Lua Scripts", "two", "two/Lua Scripts"}) {
        ASSERT_EQ(SystemFoldersAtOnce().CreateFolder(temp / folder), FsStatus::kOk);
    }
    SystemServices& services = TheSystemServices();
    bool firstWaited = false;
    auto first = services.LockInstallTarget(temp / "one/Lua Scripts", [&] { firstWaited = true; });
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(firstWaited);

    bool otherWaited = false;
    EXPECT_NE(services.LockInstallTarget(temp / "two/Lua Scripts", [&] { otherWaited = true; }), nullptr);
    EXPECT_FALSE(otherWaited);

    std::promise<void> waiting;
    std::atomic<bool> acquired{false};
    std::thread second([&] {
        auto lock = services.LockInstallTarget(temp / "one/Lua Scripts", [&] { waiting.set_value(); });
        acquired = lock != nullptr;
    });
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired);
    first.reset();
    second.join();
    EXPECT_TRUE(acquired);
}

TEST(SystemServices, ErrorTextIsTheSystemsOwnWords) {
    test::TempFolder temp;
    EXPECT_EQ(SystemFoldersAtOnce().RemoveFile(temp / "none"), FsStatus::kNotFound);
    const std::uint32_t code = SystemFoldersAtOnce().LastError();
    const std::string text = TheSystemServices().ErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text, "error " + std::to_string(code));
    EXPECT_NE(text.back(), '\n');
}

// The kinds the boxes' advice goes by, from errors the real system gives.
TEST(SystemServices, KindOfClassesTheSystemsOwnCodes) {
    test::TempFolder temp;
    FileOperations& files = SystemFiles();
    const SystemServices& services = TheSystemServices();
    EXPECT_EQ(SystemFoldersAtOnce().RemoveFile(temp / "none"), FsStatus::kNotFound);
    EXPECT_EQ(services.KindOf(SystemFoldersAtOnce().LastError()), ErrorKind::kOther);

    NativeFile held = kNoFile;
    ASSERT_EQ(files.CreateForWriting(temp / "held", &held), FsStatus::kOk);
    ScopedFile holder(files, held);
    NativeFile second = kNoFile;
    if (files.CreateForWriting(temp / "held", &second) == FsStatus::kOk) {
        files.Close(second);  // POSIX shares every file
    } else {
        EXPECT_EQ(services.KindOf(files.LastError()), ErrorKind::kInUse);
    }

    // Linux's device that is always full.
    NativeFile full = kNoFile;
    if (kPathSeparator == '/' && files.CreateForWriting("/dev/full", &full) == FsStatus::kOk) {
        ScopedFile device(files, full);
        const char byte = 0;
        EXPECT_FALSE(files.Write(device.Get(), &byte, 1));
        EXPECT_EQ(services.KindOf(files.LastError()), ErrorKind::kNoSpace);
    }
}

TEST(SystemServices, AppDataFolderEndsWithASeparator) {
    const std::string folder = TheSystemServices().AppDataFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), kPathSeparator);
    // XDG's folder may not exist yet.
    EXPECT_TRUE(SystemFoldersAtOnce().Query(folder, nullptr) == FsStatus::kOk || kPathSeparator == '/');
}

TEST(SystemServices, AnsiCodePage936DecodesGbk) {
    const SystemServices& services = TheSystemServices();
    std::string utf8;
    if (!services.AnsiToUtf8("\xC4\xE3", &utf8) || utf8 != "\xE4\xBD\xA0") {
        GTEST_SKIP() << "the ANSI code page here is not 936";
    }
    ASSERT_TRUE(services.AnsiToUtf8("LumoLuaScript/vehicles/\xB3\xB5.xml", &utf8));
    EXPECT_EQ(utf8, "LumoLuaScript/vehicles/\xE8\xBD\xA6.xml");
    EXPECT_FALSE(services.AnsiToUtf8("a\x81", &utf8));  // a lead byte without its trail
}

}  // namespace
}  // namespace lumo
