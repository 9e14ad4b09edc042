// What the box says for each reason an install ends: the first line the user has always seen, the advice
// that fits the reason, a file named only where that file is the cause, and one "请" per sentence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "ZipBuilder.h"
#include "install/InstallAction.h"
#include "testing/MemoryFileSystem.h"

namespace lumo {
namespace {

using test::Native;

// The system's codes as the real platform gives them.
#ifdef _WIN32
constexpr std::uint32_t kDiskFull = 112;
constexpr std::uint32_t kSharing = 32;
constexpr std::uint32_t kDenied = 5;
constexpr std::uint32_t kStrange = 1117;  // ERROR_IO_DEVICE
#else
constexpr std::uint32_t kDiskFull = 28;
constexpr std::uint32_t kSharing = 16;
constexpr std::uint32_t kDenied = 13;
constexpr std::uint32_t kStrange = 5;  // EIO
#endif

constexpr char kNoSpaceAdvice[] = "腾出空间";
constexpr char kInUseAdvice[] = "请关闭正在使用这些脚本的程序（例如游戏和 Stand）";
constexpr char kDeniedAdvice[] = "“属性 → 安全”";
constexpr char kPackAdvice[] = "请重新下载安装程序";
constexpr char kGenericAdvice[] = "请确认脚本文件夹可以访问";

// Sentences end at "。", "！", "？" or a line end.
std::vector<std::string> Sentences(const std::string& text) {
    std::vector<std::string> sentences(1);
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest(text.data() + i, text.size() - i);
        std::size_t stop = 0;
        for (const std::string_view end : {"。", "！", "？", "\r\n"}) {
            if (rest.starts_with(end)) {
                stop = end.size();
            }
        }
        if (stop > 0) {
            sentences.emplace_back();
            i += stop;
        } else {
            sentences.back() += text[i++];
        }
    }
    return sentences;
}

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

TEST(InstallMessage, EachReasonGetsItsOwnAdvice) {
    MemoryFileSystem fs;
    const std::string pack = test::BuildZip({test::File("LUMOVIP.lua", "print('lumo')\n")});
    const InstallAction action(
        fs, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()));
    const InstallPaths paths = MakeInstallPaths(Native("C:\\Users\\player\\AppData\\Roaming\\"));
    const std::string file = paths.scriptsDir + Native("\\lib\\A.lua");

    struct Case {
        const char* what;
        InstallOutcome outcome;
        const char* firstLine;
        const char* advice;
        const char* notSaid;  // advice that does not belong here
        bool namesFile;       // the file or folder concerned (problemPath) is in the text
    };
    const auto outcome = [&](InstallProblem problem, std::uint32_t error) {
        InstallOutcome o;
        o.paths = paths;
        o.problem = problem;
        o.systemError = error;
        o.problemPath = file;
        o.transactionFailure = {TransactionStep::kMoveAsideFailed, file, error};
        o.extractFailure.step = ExtractStep::kWriteFailed;
        o.extractFailure.entryIndex = 3;
        o.extractFailure.entryName = "lib/A.lua";
        o.extractFailure.outputPath = file;
        o.extractFailure.systemError = error;
        return o;
    };
    const auto extraction = [&](ExtractStep step, std::uint32_t error) {
        InstallOutcome o = outcome(InstallProblem::kExtractionFailed, error);
        o.extractFailure.step = step;
        return o;
    };
    const auto unusable = [&](std::uint32_t error) {
        InstallOutcome o = outcome(InstallProblem::kScriptsDirUnusable, error);
        o.problemPath = paths.scriptsDir;
        return o;
    };
    const auto archive = [&](std::uint32_t error) {
        InstallOutcome o = outcome(InstallProblem::kArchiveNotWritten, error);
        o.problemPath = paths.archivePath;
        return o;
    };
    InstallOutcome shortOfSpace = outcome(InstallProblem::kNotEnoughSpace, 0);
    shortOfSpace.problemPath = paths.scriptsDir;
    shortOfSpace.bytesNeeded = 204 * 1024 * 1024 + 1;
    shortOfSpace.bytesFree = 12 * 1024 * 1024 + 5;
    InstallOutcome folderInTheWay = outcome(InstallProblem::kCommitFailed, 0);
    folderInTheWay.transactionFailure.step = TransactionStep::kFolderInTheWay;

    const char* unchanged = "安装没有完成，脚本文件夹没有任何改动。";
    const Case cases[] = {
        {"archive, disk full", archive(kDiskFull), "安装失败：无法写入安装文件：", kNoSpaceAdvice, kInUseAdvice, false},
        {"archive, held", archive(kSharing), "安装失败：无法写入安装文件：", kInUseAdvice, kNoSpaceAdvice, true},
        {"archive, denied", archive(kDenied), "安装失败：无法写入安装文件：", kDeniedAdvice, kInUseAdvice, true},
        {"extraction, disk full", extraction(ExtractStep::kWriteFailed, kDiskFull), unchanged, kNoSpaceAdvice,
         kInUseAdvice, false},
        {"extraction, denied", extraction(ExtractStep::kFileNotCreated, kDenied), unchanged, kDeniedAdvice,
         kNoSpaceAdvice, true},
        {"extraction, damaged entry", extraction(ExtractStep::kCrcMismatch, 0), unchanged, kPackAdvice, kNoSpaceAdvice,
         true},
        {"extraction, device error", extraction(ExtractStep::kWriteFailed, kStrange), unchanged, kGenericAdvice,
         kInUseAdvice, true},
        {"commit, held", outcome(InstallProblem::kCommitFailed, kSharing), unchanged, kInUseAdvice, kNoSpaceAdvice,
         true},
        {"commit, denied", outcome(InstallProblem::kCommitFailed, kDenied), unchanged, kDeniedAdvice, kInUseAdvice,
         true},
        {"commit, folder in the way", folderInTheWay, unchanged, "请把这个文件夹移走或改名", kInUseAdvice, true},
        {"recovery, held", outcome(InstallProblem::kRecoveryFailed, kSharing),
         "安装没有开始：上次的安装被中断了，本程序无法把它完成或撤销：", kInUseAdvice, kNoSpaceAdvice, true},
        {"scripts folder denied", unusable(kDenied), "安装失败：无法使用 Stand 的脚本文件夹：", kDeniedAdvice,
         kInUseAdvice, true},
        {"scripts folder is a file", unusable(0), "安装失败：无法使用 Stand 的脚本文件夹：", "请把它移走或改名",
         kInUseAdvice, true},
        {"short of space before the start", shortOfSpace, "安装失败：磁盘空间不足。", "至少 193 MB", kInUseAdvice,
         true},  // the folder, whose disk is short
        {"an impossible value", outcome(static_cast<InstallProblem>(250), 0),
         "安装失败：出现了本程序无法说明的问题（代码 250）。", kPackAdvice, "安装完成", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InstallMessage message = action.Describe(c.outcome);
        const std::string& text = message.text;
        EXPECT_EQ(text.substr(0, text.find("\r\n")), c.firstLine) << text;
        EXPECT_NE(text.find(c.advice), std::string::npos) << text;
        EXPECT_EQ(text.find(c.notSaid), std::string::npos) << text;
        EXPECT_EQ(text.find(c.outcome.problemPath) != std::string::npos, c.namesFile) << text;
        EXPECT_EQ(message.icon, MessageIcon::kError);
        EXPECT_EQ(message.caption, "错误");
        for (const std::string& sentence : Sentences(text)) {
            EXPECT_LE(Count(sentence, "请"), 1u) << sentence;
        }
    }
    // Both figures, in MB: what is needed rounded up, what is free rounded down.
    const std::string space = action.Describe(shortOfSpace).text;
    EXPECT_NE(space.find("安装需要 205 MB"), std::string::npos) << space;
    EXPECT_NE(space.find("只有 12 MB 可用"), std::string::npos) << space;
    EXPECT_NE(space.find(paths.scriptsDir), std::string::npos) << space;
}

TEST(InstallMessage, TheSuccessBoxSaysWhereAndWhat) {
    MemoryFileSystem fs;
    const InstallAction action(fs, {});
    InstallOutcome outcome;
    outcome.paths = MakeInstallPaths(Native("C:\\Users\\player\\AppData\\Roaming\\"));
    outcome.filesInstalled = 4385;
    EXPECT_EQ(action.Describe(outcome).text,
              "安装完成\r\n\r\n脚本已安装到：\r\n" + outcome.paths.scriptsDir + "\r\n\r\n写入了 4385 个文件。");
    outcome.filesInstalled = 12;
    outcome.filesUpToDate = 4373;
    outcome.filesBackedUp = 2;
    outcome.backupDir = outcome.paths.standDir + Native("\\Lua Scripts 备份");
    const InstallMessage message = action.Describe(outcome);
    EXPECT_EQ(message.text, "安装完成\r\n\r\n脚本已安装到：\r\n" + outcome.paths.scriptsDir +
                                "\r\n\r\n写入了 12 个文件。\r\n4373 个文件与安装包中的相同，保持原样。\r\n"
                                "被替换的 2 个文件（其内容与新版本不同）已保存在：\r\n" +
                                outcome.backupDir);
    EXPECT_EQ(message.caption, "信息：");
    EXPECT_EQ(message.icon, MessageIcon::kNone);
}

}  // namespace
}  // namespace lumo
