// What the box says for each reason an install ends: the first line the user has always seen, the advice
// that fits the reason, a file named only where that file is the cause, and one "请" per sentence.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ZipBuilder.h"
#include "install/InstallAction.h"
#include "testing/MemoryFileSystem.h"

namespace lumo {
namespace {

using test::Native;

// The double's codes, which its services class as the real platform's class theirs.
constexpr std::uint32_t kDiskFull = MemoryFileSystem::kNoSpace;
constexpr std::uint32_t kSharing = MemoryFileSystem::kInUse;
constexpr std::uint32_t kDenied = MemoryFileSystem::kAccessDenied;
// Neither full, held nor denied: the extraction case that carries this code expects the generic
// advice.
constexpr std::uint32_t kStrange = MemoryFileSystem::kIoError;

// The advice constants are fragments, searched for anywhere in the text, so the wording around
// them may change without breaking a case. The same fragments serve as the advice that must be
// absent from other cases.
constexpr char kNoSpaceAdvice[] = "腾出";
constexpr char kInUseAdvice[] = "请关闭正在使用这个文件的程序（例如游戏和 Stand）";
constexpr char kDeniedAdvice[] = "“属性 → 安全”";
constexpr char kPackAdvice[] = "请重新下载安装程序";
constexpr char kGenericAdvice[] = "请确认脚本文件夹可以访问";

// Sentences end at "。", "！", "？" or a line end.
std::vector<std::string> Sentences(const std::string& text) {
    // One empty sentence to begin with, so that back() is valid from the first byte on. A text
    // that finishes with a stop leaves an empty last sentence, which counts no "请" and does no
    // harm.
    std::vector<std::string> sentences(1);
    for (std::size_t i = 0; i < text.size();) {
        // The Chinese stops take several bytes in UTF-8, so each is compared as a whole prefix of
        // what remains. Moving on by one byte is still sound, because the middle of a UTF-8
        // character can't be taken for the start of another.
        const std::string_view rest(text.data() + i, text.size() - i);
        std::size_t stop = 0;
        // No ending is the start of another, so at most one matches at a position and the loop
        // needs no break.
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

// Counts matches that don't overlap. The string looked for must not be empty: the search would
// then find the same position again and never end.
std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// An outcome of `problem` with the system's `error` at `file`: in the transaction, and at entry 3 of
// the extraction.
InstallOutcome OutcomeAt(const InstallPaths& paths, const std::string& file, InstallProblem problem,
                         std::uint32_t error) {
    // Both failure records are filled whatever the problem is, so a case picks its problem and
    // then changes only the fields in which it differs.
    InstallOutcome o;
    o.paths = paths;
    o.problem = problem;
    o.systemError = error;
    o.problemPath = file;
    o.transactionFailure = {TransactionStep::kMoveAsideFailed, file, error};
    // Field by field: the failure has more fields after these.
    o.extractFailure.step = ExtractStep::kWriteFailed;
    o.extractFailure.entryIndex = 3;
    o.extractFailure.entryName = "lib/A.lua";
    o.extractFailure.outputPath = file;
    o.extractFailure.systemError = error;
    return o;
}

// A one-file pack, and the paths of a user "player".
class InstallMessageTest : public testing::Test {
  protected:
    MemoryFileSystem fs;
    const std::string pack = test::BuildZip({test::File("LUMOVIP.lua", "print('lumo')\n")});
    // Holds a reference-like view of the pack's bytes, not a copy made here, so the pack must be
    // declared above it: members are built in order of declaration and destroyed in reverse. The
    // tests call only Describe on it; no install is run.
    const InstallAction action{
        fs, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size())};
    const InstallPaths paths = MakeInstallPaths(Native("C:\\Users\\player\\AppData\\Roaming\\"));
    // Lies inside the scripts folder, so a text that names this file contains the folder's path as
    // well.
    const std::string file = paths.scriptsDir + Native("\\lib\\A.lua");
};

TEST_F(InstallMessageTest, EachReasonGetsItsOwnAdvice) {
    struct Case {
        const char* what;
        InstallOutcome outcome;
        // Compared with the whole first line, not searched for as the advice is.
        const char* firstLine;
        const char* advice;
        const char* notSaid;  // advice that does not belong here
        // Checked both ways: where this is false, the path must not appear at all.
        bool namesFile;       // the file or folder concerned (problemPath) is in the text
    };
    const auto outcome = [&](InstallProblem problem, std::uint32_t error) {
        return OutcomeAt(paths, file, problem, error);
    };
    // The error goes into the outcome and both failure records; only the extraction step is
    // replaced, because the step separates a damaged entry from a failed write.
    const auto extraction = [&](ExtractStep step, std::uint32_t error) {
        InstallOutcome o = outcome(InstallProblem::kExtractionFailed, error);
        o.extractFailure.step = step;
        return o;
    };
    // Here the folder itself is the trouble, so the path to be shown moves from the file to the
    // folder. The failure records still name the file.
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
    // One byte above 204 MB and five bytes above 12 MB, so that the direction of rounding shows:
    // needed becomes 205, free becomes 12. Exact multiples would pass with either rounding.
    shortOfSpace.bytesNeeded = 204 * 1024 * 1024 + 1;
    shortOfSpace.bytesFree = 12 * 1024 * 1024 + 5;
    // With a system error of 0 there is no code to go by, so the step alone must lead to the
    // advice to move or rename the folder.
    InstallOutcome folderInTheWay = outcome(InstallProblem::kCommitFailed, 0);
    folderInTheWay.transactionFailure.step = TransactionStep::kFolderInTheWay;
    // No error code: only the step tells that another program is at work in the folder.
    InstallOutcome changedMeanwhile = outcome(InstallProblem::kCommitFailed, 0);
    changedMeanwhile.transactionFailure.step = TransactionStep::kUnexpected;

    // Shared by the extraction and commit cases other than a full disk: the user learns first that
    // the scripts folder is unchanged.
    const char* unchanged = "安装没有完成，脚本文件夹没有任何改动。";
    // A disk short before the start and one that fills up on the way read alike.
    const char* kOutOfSpace = "安装失败：磁盘空间不足。";
    // The last case casts 250 to the enum to stand for a value Describe has no message for. It
    // must still give an error that shows the number, and must not contain the words of a
    // successful install.
    const Case cases[] = {
        {"archive, disk full", archive(kDiskFull), kOutOfSpace, kNoSpaceAdvice, kInUseAdvice, false},
        {"archive, held", archive(kSharing), "安装失败：无法写入安装文件。", kInUseAdvice, kNoSpaceAdvice, true},
        {"archive, denied", archive(kDenied), "安装失败：无法写入安装文件。", kDeniedAdvice, kInUseAdvice, true},
        {"extraction, disk full", extraction(ExtractStep::kWriteFailed, kDiskFull), kOutOfSpace, kNoSpaceAdvice,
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
        {"commit, changed meanwhile", changedMeanwhile, unchanged, kInUseAdvice, kGenericAdvice, true},
        {"recovery, held", outcome(InstallProblem::kRecoveryFailed, kSharing),
         "安装没有开始：上次中断的安装既无法完成，也无法撤销。", kInUseAdvice, kNoSpaceAdvice, true},
        {"scripts folder denied", unusable(kDenied), "安装失败：无法使用 Stand 的脚本文件夹。", kDeniedAdvice,
         kInUseAdvice, true},
        {"scripts folder is a file", unusable(0), "安装失败：无法使用 Stand 的脚本文件夹。", "请把它移走或改名",
         kInUseAdvice, true},
        {"short of space before the start", shortOfSpace, kOutOfSpace, "至少 193 MB", kInUseAdvice,
         true},  // the folder, whose disk is short
        {"an impossible value", outcome(static_cast<InstallProblem>(250), 0),
         "安装失败：出现了本程序无法说明的问题（代码 250）。", kPackAdvice, "安装完成", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InstallMessage message = action.Describe(c.outcome);
        const std::string& text = message.text;
        // In a text without a line end, find returns npos and substr yields the whole text, so a
        // box of one line is compared correctly too.
        EXPECT_EQ(text.substr(0, text.find("\r\n")), c.firstLine) << text;
        EXPECT_NE(text.find(c.advice), std::string::npos) << text;
        EXPECT_EQ(text.find(c.notSaid), std::string::npos) << text;
        // An equality of two truths, so both a missing path and an unwanted one fail. It needs a
        // problemPath that isn't empty, since an empty string is found in any text; OutcomeAt sets
        // one for each case.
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

TEST_F(InstallMessageTest, TheSuccessBoxSaysWhereAndWhat) {
    // The problem is left at its default, which has to describe a success.
    InstallOutcome outcome;
    outcome.paths = MakeInstallPaths(Native("C:\\Users\\player\\AppData\\Roaming\\"));
    outcome.filesInstalled = 4385;
    // The whole text is compared, so an extra sentence about current files or backups would fail
    // here, where both counts are untouched.
    EXPECT_EQ(action.Describe(outcome).text,
              "安装完成\r\n\r\n脚本已安装到：\r\n" + outcome.paths.scriptsDir + "\r\n\r\n共写入 4385 个文件。");
    // The same outcome goes on with the 4385 files split into 12 written and 4373 current, which
    // calls for the longer wording. The backup count and folder are set together because the
    // sentence shows both.
    outcome.filesInstalled = 12;
    outcome.filesUpToDate = 4373;
    outcome.filesBackedUp = 2;
    outcome.backupDir = outcome.paths.standDir + Native("\\Lua Scripts 备份");
    const InstallMessage message = action.Describe(outcome);
    EXPECT_EQ(message.text, "安装完成\r\n\r\n脚本已安装到：\r\n" + outcome.paths.scriptsDir +
                                "\r\n\r\n更新了 12 个文件，其余 4373 个文件已是最新，没有改动。\r\n"
                                "被替换的 2 个旧文件已备份到：\r\n" +
                                outcome.backupDir);
    EXPECT_EQ(message.caption, "信息：");
    EXPECT_EQ(message.icon, MessageIcon::kNone);
}

// One row of the table of every box: docs/BOXES.md, read as the reviewer wrote it.
struct BoxRow {
    // Caption and icon are kept as the table spells them; the icon is a word that is compared with
    // what IconName returns.
    std::string caption;
    std::string icon;
    // Line breaks are already "\r\n" here, but placeholders such as {file} are still unfilled:
    // their values belong to the case, not to the table.
    std::string text;
};

// The search resumes behind the inserted text, so a replacement that contains the searched string
// is not replaced again and the loop ends. The searched string must not be empty.
std::string Replaced(std::string text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

std::map<std::string, BoxRow> InstallRowsOfTheTable() {
    // Binary mode leaves line ends as they are in the file. A row must therefore end in its
    // closing bar: a carriage return behind it would be read as a sixth cell.
    std::ifstream file(LUMO_BOX_TABLE, std::ios::binary);
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value. Without
    // the table the map stays empty, and each case then reports its missing row.
    EXPECT_TRUE(file) << "no table at " << LUMO_BOX_TABLE;
    std::map<std::string, BoxRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        // Headings, separators and rows for other boxes are passed over.
        if (!line.starts_with("| `install.")) {
            continue;
        }
        std::vector<std::string> cells;
        // Dropping the leading "| " makes the id the first cell. The closing bar ends the fifth
        // cell, and getline finds nothing after it, so no empty sixth cell appears. A bar inside a
        // text would split that cell.
        std::istringstream cellsOf(line.substr(2));
        for (std::string cell; std::getline(cellsOf, cell, '|');) {
            // Trims spaces on both sides. A cell needs at least one other character, because
            // substr throws when the start is npos.
            cells.push_back(
                cell.substr(cell.find_first_not_of(' '), cell.find_last_not_of(' ') + 1 - cell.find_first_not_of(' ')));
        }
        EXPECT_EQ(cells.size(), 5u) << line;
        // The expectation above doesn't stop the function, so this guards the indexing below
        // against a row with too few cells.
        if (cells.size() == 5) {
            // The id loses its backticks: "`install.fresh`" becomes "install.fresh". The fourth
            // cell is not kept. If an id occurs twice, the later row replaces the earlier.
            rows[cells[0].substr(1, cells[0].size() - 2)] = {cells[1], cells[2], Replaced(cells[4], "<br>", "\r\n")};
        }
    }
    return rows;
}

// The words must match the table's spelling. A value outside the enumerators falls through the
// switch to "?".
const char* IconName(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::kNone:
            return "none";
        case MessageIcon::kError:
            return "error";
        case MessageIcon::kInformation:
            return "information";
    }
    return "?";
}

// Every install row of the table is what Describe shows for an outcome of that case, caption, icon and
// whole text, and every case here has its row.
TEST_F(InstallMessageTest, TheTableIsWhatTheProgramShows) {
    // Nothing creates these folders; the outcome carries their paths, and the box only has to show
    // them.
    const std::string backup = paths.standDir + Native("\\Lua Scripts 备份\\2027-01-04 13.58.06");
    const std::string keptInPlace = paths.scriptsDir + Native("\\被替换的文件 2027-01-04 13.58.06");
    const std::string setAside = paths.standDir + Native("\\Lua Scripts 未完成的安装");
    // Takes the wording from the same file system the action was given, so the expected text
    // follows the double's messages instead of repeating them.
    const auto reason = [this](std::uint32_t code) {
        return fs.ErrorText(code) + "（错误代码 " + std::to_string(code) + "）";
    };
    constexpr std::uint64_t kMb = 1024 * 1024;

    using Values = std::map<std::string, std::string>;
    struct Case {
        const char* id;
        InstallOutcome outcome;
        Values values;
    };
    const auto outcome = [&](InstallProblem problem, std::uint32_t error = 0) {
        return OutcomeAt(paths, file, problem, error);
    };
    // Built through OutcomeAt, so even a success carries a file path and failure records. The
    // comparison of whole texts shows that none of them reaches the box.
    const auto installed = [&](std::size_t written, std::size_t current) {
        InstallOutcome o = outcome(InstallProblem::kNone);
        o.filesInstalled = written;
        o.filesUpToDate = current;
        return o;
    };
    // Works on a copy and returns it, so a changed outcome can be written as one expression in the
    // table below. The change runs before the call returns, which keeps captures by reference
    // valid.
    const auto with = [](InstallOutcome o, const std::function<void(InstallOutcome&)>& change) {
        change(o);
        return o;
    };
    const auto extraction = [&](ExtractStep step, std::uint32_t error) {
        return with(outcome(InstallProblem::kExtractionFailed, error),
                    [step](InstallOutcome& o) { o.extractFailure.step = step; });
    };
    // Moves the path in the outcome and in the transaction record together, so both name the
    // folder; the extraction record still names the file.
    const auto atFolder = [&](InstallOutcome o) {
        o.problemPath = paths.scriptsDir;
        o.transactionFailure.path = paths.scriptsDir;
        return o;
    };
    // Used by several cases. A name whose placeholder a row doesn't contain replaces nothing, so
    // sharing a set with more values than needed is harmless.
    const Values fresh{{"scripts", paths.scriptsDir}, {"written", "4171"}};
    const Values onFile{{"file", file}};

    const Case cases[] = {
        {"install.fresh", installed(4171, 0), fresh},
        {"install.up-to-date", installed(0, 4171), fresh},
        {"install.updated",
         with(installed(12, 4159),
              [&](InstallOutcome& o) {
                  o.filesBackedUp = 2;
                  o.backupDir = backup;
              }),
         {{"scripts", paths.scriptsDir},
          {"written", "12"},
          {"current", "4159"},
          {"backedUp", "2"},
          {"backup", backup}}},
        {"install.kept-in-place",
         with(installed(12, 4159), [&](InstallOutcome& o) { o.keptInPlaceDir = keptInPlace; }),
         {{"scripts", paths.scriptsDir}, {"written", "12"}, {"current", "4159"}, {"keptInPlace", keptInPlace}}},
        {"install.archive-left",
         with(installed(4171, 0), [](InstallOutcome& o) { o.archiveLeftBehind = true; }),
         {{"scripts", paths.scriptsDir}, {"written", "4171"}, {"archive", paths.archivePath}}},
        {"install.leftovers", with(installed(4171, 0), [](InstallOutcome& o) { o.leftovers = true; }), fresh},
        {"install.set-aside",
         with(installed(4171, 0), [&](InstallOutcome& o) { o.setAsideDir = setAside; }),
         {{"scripts", paths.scriptsDir}, {"written", "4171"}, {"setAside", setAside}}},
        {"install.cancelled", outcome(InstallProblem::kCancelled), {}},
        {"install.no-appdata", outcome(InstallProblem::kAppDataUnknown), {}},
        {"install.no-stand", outcome(InstallProblem::kScriptsDirMissing), fresh},
        {"install.short-of-space",
         with(atFolder(outcome(InstallProblem::kNotEnoughSpace)),
              [&](InstallOutcome& o) {
                  // The shortage expected is 193, the difference of the two figures shown, 205 and
                  // 12. The exact shortage is four bytes under 192 MB and would round up to 192,
                  // which wouldn't add up for the reader.
                  o.bytesNeeded = 204 * kMb + 1;
                  o.bytesFree = 12 * kMb + 5;
              }),
         {{"needed", "205"}, {"free", "12"}, {"short", "193"}, {"folder", paths.scriptsDir}}},
        {"install.disk-filled",
         with(extraction(ExtractStep::kWriteFailed, kDiskFull),
              [&](InstallOutcome& o) {
                  // More is free than needed, 300 against 205, yet the write met a full disk. The
                  // message must follow the error code and not a comparison of the two sizes.
                  o.bytesNeeded = 204 * kMb + 1;
                  o.bytesFree = 300 * kMb + 5;
              }),
         {{"needed", "205"}, {"free", "300"}, {"reason", reason(kDiskFull)}}},
        {"install.archive-denied",
         outcome(InstallProblem::kArchiveNotWritten, kDenied),
         {{"archive", paths.archivePath}, {"reason", reason(kDenied)}}},
        {"install.archive-held",
         outcome(InstallProblem::kArchiveNotWritten, kSharing),
         {{"archive", paths.archivePath}, {"reason", reason(kSharing)}}},
        {"install.folder-denied",
         atFolder(outcome(InstallProblem::kScriptsDirUnusable, kDenied)),
         {{"folder", paths.scriptsDir}, {"reason", reason(kDenied)}}},
        {"install.folder-is-a-file",
         atFolder(outcome(InstallProblem::kScriptsDirUnusable)),
         {{"folder", paths.scriptsDir}}},
        {"install.repair-failed",
         outcome(InstallProblem::kRecoveryFailed, kSharing),
         {{"file", file}, {"reason", reason(kSharing)}}},
        {"install.folder-unreadable",
         with(atFolder(outcome(InstallProblem::kRecoveryFailed, kDenied)),
              [](InstallOutcome& o) { o.transactionFailure.step = TransactionStep::kNotExamined; }),
         {{"folder", paths.scriptsDir}, {"reason", reason(kDenied)}}},
        {"install.damaged-pack", extraction(ExtractStep::kCrcMismatch, 0), onFile},
        {"install.file-denied",
         extraction(ExtractStep::kFileNotCreated, kDenied),
         {{"file", file}, {"reason", reason(kDenied)}}},
        {"install.file-in-use",
         outcome(InstallProblem::kCommitFailed, kSharing),
         {{"file", file}, {"reason", reason(kSharing)}}},
        {"install.folder-in-the-way",
         with(outcome(InstallProblem::kCommitFailed),
              [](InstallOutcome& o) { o.transactionFailure.step = TransactionStep::kFolderInTheWay; }),
         onFile},
        {"install.file-removed", outcome(InstallProblem::kStagedFileRemoved), onFile},
        {"install.undo-incomplete",
         outcome(InstallProblem::kUndoIncomplete, kSharing),
         {{"file", file}, {"reason", reason(kSharing)}}},
        {"install.unknown", outcome(static_cast<InstallProblem>(250)), {{"code", "250"}}},
    };

    // A copy to be used up: each case removes its row, and what remains at the end has no case.
    std::map<std::string, BoxRow> rows = InstallRowsOfTheTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto row = rows.find(c.id);
        // A missing row is reported without ending the test, so the remaining cases are still
        // compared.
        if (row == rows.end()) {
            ADD_FAILURE() << "the table has no row for this case";
            continue;
        }
        std::string expected = row->second.text;
        // Values go in one after another, so a value must not contain a placeholder of its own. A
        // placeholder that gets no value stays in the expected text and makes the comparison fail.
        for (const auto& [name, value] : c.values) {
            expected = Replaced(expected, "{" + name + "}", value);
        }
        const InstallMessage shown = action.Describe(c.outcome);
        EXPECT_EQ(shown.text, expected);
        EXPECT_EQ(shown.caption, row->second.caption);
        EXPECT_EQ(IconName(shown.icon), row->second.icon);
        // Comes last because erasing invalidates the iterator used above. A second case with the
        // same id would find no row and fail.
        rows.erase(row);
    }
    // The other direction: a row added to the table without a case here fails the test.
    for (const auto& [id, row] : rows) {
        ADD_FAILURE() << "no case here shows the table's row " << id;
    }
}

}  // namespace
}  // namespace lumo
