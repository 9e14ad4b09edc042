// The platform layer itself, on the real file system of whichever platform runs the tests (Windows
// under Wine, or POSIX), checked through std::filesystem where it can be.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "FileSystem.h"
#include "TestSupport.h"
#include "ZipEntry.h"

namespace lumo {
namespace {

namespace stdfs = std::filesystem;

const Platform& System() {
    static const Platform platform = SystemPlatform();
    return platform;
}
FileOperations& Files() {
    return System().files;
}
FolderOperations& Folders() {
    return System().folders;
}

void MakeReadOnly(const std::string& path, bool readOnly) {
    stdfs::permissions(test::FsPath(path), stdfs::perms::owner_write,
                       readOnly ? stdfs::perm_options::remove : stdfs::perm_options::add);
}

TEST(FileSystem, CreatesAndReplacesWritableFilesButNoFolders) {
    test::TempFolder temp;
    NativeFile file = kNoFile;
    EXPECT_EQ(Files().CreateForWriting(temp / "missing/x.bin", &file), FsStatus::kParentMissing);
    EXPECT_EQ(file, kNoFile);
    EXPECT_EQ(Folders().Query(temp / "missing", nullptr), FsStatus::kNotFound);

    const std::string path = temp / "x.bin";
    for (const std::string_view content : {"first, longer content", "second"}) {
        ASSERT_EQ(Files().CreateForWriting(path, &file), FsStatus::kOk);
        ScopedFile owner(Files(), file);
#ifdef _WIN32
        // No sharing: nobody else may open, move or delete the file while it is being written.
        NativeFile other = kNoFile;
        EXPECT_EQ(Files().CreateForWriting(path, &other), FsStatus::kFailed);
        EXPECT_EQ(Files().OpenForReading(path), kNoFile);
        EXPECT_EQ(Folders().Move(path, temp / "moved.bin", false), FsStatus::kFailed);
        EXPECT_EQ(Folders().RemoveFile(path), FsStatus::kFailed);
#endif
        ASSERT_TRUE(Files().Write(file, content.data(), content.size()));
        ASSERT_TRUE(Files().Flush(file));
        owner.Close();
        EXPECT_EQ(test::ReadFileBytes(path), content);
        PathInfo info;
        ASSERT_EQ(Folders().Query(path, &info), FsStatus::kOk);
        EXPECT_EQ(info.attributes & kAttrReadOnly, 0u) << "a new file is writable";
    }

    MakeReadOnly(path, true);
    EXPECT_EQ(Files().CreateForWriting(path, &file), FsStatus::kFailed);
    EXPECT_NE(Files().LastError(), 0u);
    EXPECT_EQ(test::ReadFileBytes(path), "second");
    MakeReadOnly(path, false);

    ASSERT_EQ(Folders().CreateFolder(temp / "folder"), FsStatus::kOk);
    EXPECT_EQ(Files().CreateForWriting(temp / "folder", &file), FsStatus::kFailed);
}

TEST(FileSystem, FolderStatuses) {
    test::TempFolder temp;
    test::WriteFileBytes(temp / "file", "x");
    EXPECT_EQ(Folders().CreateFolder(temp / "a"), FsStatus::kOk);
    EXPECT_EQ(Folders().CreateFolder(temp / "a"), FsStatus::kAlreadyExists);
    EXPECT_EQ(Folders().CreateFolder(temp / "file"), FsStatus::kAlreadyExists);
    EXPECT_EQ(Folders().CreateFolder(temp / "b/c"), FsStatus::kParentMissing);
    PathInfo info;
    ASSERT_EQ(Folders().Query(temp / "a", &info), FsStatus::kOk);
    EXPECT_TRUE(info.isFolder);
    ASSERT_EQ(Folders().Query(temp / "file", &info), FsStatus::kOk);
    EXPECT_FALSE(info.isFolder);
    EXPECT_EQ(info.size, 1u);
    for (const char* missing : {"none", "none/deeper", "file/under-a-file"}) {
        EXPECT_EQ(Folders().Query(temp / missing, &info), FsStatus::kNotFound) << missing;
    }
}

TEST(FileSystem, ReadsAtOffsetsUpToTheEnd) {
    test::TempFolder temp;
    const std::string path = temp / "r.bin";
    test::WriteFileBytes(path, "0123456789");
    ScopedFile file(Files(), Files().OpenForReading(path));
    ASSERT_TRUE(file);
    std::uint64_t size = 0;
    ASSERT_TRUE(Files().FileSize(file.Get(), &size));
    EXPECT_EQ(size, 10u);
    char buffer[16] = {};
    std::size_t got = 0;
    ASSERT_TRUE(Files().ReadAt(file.Get(), 3, buffer, 4, &got));
    EXPECT_EQ(std::string(buffer, got), "3456");
    ASSERT_TRUE(Files().ReadAt(file.Get(), 8, buffer, 16, &got));
    EXPECT_EQ(std::string(buffer, got), "89");
    ASSERT_TRUE(Files().ReadAt(file.Get(), 20, buffer, 16, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Files().OpenForReading(temp / "none"), kNoFile);
}

// Times and attributes come last, through the handle: a file made read-only by them was written whole.
TEST(FileSystem, FinishGivesTimesAndAttributesLast) {
    test::TempFolder temp;
    const FileTimes times{UnixTimeToFileTime(1000000000), UnixTimeToFileTime(1100000000),
                          UnixTimeToFileTime(1200000000)};
    for (const std::uint32_t attributes : {kAttrNormal, kAttrReadOnly}) {
        const std::string path = temp / std::string("t").append(std::to_string(attributes));
        NativeFile file = kNoFile;
        ASSERT_EQ(Files().CreateForWriting(path, &file), FsStatus::kOk);
        ScopedFile owner(Files(), file);
        ASSERT_TRUE(Files().Write(file, "data", 4));
        ASSERT_TRUE(Files().Finish(file, times, attributes));
        owner.Close();
        PathInfo info;
        ASSERT_EQ(Folders().Query(path, &info), FsStatus::kOk);
        EXPECT_EQ(info.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem), attributes & kAttrReadOnly);
        EXPECT_EQ(info.times.write, times.write);
        EXPECT_EQ(info.times.access, times.access);
        EXPECT_EQ(test::ReadFileBytes(path), "data");
        MakeReadOnly(path, false);
    }
}

TEST(FileSystem, MovesRenameWithinTheVolumeAndNeverReplace) {
    test::TempFolder temp;
    test::WriteFileBytes(temp / "a.txt", "a");
    test::WriteFileBytes(temp / "b.txt", "b");
    test::WriteFileBytes(temp / "locked.txt", "l");
    MakeReadOnly(temp / "locked.txt", true);
    ASSERT_EQ(Folders().CreateFolder(temp / "tree"), FsStatus::kOk);
    test::WriteFileBytes(temp / "tree/inside.txt", "i");
    struct Case {
        const char* from;
        const char* to;
        FsStatus status;
    };
    const Case cases[] = {
        {"a.txt", "b.txt", FsStatus::kAlreadyExists},  // never replaces
        {"a.txt", "tree", FsStatus::kAlreadyExists},
        {"none.txt", "c.txt", FsStatus::kNotFound},
        {"none/x.txt", "c.txt", FsStatus::kNotFound},
        {"a.txt", "no/such/folder/a.txt", FsStatus::kParentMissing},
        {"a.txt", "c.txt", FsStatus::kOk},
        {"locked.txt", "still-locked.txt", FsStatus::kOk},  // read-only files move
        {"tree", "moved-tree", FsStatus::kOk},              // a folder moves whole
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Folders().Move(temp / c.from, temp / c.to, false), c.status) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(Folders().Move(temp / "c.txt", temp / "d.txt", true), FsStatus::kOk);
    EXPECT_EQ(test::ListTree(temp.Path()),
              (std::vector<std::string>{"b.txt", "d.txt", "moved-tree/", "moved-tree/inside.txt", "still-locked.txt"}));
    EXPECT_EQ(test::ReadFileBytes(temp / "d.txt"), "a");
    EXPECT_EQ(test::ReadFileBytes(temp / "b.txt"), "b");
    PathInfo info;
    ASSERT_EQ(Folders().Query(temp / "still-locked.txt", &info), FsStatus::kOk);
    EXPECT_NE(info.attributes & kAttrReadOnly, 0u);
}

TEST(FileSystem, RemovesOnlyWhatMayGoAndListsFolders) {
    test::TempFolder temp;
    test::WriteFileBytes(temp / "plain.txt", "p");
    test::WriteFileBytes(temp / "locked.txt", "l");
    MakeReadOnly(temp / "locked.txt", true);
    ASSERT_EQ(Folders().CreateFolder(temp / "full"), FsStatus::kOk);
    test::WriteFileBytes(temp / "full/x", "x");
    ASSERT_EQ(Folders().CreateFolder(temp / "empty"), FsStatus::kOk);

    std::vector<FolderItem> items;
    ASSERT_EQ(Folders().List(temp.Path(), &items), FsStatus::kOk);
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].name, "empty");
    EXPECT_TRUE(items[0].isFolder);
    EXPECT_EQ(items[2].name, "locked.txt");
    EXPECT_FALSE(items[2].isFolder);
    EXPECT_NE(items[2].attributes & kAttrReadOnly, 0u);
    EXPECT_EQ(items[3].size, 1u);
    EXPECT_EQ(Folders().List(temp / "none", &items), FsStatus::kNotFound);

    // As on Windows, a read-only file stays until its mark is cleared.
    EXPECT_EQ(Folders().RemoveFile(temp / "locked.txt"), FsStatus::kFailed);
    ASSERT_TRUE(Folders().SetAttributes(temp / "locked.txt", kAttrNormal));
    EXPECT_EQ(Folders().RemoveFile(temp / "locked.txt"), FsStatus::kOk);
    EXPECT_EQ(Folders().RemoveFile(temp / "plain.txt"), FsStatus::kOk);
    EXPECT_EQ(Folders().RemoveFile(temp / "plain.txt"), FsStatus::kNotFound);
    EXPECT_EQ(Folders().RemoveFolder(temp / "full"), FsStatus::kFailed);
    EXPECT_EQ(Folders().RemoveFolder(temp / "empty"), FsStatus::kOk);
    EXPECT_EQ(Folders().RemoveFolder(temp / "empty"), FsStatus::kNotFound);
    EXPECT_EQ(test::ListTree(temp.Path()), (std::vector<std::string>{"full/", "full/x"}));
}

TEST(FileSystem, SetAttributesMarksReadOnlyAndHidden) {
    test::TempFolder temp;
    test::WriteFileBytes(temp / "f", "f");
    PathInfo info;
    ASSERT_TRUE(Folders().SetAttributes(temp / "f", kAttrReadOnly | kAttrHidden));
    ASSERT_EQ(Folders().Query(temp / "f", &info), FsStatus::kOk);
    EXPECT_NE(info.attributes & kAttrReadOnly, 0u);
#ifdef _WIN32
    EXPECT_NE(info.attributes & kAttrHidden, 0u);
#endif
    ASSERT_TRUE(Folders().SetAttributes(temp / "f", kAttrNormal));
    ASSERT_EQ(Folders().Query(temp / "f", &info), FsStatus::kOk);
    EXPECT_EQ(info.attributes & (kAttrReadOnly | kAttrHidden), 0u);
    EXPECT_FALSE(Folders().SetAttributes(temp / "none", kAttrNormal));
}

#ifdef _WIN32
// A path that is not UTF-8 is refused with the system's own error for it, never sent on altered, where
// it could reach another file.
TEST(FileSystem, PathsThatAreNotUtf8AreRefusedWithTheSystemsError) {
    constexpr std::uint32_t kNoUnicodeTranslation = 1113;  // ERROR_NO_UNICODE_TRANSLATION
    test::TempFolder temp;
    for (const char* name : {"bad\xFF.txt", "cut\xE4\xBD.txt", "surrogate\xED\xA0\x80.txt", "overlong\xC0\xAE"}) {
        NativeFile file = kNoFile;
        EXPECT_EQ(Files().CreateForWriting(temp / name, &file), FsStatus::kFailed) << PrintableName(name);
        EXPECT_EQ(Files().LastError(), kNoUnicodeTranslation) << PrintableName(name);
        EXPECT_EQ(Folders().CreateFolder(temp / name), FsStatus::kFailed) << PrintableName(name);
        EXPECT_EQ(Folders().LastError(), kNoUnicodeTranslation) << PrintableName(name);
    }
    EXPECT_TRUE(test::ListTree(temp.Path()).empty());
}
#endif

// A second install of the same folder waits, says so first, and goes on when the first lets go; another
// folder's install does not wait.
TEST(FileSystem, InstallLockMakesASecondInstallWait) {
    test::TempFolder temp;
    for (const char* folder : {"one", "one/Lua Scripts", "two", "two/Lua Scripts"}) {
        ASSERT_EQ(Folders().CreateFolder(temp / folder), FsStatus::kOk);
    }
    SystemServices& services = System().services;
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

TEST(FileSystem, ErrorTextIsTheSystemsOwnWords) {
    test::TempFolder temp;
    EXPECT_EQ(Folders().RemoveFile(temp / "none"), FsStatus::kNotFound);
    const std::uint32_t code = Folders().LastError();
    const std::string text = System().services.ErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text, "error " + std::to_string(code));
    EXPECT_NE(text.back(), '\n');
}

TEST(FileSystem, AppDataFolderEndsWithASeparator) {
    const std::string folder = System().services.AppDataFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), kPathSeparator);
    // XDG's folder may not exist yet.
    EXPECT_TRUE(Folders().Query(folder, nullptr) == FsStatus::kOk || kPathSeparator == '/');
}

TEST(FileSystem, AnsiCodePage936DecodesGbk) {
    const SystemServices& services = System().services;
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
