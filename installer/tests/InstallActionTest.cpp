// The install action against an in-memory file system: the steps, their order, what is left on disk and
// what the user is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InstallAction.h"
#include "MemoryFileSystem.h"
#include "TestSupport.h"
#include "ZipBuilder.h"

namespace lumo {
namespace {

using test::BuildZip;
using test::File;
using test::Folder;
using test::Native;

std::span<const std::uint8_t> Bytes(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

class InstallActionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs.appDataFolder = Native("C:\\Users\\player\\AppData\\Roaming\\");
        for (const char* folder : {"C:", "C:\\Users", "C:\\Users\\player", "C:\\Users\\player\\AppData",
                                   "C:\\Users\\player\\AppData\\Roaming"}) {
            fs.AddFolder(Native(folder));
        }
    }

    void AddScriptsDir() {
        fs.AddFolder(Native("C:\\Users\\player\\AppData\\Roaming\\Stand"));
        fs.AddFolder(scriptsDir);
    }

    InstallOutcome Install(const std::string& payload) {
        InstallAction action(fs, Bytes(payload));
        const InstallOutcome outcome = action.Run();
        message = action.Describe(outcome);
        return outcome;
    }

    MemoryFileSystem fs;
    InstallMessage message;
    const std::string scriptsDir = Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts");
    const std::string archivePath = Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts\\Lumo.zip");
    const std::string pack = BuildZip({Folder("lib/"), File("lib/A.lua", "return 1\n"), Folder("empty/"),
                                       File("LUMOVIP.lua", "print('lumo')\n")});
};

TEST_F(InstallActionTest, PathsAreBuiltUnderTheApplicationDataFolder) {
    for (const char* appData : {"C:\\Users\\player\\AppData\\Roaming\\", "C:\\Users\\player\\AppData\\Roaming"}) {
        const InstallPaths paths = MakeInstallPaths(Native(appData));
        EXPECT_EQ(paths.appDataDir, Native("C:\\Users\\player\\AppData\\Roaming\\"));
        EXPECT_EQ(paths.scriptsDir, scriptsDir);
        EXPECT_EQ(paths.archivePath, archivePath);
    }
}

TEST_F(InstallActionTest, InstallsTheTreeRemovesTheArchiveAndSaysSo) {
    AddScriptsDir();
    const InstallOutcome outcome = Install(pack);
    EXPECT_EQ(outcome.problem, InstallProblem::kNone);
    EXPECT_EQ(outcome.extractResult, kExtractDone);
    ASSERT_NE(fs.Find(scriptsDir + Native("\\lib\\A.lua")), nullptr);
    EXPECT_EQ(fs.Find(scriptsDir + Native("\\lib\\A.lua"))->data, "return 1\n");
    ASSERT_NE(fs.Find(scriptsDir + Native("\\empty")), nullptr);
    EXPECT_TRUE(fs.Find(scriptsDir + Native("\\empty"))->isFolder);
    EXPECT_EQ(fs.Find(archivePath), nullptr);
    EXPECT_EQ(message.text, "安装完成");
    EXPECT_EQ(message.caption, "信息：");
    EXPECT_EQ(message.icon, MessageIcon::kNone);
}

TEST_F(InstallActionTest, ASecondRunReplacesChangedFilesAndKeepsTheUsersOwn) {
    AddScriptsDir();
    ASSERT_EQ(Install(pack).problem, InstallProblem::kNone);
    fs.AddFile(scriptsDir + Native("\\lib\\A.lua"), "edited by the user");
    fs.AddFile(scriptsDir + Native("\\mine.lua"), "the user's own");
    ASSERT_EQ(Install(pack).problem, InstallProblem::kNone);
    EXPECT_EQ(fs.Find(scriptsDir + Native("\\lib\\A.lua"))->data, "return 1\n");
    ASSERT_NE(fs.Find(scriptsDir + Native("\\mine.lua")), nullptr);
    EXPECT_EQ(fs.Find(scriptsDir + Native("\\mine.lua"))->data, "the user's own");
}

TEST_F(InstallActionTest, AMissingScriptsFolderIsNeverCreatedAndIsNamed) {
    const auto before = fs.Nodes();
    std::vector<std::string> changed;
    fs.onChange = [&](std::string_view path) { changed.emplace_back(path); };
    const InstallOutcome outcome = Install(pack);
    EXPECT_EQ(outcome.problem, InstallProblem::kScriptsDirMissing);
    EXPECT_EQ(outcome.extractResult, kExtractBadArgs);
    EXPECT_EQ(fs.Nodes().size(), before.size());
    EXPECT_TRUE(changed.empty()) << changed.front();
    EXPECT_EQ(message.caption, "错误");
    EXPECT_EQ(message.icon, MessageIcon::kError);
    EXPECT_NE(message.text.find(scriptsDir), std::string::npos) << message.text;
    EXPECT_NE(message.text.find("Stand"), std::string::npos);
}

// The payload that cannot be written whole: never reported as installed, and no archive file is kept.
TEST_F(InstallActionTest, APayloadThatCannotBeWrittenIsReportedWithTheSystemsReason) {
    AddScriptsDir();
    fs.spaceLeft = pack.size() / 2;
    const InstallOutcome outcome = Install(pack);
    EXPECT_EQ(outcome.problem, InstallProblem::kArchiveNotWritten);
    EXPECT_EQ(outcome.writeError, MemoryFileSystem::kNoSpace);
    EXPECT_EQ(fs.Find(archivePath), nullptr);
    EXPECT_NE(message.text.find(archivePath), std::string::npos) << message.text;
    EXPECT_NE(message.text.find(fs.ErrorText(MemoryFileSystem::kNoSpace)), std::string::npos) << message.text;
    EXPECT_EQ(message.caption, "错误");
}

TEST_F(InstallActionTest, AReadOnlyFileInTheWayIsNamedAndTheArchiveStillGoes) {
    AddScriptsDir();
    fs.AddFolder(scriptsDir + Native("\\lib"));
    fs.AddFile(scriptsDir + Native("\\lib\\A.lua"), "old", kAttrReadOnly);
    const InstallOutcome outcome = Install(pack);
    EXPECT_EQ(outcome.problem, InstallProblem::kExtractionFailed);
    EXPECT_EQ(outcome.extractResult, kExtractFailed);
    EXPECT_EQ(fs.Find(archivePath), nullptr);
    EXPECT_EQ(fs.Find(scriptsDir + Native("\\lib\\A.lua"))->data, "old");
    EXPECT_NE(message.text.find(scriptsDir + Native("\\lib\\A.lua")), std::string::npos) << message.text;
    EXPECT_NE(message.text.find(fs.ErrorText(MemoryFileSystem::kAccessDenied)), std::string::npos) << message.text;
    EXPECT_NE(message.text.find("只读"), std::string::npos);
}

TEST_F(InstallActionTest, ACorruptPayloadIsNotCalledInstalled) {
    AddScriptsDir();
    std::string corrupt = pack;
    corrupt.resize(corrupt.size() - 10);  // the end of the central directory is gone
    const InstallOutcome outcome = Install(corrupt);
    EXPECT_EQ(outcome.problem, InstallProblem::kExtractionFailed);
    EXPECT_NE(message.text, "安装完成");
    EXPECT_NE(message.text.find("重新下载"), std::string::npos) << message.text;
    EXPECT_EQ(fs.Find(archivePath), nullptr);
}

TEST_F(InstallActionTest, AnUnknownApplicationDataFolderIsReported) {
    fs.appDataFolder.clear();
    const InstallOutcome outcome = Install(pack);
    EXPECT_EQ(outcome.problem, InstallProblem::kAppDataUnknown);
    EXPECT_EQ(outcome.paths.scriptsDir, Native("Stand\\Lua Scripts"));
    EXPECT_NE(message.text.find("%APPDATA%"), std::string::npos);
    EXPECT_EQ(message.caption, "错误");
}

TEST_F(InstallActionTest, ProgressSeesTheExtraction) {
    AddScriptsDir();
    std::vector<int> percents;
    InstallAction action(fs, Bytes(pack));
    const InstallOutcome outcome = action.Run([&](const ExtractProgressEvent& e) -> std::optional<bool> {
        percents.push_back(e.percent);
        return std::nullopt;
    });
    EXPECT_EQ(outcome.problem, InstallProblem::kNone);
    EXPECT_EQ(percents, (std::vector<int>{0, 25, 50, 75, 100}));
}

TEST_F(InstallActionTest, TheBoxIsShownThroughThePlatform) {
    AddScriptsDir();
    InstallAction action(fs, Bytes(pack));
    action.Report(action.Run());
    ASSERT_EQ(fs.messages.size(), 1u);
    EXPECT_NE(fs.messages[0].find("安装完成"), std::string::npos) << fs.messages[0];
}

}  // namespace
}  // namespace lumo
