// The platform layer itself, on the real file system of whichever platform runs the tests (Windows
// under Wine, or POSIX); and the same cases over the test double under each of its rule sets, so that
// the double cannot drift from the platform it stands for.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "Ground.h"
#include "TestSupport.h"
#include "platform/Platform.h"
#include "testing/MemoryFileSystem.h"
#include "zip/ZipEntry.h"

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
// The layer itself, without the patience that SystemPlatform() adds over it (tested on its own below).
FolderOperations& Folders() {
    return SystemFoldersAtOnce();
}

void MakeReadOnly(const std::string& path, bool readOnly) {
    stdfs::permissions(test::FsPath(path), stdfs::perms::owner_write,
                       readOnly ? stdfs::perm_options::remove : stdfs::perm_options::add);
}

class FileSystemCases : public ::testing::TestWithParam<test::Ground::Kind> {
  protected:
    test::Ground ground{GetParam()};
    FileOperations& files = ground.files();
    FolderOperations& folders = ground.folders();
};

TEST_P(FileSystemCases, CreatesAndReplacesWritableFilesButNoFolders) {
    NativeFile file = kNoFile;
    EXPECT_EQ(files.CreateForWriting(ground / "missing/x.bin", &file), FsStatus::kParentMissing);
    EXPECT_EQ(file, kNoFile);
    EXPECT_EQ(folders.Query(ground / "missing", nullptr), FsStatus::kNotFound);

    const std::string path = ground / "x.bin";
    for (const std::string_view content : {"first, longer content", "second"}) {
        ASSERT_EQ(files.CreateForWriting(path, &file), FsStatus::kOk);
        ScopedFile owner(files, file);
        if (ground.SharesNothing()) {
            // Nobody else may open, move or delete the file while it is being written.
            NativeFile other = kNoFile;
            EXPECT_EQ(files.CreateForWriting(path, &other), FsStatus::kFailed);
            EXPECT_EQ(files.OpenForReading(path), kNoFile);
            EXPECT_EQ(folders.Move(path, ground / "moved.bin", false), FsStatus::kFailed);
            EXPECT_EQ(folders.RemoveFile(path), FsStatus::kFailed);
        }
        ASSERT_TRUE(files.Write(file, content.data(), content.size()));
        ASSERT_TRUE(files.Flush(file));
        owner.Close();
        EXPECT_EQ(ground.ReadBytes(path), content);
        PathInfo info;
        ASSERT_EQ(folders.Query(path, &info), FsStatus::kOk);
        EXPECT_EQ(info.attributes & kAttrReadOnly, 0u) << "a new file is writable";
    }

    ASSERT_TRUE(folders.SetAttributes(path, kAttrReadOnly));
    EXPECT_EQ(files.CreateForWriting(path, &file), FsStatus::kFailed);
    EXPECT_NE(files.LastError(), 0u);
    EXPECT_EQ(ground.ReadBytes(path), "second");
    ASSERT_TRUE(folders.SetAttributes(path, kAttrNormal));

    ASSERT_EQ(folders.CreateFolder(ground / "folder"), FsStatus::kOk);
    EXPECT_EQ(files.CreateForWriting(ground / "folder", &file), FsStatus::kFailed);
}

// Written out and put behind a barrier, or flushed: each call says it did it, on an open file.
TEST_P(FileSystemCases, WrittenOutThenBehindABarrier) {
    NativeFile file = kNoFile;
    ASSERT_EQ(files.CreateForWriting(ground / "staged.bin", &file), FsStatus::kOk);
    ScopedFile staged(files, file);
    ASSERT_TRUE(files.Write(file, "staged", 6));
    const bool writtenOut = files.WriteOut(file);
    EXPECT_TRUE(writtenOut || files.Flush(file)) << "what cannot be written out is flushed";
    staged.Close();
    ASSERT_EQ(files.CreateForWriting(ground / "journal", &file), FsStatus::kOk);
    ScopedFile journal(files, file);
    ASSERT_TRUE(files.Write(file, "journal", 7));
    EXPECT_TRUE(files.Barrier(file));
    journal.Close();
    EXPECT_EQ(ground.ReadBytes(ground / "staged.bin"), "staged");
    EXPECT_EQ(ground.ReadBytes(ground / "journal"), "journal");
}

TEST_P(FileSystemCases, FolderStatuses) {
    ground.WriteBytes(ground / "file", "x");
    EXPECT_EQ(folders.CreateFolder(ground / "a"), FsStatus::kOk);
    EXPECT_EQ(folders.CreateFolder(ground / "a"), FsStatus::kAlreadyExists);
    EXPECT_EQ(folders.CreateFolder(ground / "file"), FsStatus::kAlreadyExists);
    EXPECT_EQ(folders.CreateFolder(ground / "b/c"), FsStatus::kParentMissing);
    PathInfo info;
    ASSERT_EQ(folders.Query(ground / "a", &info), FsStatus::kOk);
    EXPECT_TRUE(info.isFolder);
    ASSERT_EQ(folders.Query(ground / "file", &info), FsStatus::kOk);
    EXPECT_FALSE(info.isFolder);
    EXPECT_EQ(info.size, 1u);
    for (const char* missing : {"none", "none/deeper", "file/under-a-file"}) {
        EXPECT_EQ(folders.Query(ground / missing, &info), FsStatus::kNotFound) << missing;
    }
}

TEST_P(FileSystemCases, ReadsAtOffsetsUpToTheEnd) {
    const std::string path = ground / "r.bin";
    ground.WriteBytes(path, "0123456789");
    ScopedFile file(files, files.OpenForReading(path));
    ASSERT_TRUE(file);
    std::uint64_t size = 0;
    ASSERT_TRUE(files.FileSize(file.Get(), &size));
    EXPECT_EQ(size, 10u);
    char buffer[16] = {};
    std::size_t got = 0;
    ASSERT_TRUE(files.ReadAt(file.Get(), 3, buffer, 4, &got));
    EXPECT_EQ(std::string(buffer, got), "3456");
    ASSERT_TRUE(files.ReadAt(file.Get(), 8, buffer, 16, &got));
    EXPECT_EQ(std::string(buffer, got), "89");
    ASSERT_TRUE(files.ReadAt(file.Get(), 20, buffer, 16, &got));
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(files.ReadAt(file.Get(), 0, buffer, 2, &got));
    EXPECT_EQ(std::string(buffer, got), "01") << "back to the start";
    EXPECT_EQ(files.OpenForReading(ground / "none"), kNoFile);
}

// Times and attributes come last, through the handle: a file made read-only by them was written whole.
TEST_P(FileSystemCases, FinishGivesTimesAndAttributesLast) {
    const FileTimes times{UnixTimeToFileTime(1000000000), UnixTimeToFileTime(1100000000),
                          UnixTimeToFileTime(1200000000)};
    for (const std::uint32_t attributes : {kAttrNormal, kAttrReadOnly}) {
        const std::string path = ground / std::string("t").append(std::to_string(attributes));
        NativeFile file = kNoFile;
        ASSERT_EQ(files.CreateForWriting(path, &file), FsStatus::kOk);
        ScopedFile owner(files, file);
        ASSERT_TRUE(files.Write(file, "data", 4));
        ASSERT_TRUE(files.Finish(file, times, attributes));
        owner.Close();
        PathInfo info;
        ASSERT_EQ(folders.Query(path, &info), FsStatus::kOk);
        EXPECT_EQ(info.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem), attributes & kAttrReadOnly);
        EXPECT_EQ(info.times.write, times.write);
        EXPECT_EQ(info.times.access, times.access);
        EXPECT_EQ(ground.ReadBytes(path), "data");
        ASSERT_TRUE(folders.SetAttributes(path, kAttrNormal));
    }
}

TEST_P(FileSystemCases, MovesRenameWithinTheVolumeAndNeverReplace) {
    ground.WriteBytes(ground / "a.txt", "a");
    ground.WriteBytes(ground / "b.txt", "b");
    ground.WriteBytes(ground / "locked.txt", "l");
    ASSERT_TRUE(folders.SetAttributes(ground / "locked.txt", kAttrReadOnly));
    ASSERT_EQ(folders.CreateFolder(ground / "tree"), FsStatus::kOk);
    ground.WriteBytes(ground / "tree/inside.txt", "i");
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
        EXPECT_EQ(folders.Move(ground / c.from, ground / c.to, false), c.status) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(folders.Move(ground / "c.txt", ground / "d.txt", true), FsStatus::kOk);
    EXPECT_EQ(ground.Tree(),
              (std::vector<std::string>{"b.txt", "d.txt", "moved-tree/", "moved-tree/inside.txt", "still-locked.txt"}));
    EXPECT_EQ(ground.ReadBytes(ground / "d.txt"), "a");
    EXPECT_EQ(ground.ReadBytes(ground / "b.txt"), "b");
    PathInfo info;
    ASSERT_EQ(folders.Query(ground / "still-locked.txt", &info), FsStatus::kOk);
    EXPECT_NE(info.attributes & kAttrReadOnly, 0u);
    ASSERT_TRUE(folders.SetAttributes(ground / "still-locked.txt", kAttrNormal));
}

#ifndef _WIN32
// To another volume (here /dev/shm, a memory file system, where the temporary folder is on the disk) no
// rename goes: the system says so, and nothing moves.
TEST(FileSystem, AMoveToAnotherVolumeIsRefusedAsSuch) {
    test::TempFolder temp;
    const stdfs::path other = stdfs::path("/dev/shm") / stdfs::path(temp.Path()).filename();
    std::error_code error;
    if (!stdfs::create_directory(other, error) || stdfs::status(other).type() != stdfs::file_type::directory) {
        GTEST_SKIP() << "no /dev/shm";
    }
    struct stat here {};
    struct stat there {};
    const bool apart =
        ::stat(temp.Path().c_str(), &here) == 0 && ::stat(other.c_str(), &there) == 0 && here.st_dev != there.st_dev;
    test::WriteFileBytes(temp / "a.txt", "a");
    const FsStatus moved = Folders().Move(temp / "a.txt", (other / "a.txt").string(), false);
    stdfs::remove_all(other, error);
    if (!apart) {
        GTEST_SKIP() << "/dev/shm is on the same volume here";
    }
    EXPECT_EQ(moved, FsStatus::kOtherVolume);
    EXPECT_EQ(test::ReadFileBytes(temp / "a.txt"), "a");
}
#endif

TEST_P(FileSystemCases, RemovesOnlyWhatMayGoAndListsFolders) {
    ground.WriteBytes(ground / "plain.txt", "p");
    ground.WriteBytes(ground / "locked.txt", "l");
    ASSERT_TRUE(folders.SetAttributes(ground / "locked.txt", kAttrReadOnly));
    ASSERT_EQ(folders.CreateFolder(ground / "full"), FsStatus::kOk);
    ground.WriteBytes(ground / "full/x", "x");
    ASSERT_EQ(folders.CreateFolder(ground / "empty"), FsStatus::kOk);

    std::vector<FolderItem> items;
    ASSERT_EQ(folders.List(ground.Root(), &items), FsStatus::kOk);
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].name, "empty");
    EXPECT_TRUE(items[0].isFolder);
    EXPECT_EQ(items[2].name, "locked.txt");
    EXPECT_FALSE(items[2].isFolder);
    EXPECT_NE(items[2].attributes & kAttrReadOnly, 0u);
    EXPECT_EQ(items[3].size, 1u);
    EXPECT_EQ(folders.List(ground / "none", &items), FsStatus::kNotFound);

    // As on Windows, a read-only file stays until its mark is cleared.
    EXPECT_EQ(folders.RemoveFile(ground / "locked.txt"), FsStatus::kFailed);
    ASSERT_TRUE(folders.SetAttributes(ground / "locked.txt", kAttrNormal));
    EXPECT_EQ(folders.RemoveFile(ground / "locked.txt"), FsStatus::kOk);
    EXPECT_EQ(folders.RemoveFile(ground / "plain.txt"), FsStatus::kOk);
    EXPECT_EQ(folders.RemoveFile(ground / "plain.txt"), FsStatus::kNotFound);
    EXPECT_EQ(folders.RemoveFolder(ground / "full"), FsStatus::kFailed);
    EXPECT_EQ(folders.RemoveFolder(ground / "empty"), FsStatus::kOk);
    EXPECT_EQ(folders.RemoveFolder(ground / "empty"), FsStatus::kNotFound);
    EXPECT_EQ(ground.Tree(), (std::vector<std::string>{"full/", "full/x"}));
}

// A folder whose listing takes the system more than one piece to hand over (64 KiB on Windows).
TEST_P(FileSystemCases, ListsAFolderOfManyFilesWhole) {
    ASSERT_EQ(folders.CreateFolder(ground / "many"), FsStatus::kOk);
    constexpr int kFiles = 700;
    for (int i = 0; i < kFiles; ++i) {
        ground.WriteBytes(ground / ("many/" + std::string(60, 'n') + std::to_string(i)), "x");
    }
    std::vector<FolderItem> items;
    ASSERT_EQ(folders.List(ground / "many", &items), FsStatus::kOk);
    EXPECT_EQ(items.size(), static_cast<std::size_t>(kFiles));
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    EXPECT_EQ(std::adjacent_find(items.begin(), items.end(),
                                 [](const FolderItem& a, const FolderItem& b) { return a.name == b.name; }),
              items.end());
}

TEST_P(FileSystemCases, SetAttributesMarksReadOnlyAndHidden) {
    ground.WriteBytes(ground / "f", "f");
    PathInfo info;
    ASSERT_TRUE(folders.SetAttributes(ground / "f", kAttrReadOnly | kAttrHidden));
    ASSERT_EQ(folders.Query(ground / "f", &info), FsStatus::kOk);
    EXPECT_NE(info.attributes & kAttrReadOnly, 0u);
    if (ground.KeepsHidden()) {
        EXPECT_NE(info.attributes & kAttrHidden, 0u);
    }
    ASSERT_TRUE(folders.SetAttributes(ground / "f", kAttrNormal));
    ASSERT_EQ(folders.Query(ground / "f", &info), FsStatus::kOk);
    EXPECT_EQ(info.attributes & (kAttrReadOnly | kAttrHidden), 0u);
    EXPECT_FALSE(folders.SetAttributes(ground / "none", kAttrNormal));
}

INSTANTIATE_TEST_SUITE_P(On, FileSystemCases, test::kGrounds, test::GroundName);

#ifndef _WIN32
// A link is described as itself, never followed, and removed as itself; nothing is written through one.
// (Windows' junctions and symbolic links take the same path through the reparse-point bit. Wine 8 can
// make neither, and shows a Unix symlink to Windows programs as the folder or file it leads to, without
// the bit, so this runs on POSIX only.)
TEST(FileSystem, QueryDescribesALinkItselfAndNothingIsWrittenThroughOne) {
    test::TempFolder temp;
    ASSERT_EQ(Folders().CreateFolder(temp / "target"), FsStatus::kOk);
    test::WriteFileBytes(temp / "target/kept.lua", "kept");
    stdfs::create_directory_symlink(test::FsPath(temp / "target"), test::FsPath(temp / "folder-link"));
    stdfs::create_symlink(test::FsPath(temp / "target/kept.lua"), test::FsPath(temp / "file-link"));
    stdfs::create_symlink(test::FsPath(temp / "target/none.lua"), test::FsPath(temp / "dangling"));
    struct Case {
        const char* name;
        bool link;
        bool folder;
    };
    for (const Case& c :
         {Case{"target", false, true}, Case{"target/kept.lua", false, false}, Case{"folder-link", true, true},
          Case{"file-link", true, false}, Case{"dangling", true, false}}) {
        PathInfo info;
        ASSERT_EQ(Folders().Query(temp / c.name, &info), FsStatus::kOk) << c.name;
        EXPECT_EQ(info.isLink, c.link) << c.name;
        EXPECT_EQ(info.isFolder, c.folder) << c.name;
    }
    NativeFile file = kNoFile;
    EXPECT_EQ(Files().CreateForWriting(temp / "file-link", &file), FsStatus::kFailed);
    EXPECT_EQ(Files().CreateForWriting(temp / "dangling", &file), FsStatus::kFailed);
    EXPECT_EQ(file, kNoFile);
    EXPECT_EQ(Folders().RemoveFolder(temp / "folder-link"), FsStatus::kOk);
    EXPECT_EQ(Folders().RemoveFile(temp / "file-link"), FsStatus::kOk);
    EXPECT_EQ(Folders().RemoveFile(temp / "dangling"), FsStatus::kOk);
    EXPECT_EQ(test::ListTree(temp.Path()), (std::vector<std::string>{"target/", "target/kept.lua"}));
    EXPECT_EQ(test::ReadFileBytes(temp / "target/kept.lua"), "kept");
}
#endif

// Folder operations over the real ones that refuse the first few moves and deletions with a chosen
// error, as a scanner's hold does, to see the platform's own patience decide and wait.
class Refusing final : public ForwardingFolders {
  public:
    Refusing(int refusals, std::uint32_t error) noexcept
        : ForwardingFolders(Folders()), refusals_(refusals), error_(error) {}
    FsStatus RemoveFile(std::string_view path) noexcept override {
        return Refuse() ? FsStatus::kFailed : real_.RemoveFile(path);
    }
    FsStatus RemoveFolder(std::string_view path) noexcept override {
        return Refuse() ? FsStatus::kFailed : real_.RemoveFolder(path);
    }
    FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept override {
        return Refuse() ? FsStatus::kFailed : real_.Move(from, to, durable);
    }
    std::uint32_t LastError() const noexcept override { return refused_ ? error_ : real_.LastError(); }

  private:
    bool Refuse() noexcept {
        refused_ = refusals_-- > 0;
        return refused_;
    }
    int refusals_;
    std::uint32_t error_;
    bool refused_ = false;
};

std::vector<std::chrono::milliseconds> waits;
void RecordWait(std::chrono::milliseconds pause) noexcept {
    waits.push_back(pause);
}

TEST(FileSystem, TransientRefusalsAreWaitedOutForAboutTwoSeconds) {
#ifdef _WIN32
    constexpr std::uint32_t kBusy = 32;         // ERROR_SHARING_VIOLATION
    constexpr std::uint32_t kAlsoBusy = 33;     // ERROR_LOCK_VIOLATION
    constexpr std::uint32_t kNotTransient = 2;  // ERROR_FILE_NOT_FOUND
    constexpr std::uint32_t kDenied = 5;        // ERROR_ACCESS_DENIED: a scanner's handle, or read-only
    constexpr std::uint32_t kNotEmpty = 145;    // ERROR_DIR_NOT_EMPTY: a deleted file still open inside
#else
    constexpr std::uint32_t kBusy = EBUSY;
    constexpr std::uint32_t kAlsoBusy = ETXTBSY;
    constexpr std::uint32_t kNotTransient = ENOENT;
    constexpr std::uint32_t kDenied = EACCES;  // for good on POSIX
    constexpr std::uint32_t kNotEmpty = ENOTEMPTY;
#endif
    constexpr bool kWindows = kPathSeparator == '\\';
    using Ms = std::chrono::milliseconds;
    const std::vector<Ms> allWaits = {Ms(10),  Ms(20),  Ms(40),  Ms(80),  Ms(160), Ms(250),
                                      Ms(250), Ms(250), Ms(250), Ms(250), Ms(250), Ms(250)};
    struct Case {
        const char* what;
        PatientFolders::Call call;
        const char* path;  // in the test's folder; "file", "read-only", "folder" exist there
        std::uint32_t error;
        int refusals;
        bool done;
        std::size_t waited;  // how many of allWaits
    };
    const Case cases[] = {
        {"a move held three times", PatientFolders::Call::kMove, "file", kBusy, 3, true, 3},
        {"a deletion held three times", PatientFolders::Call::kRemoveFile, "file", kAlsoBusy, 3, true, 3},
        {"a move held for good", PatientFolders::Call::kMove, "file", kBusy, 1000, false, 12},
        {"a refusal that no wait mends", PatientFolders::Call::kRemoveFile, "file", kNotTransient, 1, false, 0},
        {"access denied for a move", PatientFolders::Call::kMove, "file", kDenied, 2, kWindows, kWindows ? 2 : 0},
        {"access denied for deleting a writable file", PatientFolders::Call::kRemoveFile, "file", kDenied, 2, kWindows,
         kWindows ? 2 : 0},
        {"access denied for deleting a read-only file", PatientFolders::Call::kRemoveFile, "read-only", kDenied, 2,
         false, 0},
        {"a folder not yet empty", PatientFolders::Call::kRemoveFolder, "folder", kNotEmpty, 1, kWindows,
         kWindows ? 1 : 0},
    };
    for (const Case& c : cases) {
        test::TempFolder temp;
        test::WriteFileBytes(temp / "file", "f");
        test::WriteFileBytes(temp / "read-only", "r");
        MakeReadOnly(temp / "read-only", true);
        ASSERT_EQ(Folders().CreateFolder(temp / "folder"), FsStatus::kOk);
        Refusing refusing(c.refusals, c.error);
        PatientFolders patient(refusing, IsTransientRefusal, RecordWait);
        waits.clear();
        const std::string path = temp / c.path;
        FsStatus status = FsStatus::kFailed;
        switch (c.call) {
            case PatientFolders::Call::kMove:
                status = patient.Move(path, temp / "moved", false);
                break;
            case PatientFolders::Call::kRemoveFile:
                status = patient.RemoveFile(path);
                break;
            case PatientFolders::Call::kRemoveFolder:
                status = patient.RemoveFolder(path);
                break;
        }
        EXPECT_EQ(status == FsStatus::kOk, c.done) << c.what;
        if (!c.done) {
            EXPECT_EQ(patient.LastError(), c.error) << c.what << ": the last refusal is the one reported";
        }
        EXPECT_EQ(waits, std::vector<Ms>(allWaits.begin(), allWaits.begin() + static_cast<std::ptrdiff_t>(c.waited)))
            << c.what;
        MakeReadOnly(temp / "read-only", false);
    }
}

#ifdef _WIN32
// The real thing: a file another handle has open without delete sharing cannot be deleted; the
// platform waits until it is let go, and gives up after about two seconds with the system's error.
TEST(FileSystem, ADeletionWaitsForAFileToBeLetGo) {
    test::TempFolder temp;
    for (const bool letGo : {true, false}) {
        test::WriteFileBytes(temp / "held", "h");
        ScopedFile held(Files(), Files().OpenForReading(temp / "held"));
        ASSERT_TRUE(held);
        ASSERT_EQ(Folders().RemoveFile(temp / "held"), FsStatus::kFailed) << "Wine shares no more than asked";
        std::thread releaser;
        if (letGo) {
            releaser = std::thread([&held] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                held.Close();
            });
        }
        const auto start = std::chrono::steady_clock::now();
        const FsStatus status = System().folders.RemoveFile(temp / "held");
        const std::uint32_t error = System().folders.LastError();
        const auto waited = std::chrono::steady_clock::now() - start;
        if (releaser.joinable()) {
            releaser.join();
        }
        if (letGo) {
            EXPECT_EQ(status, FsStatus::kOk);
        } else {
            EXPECT_EQ(status, FsStatus::kFailed);
            EXPECT_EQ(error, 32u);  // ERROR_SHARING_VIOLATION
            EXPECT_GE(waited, PatientFolders::kPatience);
            held.Close();
            ASSERT_EQ(Folders().RemoveFile(temp / "held"), FsStatus::kOk);
        }
    }
}

// Every path reaches the system in the long form, made full first by the system's own reading, so that
// the prefix changes nothing but the limit.
TEST(FileSystem, PathsGoToTheSystemInTheLongForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Users\\a\\Lua Scripts\\x.lua", "\\\\?\\C:\\Users\\a\\Lua Scripts\\x.lua"},
        {"C:/Users/a/./b/../x.lua", "\\\\?\\C:\\Users\\a\\x.lua"},
        {"C:\\Users\\\\a\\x.lua", "\\\\?\\C:\\Users\\a\\x.lua"},
        {"C:\\Users\\a\\x. .", "\\\\?\\C:\\Users\\a\\x"},  // what the name meant without the prefix
        {"\\\\server\\share\\Lua Scripts\\x.lua", "\\\\?\\UNC\\server\\share\\Lua Scripts\\x.lua"},
        {"\\\\?\\C:\\already\\long", "\\\\?\\C:\\already\\long"},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(LongPathForm(path), expected) << path;
    }
    const std::string relative = LongPathForm("x.lua");
    EXPECT_TRUE(relative.starts_with("\\\\?\\") && relative.ends_with("\\x.lua")) << relative;

    // A tree deeper than 260 characters, made, looked at, listed, moved and removed through the layer.
    // (Wine does not enforce the limit, so passing here shows the long form is taken, not that it is
    // needed; the Windows rules of the test double stand for that.)
    test::TempFolder temp;
    std::string deep = temp.Path();
    std::vector<std::string> made;
    while (deep.size() < 300) {
        deep += "\\" + std::string(40, 'd');
        ASSERT_EQ(Folders().CreateFolder(deep), FsStatus::kOk) << deep.size();
        made.push_back(deep);
    }
    NativeFile file = kNoFile;
    ASSERT_EQ(Files().CreateForWriting(deep + "\\x.lua", &file), FsStatus::kOk);
    ASSERT_TRUE(Files().Write(file, "x", 1));
    Files().Close(file);
    PathInfo info;
    ASSERT_EQ(Folders().Query(deep, &info), FsStatus::kOk);
    EXPECT_TRUE(info.isFolder);
    EXPECT_FALSE(info.isLink);
    std::vector<FolderItem> items;
    ASSERT_EQ(Folders().List(deep, &items), FsStatus::kOk);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "x.lua");
    EXPECT_FALSE(items[0].isLink);
    ASSERT_EQ(Folders().Move(deep + "\\x.lua", deep + "\\y.lua", true), FsStatus::kOk);
    ASSERT_TRUE(Folders().SetAttributes(deep + "\\y.lua", kAttrReadOnly));
    ASSERT_TRUE(Folders().SetAttributes(deep + "\\y.lua", kAttrNormal));
    ASSERT_EQ(Folders().RemoveFile(deep + "\\y.lua"), FsStatus::kOk);
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        ASSERT_EQ(Folders().RemoveFolder(*it), FsStatus::kOk);
    }
}
#endif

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

}  // namespace
}  // namespace lumo
