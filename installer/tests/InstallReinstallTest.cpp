// A reinstall over the pack already in place: a file whose listing shows the pack's size and write time
// (and no read-only, hidden or system mark) is taken as right without being opened; only the others are
// read and compared; after a run cut short every file is read. The space asked for is the archive's and
// that of the files the listing shows missing or different.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultInjection.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "install/InstallAction.h"
#include "install/InstallNames.h"
#include "testing/MemoryFileSystem.h"
#include "zip/ZipEntry.h"
#include "zip/ZipIndex.h"

namespace lumo {
namespace {

using test::File;
using test::Folder;
using test::Native;

constexpr FileTimes kOld{130000000000000000ULL, 130000000000000001ULL, 130000000000000002ULL};
const std::uint64_t kPackTime = DosTimeToFileTime(test::kDefaultDosTime);
const FileTimes kPackTimes{kPackTime, kPackTime, kPackTime};

class InstallReinstall : public ::testing::Test {
  protected:
    void SetUp() override {
        fs.appDataFolder = Native("C:\\Users\\player\\AppData\\Roaming\\");
        for (const char* folder :
             {"C:", "C:\\Users", "C:\\Users\\player", "C:\\Users\\player\\AppData",
              "C:\\Users\\player\\AppData\\Roaming", "C:\\Users\\player\\AppData\\Roaming\\Stand"}) {
            fs.AddFolder(Native(folder));
        }
        fs.AddFolder(scripts);
        fs.AddFolder(In("\\lib"));
    }

    std::string In(const char* relative) const { return scripts + Native(relative); }

    InstallOutcome Install(test::FaultInjection* tracing = nullptr) {
        InstallAction action(tracing != nullptr ? Platform(*tracing, *tracing, fs) : Platform(fs),
                             {reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()});
        const InstallOutcome outcome = action.Run();
        message = action.Describe(outcome).text;
        return outcome;
    }

    // How many times the file was opened for reading.
    static std::size_t Opened(const test::FaultInjection& tracing, const std::string& path) {
        std::size_t n = 0;
        for (const std::string& line : tracing.Trace()) {
            // The comparison's opens: the backup's look at a replaced file, in the kept-aside folder, is its own.
            n += line.find(" OpenForReading ") != std::string::npos && line.ends_with(path) &&
                         line.find(kAsideFolderName) == std::string::npos
                     ? 1
                     : 0;
        }
        return n;
    }

    MemoryFileSystem fs;
    std::string message;
    const std::string scripts = Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts");
    const std::string pack = test::BuildZip({Folder("lib/"), File("lib/same.lua", "return 1\n"),
                                             File("lib/edited.lua", "return 2\n"), File("lib/old.lua", "return 3\n"),
                                             File("lib/marked.lua", "return 4\n"), File("new.lua", "return 5\n")});
};

TEST_F(InstallReinstall, OnlyFilesWhoseListingDiffersAreOpened) {
    struct Case {
        const char* what;
        bool cutShort;  // a run cut short left its staging folder
        std::size_t upToDate;
        const char* edited;  // what the edit that kept the write time ends as
    };
    const Case cases[] = {
        {"after an install that finished", false, 4, "return 9\n"},
        {"after a run cut short", true, 3, "return 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs.Reset();
        SetUp();
        fs.AddFile(In("\\lib\\same.lua"), "return 1\n", kAttrNormal, kPackTimes);
        fs.AddFile(In("\\lib\\edited.lua"), "return 9\n", kAttrNormal, kPackTimes);  // the write time kept
        fs.AddFile(In("\\lib\\old.lua"), "return 3\n", kAttrNormal, kOld);           // right, but other times
        fs.AddFile(In("\\lib\\marked.lua"), "return 4\n", kAttrReadOnly, kPackTimes);
        if (c.cutShort) {
            fs.AddFolder(In("\\.lumo-staging"));
            fs.AddFile(In("\\.lumo-staging\\new.lua"), "ret", kAttrNormal, {});
        }
        test::FaultInjection tracing(fs, fs);
        tracing.record = true;
        const InstallOutcome outcome = Install(&tracing);
        ASSERT_EQ(outcome.problem, InstallProblem::kNone) << message;
        EXPECT_EQ(outcome.recovered, c.cutShort);
        EXPECT_EQ(Opened(tracing, Native("\\lib\\same.lua")), c.cutShort ? 1u : 0u);
        EXPECT_EQ(Opened(tracing, Native("\\lib\\edited.lua")), c.cutShort ? 1u : 0u);
        EXPECT_EQ(Opened(tracing, Native("\\lib\\old.lua")), 1u);
        EXPECT_EQ(Opened(tracing, Native("\\lib\\marked.lua")), 1u);
        // The trade: an edit that kept the file's write time is not noticed, unless everything is read.
        EXPECT_EQ(fs.Find(In("\\lib\\edited.lua"))->data, c.edited);
        EXPECT_EQ(outcome.filesInstalled, c.cutShort ? 2u : 1u);
        EXPECT_EQ(outcome.filesUpToDate, c.upToDate);
        for (const char* name : {"\\lib\\same.lua", "\\lib\\old.lua", "\\lib\\marked.lua", "\\new.lua"}) {
            const MemoryFileSystem::Node* node = fs.Find(In(name));
            ASSERT_NE(node, nullptr) << name;
            EXPECT_EQ(node->times.write, kPackTime) << name;
            EXPECT_EQ(node->attributes, kAttrNormal) << name;
        }
    }
}

// Room for the archive and what changes is enough over a nearly full disk; one byte less is a shortage,
// told before anything is written, with both figures.
TEST_F(InstallReinstall, AReinstallNeedsRoomOnlyForWhatChanges) {
    fs.AddFile(In("\\lib\\same.lua"), "return 1\n", kAttrNormal, kPackTimes);
    fs.AddFile(In("\\lib\\edited.lua"), "return 2\n", kAttrNormal, kPackTimes);
    fs.AddFile(In("\\lib\\old.lua"), "return 3\n", kAttrNormal, kOld);            // a write time that differs: counted
    fs.AddFile(In("\\lib\\marked.lua"), "return 40\n", kAttrNormal, kPackTimes);  // a size that differs
    // new.lua is missing. Three files of one cluster each, and the archive.
    const std::uint64_t needed = pack.size() + 3 * kClusterSize;
    const InstallAction action(fs, {reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()});
    EXPECT_GT(action.SpaceNeeded(), needed) << "the whole pack asks for more";
    std::vector<std::string> changed;
    fs.onChange = [&changed](std::string_view path) { changed.emplace_back(path); };
    fs.freeSpace = needed - 1;
    InstallOutcome outcome = Install();
    EXPECT_EQ(outcome.problem, InstallProblem::kNotEnoughSpace);
    EXPECT_EQ(outcome.bytesNeeded, needed);
    EXPECT_EQ(outcome.bytesFree, needed - 1);
    EXPECT_EQ(changed, std::vector<std::string>{});
    EXPECT_TRUE(message.find(std::to_string((needed + (1u << 20) - 1) >> 20) + " MB") != std::string::npos) << message;
    fs.onChange = nullptr;
    fs.freeSpace = needed;
    fs.spaceLeft = needed;  // and the disk as full as it says
    outcome = Install();
    EXPECT_EQ(outcome.problem, InstallProblem::kNone) << message;
    EXPECT_EQ(outcome.filesInstalled, 2u) << "old.lua was counted, but its content is the pack's";
}

// Over a complete install nothing is written at all, not even the archive: the listing shows every file
// and folder as the pack has them.
TEST_F(InstallReinstall, OverACompleteInstallNothingIsWritten) {
    for (const auto& [name, data] :
         {std::pair{"\\lib\\same.lua", "return 1\n"}, std::pair{"\\lib\\edited.lua", "return 2\n"},
          std::pair{"\\lib\\old.lua", "return 3\n"}, std::pair{"\\lib\\marked.lua", "return 4\n"},
          std::pair{"\\new.lua", "return 5\n"}}) {
        fs.AddFile(In(name), data, kAttrNormal, kPackTimes);
    }
    std::vector<std::string> changed;
    fs.onChange = [&changed](std::string_view path) { changed.emplace_back(path); };
    test::FaultInjection tracing(fs, fs);
    tracing.record = true;
    const InstallOutcome outcome = Install(&tracing);
    ASSERT_EQ(outcome.problem, InstallProblem::kNone) << message;
    EXPECT_EQ(outcome.filesUpToDate, 5u);
    EXPECT_EQ(outcome.filesInstalled, 0u);
    EXPECT_EQ(changed, std::vector<std::string>{});
    for (const std::string& call : tracing.Trace()) {
        EXPECT_EQ(call.find("OpenForReading"), std::string::npos) << call;
    }
}

}  // namespace
}  // namespace lumo
