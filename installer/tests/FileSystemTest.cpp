// The platform layer itself, on the real file system of whichever platform runs the tests.
#include <gtest/gtest.h>

#include <filesystem>

#include "FileSystem.h"
#include "TestSupport.h"
#include "ZipEntry.h"

namespace lumo {
namespace {

FileSystem& Fs() {
    return SystemFileSystem();
}

TEST(FileSystem, CreatesAndReplacesFilesButNoFolders) {
    test::TempFolder temp;
    NativeFile file = kNoFile;
    EXPECT_EQ(Fs().CreateForWriting(temp / "missing/x.bin", kAttrNormal, &file), FsStatus::kParentMissing);
    EXPECT_EQ(file, kNoFile);
    EXPECT_FALSE(Fs().Query(temp / "missing", nullptr));

    const std::string path = temp / "x.bin";
    for (const std::string_view content : {"first, longer content", "second"}) {
        ASSERT_EQ(Fs().CreateForWriting(path, kAttrNormal, &file), FsStatus::kOk);
        ScopedFile owner(Fs(), file);
#ifdef _WIN32
        // No sharing: nobody else may open the file while it is being written.
        NativeFile other = kNoFile;
        EXPECT_EQ(Fs().CreateForWriting(path, kAttrNormal, &other), FsStatus::kFailed);
        EXPECT_EQ(Fs().OpenForReading(path), kNoFile);
#endif
        ASSERT_TRUE(Fs().Write(file, content.data(), content.size()));
        owner.Close();
        EXPECT_EQ(test::ReadFileBytes(path), content);
    }

    std::filesystem::permissions(test::FsPath(path), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_EQ(Fs().CreateForWriting(path, kAttrNormal, &file), FsStatus::kFailed);
    EXPECT_NE(Fs().LastError(), 0u);
    EXPECT_EQ(test::ReadFileBytes(path), "second");
    std::filesystem::permissions(test::FsPath(path), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);

    ASSERT_TRUE(Fs().CreateFolder(temp / "folder") == FsStatus::kOk);
    EXPECT_EQ(Fs().CreateForWriting(temp / "folder", kAttrNormal, &file), FsStatus::kFailed);
    EXPECT_TRUE(Fs().RemoveFile(path));
    EXPECT_FALSE(Fs().Query(path, nullptr));
    EXPECT_FALSE(Fs().RemoveFile(path));
    const std::uint32_t code = Fs().LastError();
    EXPECT_NE(code, 0u);
    EXPECT_FALSE(Fs().ErrorText(code).empty());
}

TEST(FileSystem, FolderStatuses) {
    test::TempFolder temp;
    test::WriteFileBytes(temp / "file", "x");
    EXPECT_EQ(Fs().CreateFolder(temp / "a"), FsStatus::kOk);
    EXPECT_EQ(Fs().CreateFolder(temp / "a"), FsStatus::kAlreadyExists);
    EXPECT_EQ(Fs().CreateFolder(temp / "file"), FsStatus::kAlreadyExists);
    EXPECT_EQ(Fs().CreateFolder(temp / "b/c"), FsStatus::kParentMissing);
    PathInfo info;
    ASSERT_TRUE(Fs().Query(temp / "a", &info));
    EXPECT_TRUE(info.isFolder);
    ASSERT_TRUE(Fs().Query(temp / "file", &info));
    EXPECT_FALSE(info.isFolder);
    EXPECT_EQ(info.size, 1u);
}

TEST(FileSystem, ReadsAtOffsetsUpToTheEnd) {
    test::TempFolder temp;
    const std::string path = temp / "r.bin";
    test::WriteFileBytes(path, "0123456789");
    ScopedFile file(Fs(), Fs().OpenForReading(path));
    ASSERT_TRUE(file);
    std::uint64_t size = 0;
    ASSERT_TRUE(Fs().FileSize(file.Get(), &size));
    EXPECT_EQ(size, 10u);
    char buffer[16] = {};
    std::size_t got = 0;
    ASSERT_TRUE(Fs().ReadAt(file.Get(), 3, buffer, 4, &got));
    EXPECT_EQ(std::string(buffer, got), "3456");
    ASSERT_TRUE(Fs().ReadAt(file.Get(), 8, buffer, 16, &got));
    EXPECT_EQ(std::string(buffer, got), "89");
    ASSERT_TRUE(Fs().ReadAt(file.Get(), 20, buffer, 16, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Fs().OpenForReading(temp / "none"), kNoFile);
}

TEST(FileSystem, FinishGivesTimesAndPlainAttributes) {
    test::TempFolder temp;
    const std::string path = temp / "t.txt";
    NativeFile file = kNoFile;
    // Created read-only and hidden, as an archive entry may ask; writable through its handle all the same.
    ASSERT_EQ(Fs().CreateForWriting(path, kAttrNormal | kAttrReadOnly | kAttrHidden, &file), FsStatus::kOk);
    ScopedFile owner(Fs(), file);
    ASSERT_TRUE(Fs().Write(file, "data", 4));
    const FileTimes times{UnixTimeToFileTime(1000000000), UnixTimeToFileTime(1100000000),
                          UnixTimeToFileTime(1200000000)};
    ASSERT_TRUE(Fs().FinishExtractedFile(file, times));
    owner.Close();
    PathInfo info;
    ASSERT_TRUE(Fs().Query(path, &info));
    EXPECT_EQ(info.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem), 0u);  // Wine adds "archive"
    EXPECT_EQ(info.times.write, times.write);
    EXPECT_EQ(info.times.access, times.access);
    EXPECT_EQ(test::ReadFileBytes(path), "data");
}

TEST(FileSystem, AppDataFolderEndsWithASeparator) {
    const std::string folder = Fs().AppDataFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), kPathSeparator);
    EXPECT_TRUE(Fs().Query(folder, nullptr) || kPathSeparator == '/');  // XDG's folder may not exist yet
}

TEST(FileSystem, AnsiCodePage936DecodesGbk) {
    std::string utf8;
    if (!Fs().AnsiToUtf8("\xC4\xE3", &utf8) || utf8 != "\xE4\xBD\xA0") {
        GTEST_SKIP() << "the ANSI code page here is not 936";
    }
    ASSERT_TRUE(Fs().AnsiToUtf8("LumoLuaScript/vehicles/\xB3\xB5.xml", &utf8));
    EXPECT_EQ(utf8, "LumoLuaScript/vehicles/\xE8\xBD\xA6.xml");
    EXPECT_FALSE(Fs().AnsiToUtf8("a\x81", &utf8));  // a lead byte without its trail
}

}  // namespace
}  // namespace lumo
