// Every box of the install, in the user's words: what happened, which file, why, and what to do. The
// whole table, as the program shows it, is docs/BOXES.md; InstallMessageTest holds the two together.
#include "install/InstallReport.h"

#include <string>

#include "install/TransactionFailure.h"
#include "zip/EntryName.h"
#include "zip/ExtractResult.h"

namespace lumo {

namespace {

// Only the boxes for outcomes that left the folder as it was carry this sentence. The ones for a
// failed recovery and an incomplete undo leave it out, because files may have moved by then.
constexpr char kNothingChanged[] = "脚本文件夹没有任何改动。";
constexpr char kOutOfSpace[] = "安装失败：磁盘空间不足。";

// The system's words without the line ends and the full stop that would come before "（错误代码 N）".
std::string Trimmed(std::string text) {
    // Each pass removes one trailing character or returns, so the loop ends for every input, and
    // mixed endings come off in whatever order they stand: "拒绝访问。\r\n" loses "\n", then "\r", then
    // "。". Text made only of such characters comes back empty, which SystemReason allows for.
    for (;;) {
        if (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
            text.pop_back();
        } else if (text.ends_with("\xE3\x80\x82")) {  // "。"
            // The Chinese full stop takes three bytes in UTF-8 and has to go as a whole; removing
            // one byte would leave a broken character at the end of the message.
            text.resize(text.size() - 3);
        } else {
            return text;
        }
    }
}

// The system's own reason for an error code, then the code: "磁盘空间不足（错误代码 112）".
std::string SystemReason(std::uint32_t code, const SystemServices& services) {
    std::string text = Trimmed(services.ErrorText(code));
    // A code the system has no words for still gives a complete phrase, and the number added below
    // lets the user look it up or pass it on.
    if (text.empty()) {
        text = "未知错误";
    }
    return text + "（错误代码 " + std::to_string(code) + "）";
}

// Why an entry's name was refused.
std::string NameReason(NameProblem problem) {
    switch (problem) {
        case NameProblem::kNone:
        case NameProblem::kUndecodable:
        case NameProblem::kEmpty:
        case NameProblem::kNulCharacter:
        case NameProblem::kAbsolute:
        case NameProblem::kDriveQualified:
        case NameProblem::kParentSegment:
        case NameProblem::kDeviceName:
            return "这个文件的名称会指向脚本文件夹之外，已拒绝写入";
        case NameProblem::kBackslash:
            return "这个文件的名称含有反斜杠（\\），已拒绝写入";
        case NameProblem::kEmptySegment:
            return "这个文件的名称含有空的或只有“.”的部分，已拒绝写入";
        case NameProblem::kControlCharacter:
            return "这个文件的名称含有控制字符，已拒绝写入";
        case NameProblem::kStreamName:
            return "这个文件的名称含有冒号（:），在 Windows 上会写进另一个文件里，已拒绝写入";
        case NameProblem::kForbiddenCharacter:
            return "这个文件的名称含有 Windows 不允许的字符（< > \" | ? *），已拒绝写入";
        case NameProblem::kTrailingDotOrSpace:
            return "这个文件的名称以句点或空格结尾，Windows 会把它们去掉，已拒绝写入";
    }
    // Reached only by a value outside the enumerators above, since each of those returns within
    // the switch.
    return "这个文件的名称无效，已拒绝写入";
}

// The reason in the user's words: the system's own text where the system gave one.
std::string Reason(const ExtractFailure& failure, const SystemServices& services) {
    // A system code outranks the step. A failed write with code 112 therefore reads as the
    // system's own "disk full" text and not as "写入文件失败"; the sentences below serve only failures
    // that came without a code.
    if (failure.systemError != 0) {
        return SystemReason(failure.systemError, services);
    }
    switch (failure.step) {
        case ExtractStep::kCrcMismatch:
            return "数据校验失败（CRC-32 不符），安装包中的这个文件已损坏";
        case ExtractStep::kDataUnreadable:
            return "无法读取或解压这个文件的数据，安装包已损坏";
        case ExtractStep::kEntryHeaderBad:
            return "安装包中这个文件的记录已损坏";
        case ExtractStep::kEntryUnsupported:
            return "安装包中这个文件的压缩方式无法解压";
        case ExtractStep::kNameRefused:
            return NameReason(failure.nameProblem);
        case ExtractStep::kNameReserved:
            return "这个文件的名称是安装程序自己使用的，已拒绝写入";
        case ExtractStep::kNotZipFile:
        case ExtractStep::kArchiveUnreadable:
            return "安装文件不是完整的 ZIP 压缩包";
        case ExtractStep::kEmptyArchive:
            return "安装文件是一个空的压缩包，里面没有任何文件";
        case ExtractStep::kDataBeforeArchive:
            return "安装文件的压缩包前面还有别的数据，不是单纯的 ZIP 压缩包";
        case ExtractStep::kEntryEncrypted:
            return "安装包中这个文件已加密（有密码保护），无法解压";
        case ExtractStep::kLinkEntry:
            return "安装包中这个文件是一个符号链接，不是普通文件，已拒绝写入";
        case ExtractStep::kSpecialEntry:
            return "安装包中这个文件是设备或管道之类的特殊文件，不是普通文件，已拒绝写入";
        case ExtractStep::kDuplicateName:
            // Both sides of a collision are shown: the box names the refused entry itself, and
            // this sentence adds the entry it clashes with. The next two cases do the same.
            return "安装包中还有一个同名的文件（" + failure.otherName + "），已拒绝写入";
        case ExtractStep::kNameDiffersOnlyInCase:
            return "安装包中还有一个只是大小写不同的文件（" + failure.otherName +
                   "），Windows 会把两者当作同一个文件，已拒绝写入";
        case ExtractStep::kNameNeededAsFolder:
            return "安装包中还有一个同名的文件或文件夹（" + failure.otherName + "），两者不能同时存在，已拒绝写入";
        case ExtractStep::kArchiveMissing:
            return "安装文件写入后不见了（可能被杀毒软件删除）";
        case ExtractStep::kTargetNotCreated:
        case ExtractStep::kFolderNotCreated:
            return "无法创建文件夹";
        case ExtractStep::kFileNotCreated:
            return "无法创建文件";
        case ExtractStep::kWriteFailed:
            return "写入文件失败";
        case ExtractStep::kNone:
        case ExtractStep::kMissingArgument:
        case ExtractStep::kEmptyTarget:
            break;
    }
    return "未知错误";
}

std::string Reason(const TransactionFailure& failure, const SystemServices& services) {
    // Same precedence as for an extraction failure: the system's words first, the step's sentence
    // only when the code is 0.
    if (failure.systemError != 0) {
        return SystemReason(failure.systemError, services);
    }
    switch (failure.step) {
        case TransactionStep::kJournalUnreadable:
            return "安装记录文件已损坏";
        case TransactionStep::kUnexpected:
            return "这个文件在安装过程中被其他程序改动了";
        case TransactionStep::kFolderInTheWay:
            return "这里有一个同名的文件夹，安装程序不会用文件替换整个文件夹";
        // These come with the system's error code, and so with its words.
        case TransactionStep::kNone:
        // Without a code, these steps end in "未知错误" below. They are listed one by one instead of
        // under a default, so that a compiler can point out a newly added step that has no wording
        // yet.
        case TransactionStep::kStagingNotCreated:
        case TransactionStep::kNotExamined:
        case TransactionStep::kJournalNotWritten:
        case TransactionStep::kMoveAsideFailed:
        case TransactionStep::kMoveInFailed:
        case TransactionStep::kRestoreFailed:
        case TransactionStep::kCleanupFailed:
        case TransactionStep::kSetAsideFailed:
            break;
    }
    return "未知错误";
}

// What lies behind a failure, as far as the advice to the user goes.
enum class Cause { kOther, kNoSpace, kInUse, kDenied, kPack, kNotAFolder, kFolderInTheWay };

// The system's error codes by what the user can do about them, as the system classes its own codes.
Cause CauseOf(std::uint32_t code, const SystemServices& services) noexcept {
    switch (services.KindOf(code)) {
        case ErrorKind::kNoSpace:
            return Cause::kNoSpace;
        case ErrorKind::kInUse:
            return Cause::kInUse;
        case ErrorKind::kDenied:
            return Cause::kDenied;
        case ErrorKind::kOther:
            break;
    }
    return Cause::kOther;
}

// A failure by whose fault its step is (FaultOf, beside the step's enum), else by the system's code.
Cause CauseOf(const ExtractFailure& failure, const SystemServices& services) noexcept {
    // A step that is the pack's fault decides the cause whatever the system code says, unlike in
    // Reason, where the code comes first. A box can thus quote the system's text as the reason and
    // still advise downloading the installer again.
    switch (FaultOf(failure.step)) {
        case ExtractFault::kPack:
            return Cause::kPack;
        case ExtractFault::kSystem:
            break;
    }
    return CauseOf(failure.systemError, services);
}

Cause CauseOf(const TransactionFailure& failure, const SystemServices& services) noexcept {
    // Two faults are settled by the step alone, so they get fitting advice even when the failure
    // has no system code. Everything else is classed by its code.
    switch (FaultOf(failure.step)) {
        case TransactionFault::kFolderInTheWay:
            return Cause::kFolderInTheWay;
        case TransactionFault::kInUse:
            return Cause::kInUse;
        case TransactionFault::kSystem:
            break;
    }
    return CauseOf(failure.systemError, services);
}

constexpr std::uint64_t kMegabyte = 1024 * 1024;

// Sizes as Explorer shows them: "205 MB", needs rounded up and what is free rounded down, so that freeing
// the difference is always enough.
std::string MegabytesUp(std::uint64_t bytes) {
    // Adding one byte less than a megabyte before dividing rounds up: 1048576 bytes give 1 MB,
    // 1048577 give 2 MB, and 0 stays 0.
    return std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB";
}

std::string MegabytesDown(std::uint64_t bytes) {
    // Integer division drops the remainder, so a volume with less than a megabyte free is shown as
    // 0 MB.
    return std::to_string(bytes / kMegabyte) + " MB";
}

// One sentence or two, each with one "请" at most; `oneFile` when the box names the one file concerned.
std::string Advice(Cause cause, std::uint64_t needed, bool oneFile) {
    // `needed` matters only for a full disk and `oneFile` only for a file in use; the other causes
    // ignore both. kOther leaves the switch for the general advice at the end.
    switch (cause) {
        case Cause::kNoSpace:
            return "请在脚本文件夹所在的磁盘上腾出空间（安装需要 " + MegabytesUp(needed) + "），然后再试。";
        case Cause::kInUse:
            // The std::string is required here: without it, the line would try to add two
            // character pointers, which does not compile.
            return std::string("请关闭正在使用") + (oneFile ? "这个文件" : "这些脚本") +
                   "的程序（例如游戏和 Stand），然后再试。";
        case Cause::kDenied:
            return "本程序没有权限写入这里。请在这个文件夹的“属性 → 安全”中允许当前用户写入，"
                   "或者去掉文件的“只读”属性，然后再试。";
        case Cause::kPack:
            return "安装程序可能已损坏。请重新下载安装程序，然后再试。";
        case Cause::kNotAFolder:
            return "这里有一个同名的文件。请把它移走或改名，然后再试。";
        case Cause::kFolderInTheWay:
            return "请把这个文件夹移走或改名，然后再试。";
        case Cause::kOther:
            break;
    }
    return "请确认脚本文件夹可以访问，然后再试。";
}

// What to do before running the program again, when the undo could not finish.
std::string AdviceBeforeRepair(Cause cause) {
    // Each result ends in a comma, because the caller goes on with "然后再运行一次本程序". A new sentence
    // here has to be a clause that reads on in the same way. Causes without words of their own get
    // the advice to close the programs using the scripts.
    switch (cause) {
        case Cause::kNoSpace:
            return "请在这个磁盘上腾出一些空间，";
        case Cause::kDenied:
            return "请确认当前用户可以写入脚本文件夹，";
        case Cause::kInUse:
        case Cause::kPack:
        case Cause::kNotAFolder:
        case Cause::kFolderInTheWay:
        case Cause::kOther:
            break;
    }
    return "请关闭正在使用这些脚本的程序（例如游戏和 Stand），";
}

// "安装完成", then where and what: written, already current, or some of each.
InstallMessage Success(const InstallOutcome& outcome) {
    InstallMessage message{"安装完成", "信息：", MessageIcon::kNone};
    const std::string written = std::to_string(outcome.filesInstalled);
    const std::string current = std::to_string(outcome.filesUpToDate);
    // The two counts choose the wording. 0 written and 5 current says that all is up to date; 3
    // and 5 says 3 updated and the other 5 unchanged; 3 and 0 says 3 written in all; 0 and 0 names
    // only the folder.
    if (outcome.filesInstalled == 0 && outcome.filesUpToDate > 0) {
        message.text += "\r\n\r\n以下文件夹中的脚本已是最新版本，无需更新：\r\n" + outcome.paths.scriptsDir;
    } else {
        message.text += "\r\n\r\n脚本已安装到：\r\n" + outcome.paths.scriptsDir;
        if (outcome.filesUpToDate > 0) {
            message.text += "\r\n\r\n更新了 " + written + " 个文件，其余 " + current + " 个文件已是最新，没有改动。";
        } else if (outcome.filesInstalled > 0) {
            message.text += "\r\n\r\n共写入 " + written + " 个文件。";
        }
    }
    // From here on each paragraph depends on its own field alone, so several can follow one
    // another. None of them takes back the success: the pack is in place, and these only tell the
    // user where old files went or what stayed behind.
    if (outcome.filesBackedUp > 0) {
        message.text +=
            "\r\n被替换的 " + std::to_string(outcome.filesBackedUp) + " 个旧文件已备份到：\r\n" + outcome.backupDir;
    }
    if (!outcome.keptInPlaceDir.empty()) {
        message.text +=
            "\r\n被替换的文件无法移到备份文件夹，仍保存在脚本文件夹里的这个文件夹中：\r\n" + outcome.keptInPlaceDir;
    }
    if (outcome.archiveLeftBehind) {
        // The path comes from the outcome and not from the usual archive name, since the run may
        // have written the archive under its reserved name.
        message.text += "\r\n\r\n临时文件没能删除，可以手动删除：\r\n" + outcome.paths.archivePath;
    }
    if (outcome.leftovers) {
        message.text += "\r\n\r\n有几个隐藏的临时文件暂时无法删除，下次安装时会自动删除。";
    }
    return message;
}

}  // namespace

InstallMessage DescribeOutcome(const InstallOutcome& outcome, const SystemServices& services,
                               std::uint64_t spaceNeeded) {
    // The set-aside note can go with any result, success or failure, so it is added after the
    // finished box. The field is cleared in a copy before the call to itself, which makes the
    // inner call skip this block; without that the recursion would not end.
    if (!outcome.setAsideDir.empty()) {
        InstallOutcome rest = outcome;
        rest.setAsideDir.clear();
        InstallMessage message = DescribeOutcome(rest, services, spaceNeeded);
        message.text +=
            "\r\n\r\n上次中断的安装留下了一些本程序无法确认的文件。本程序没有删除它们，而是原样移到了下面这个文件夹，"
            "确认不需要后可以自己删除：\r\n" +
            outcome.setAsideDir;
        return message;
    }
    const InstallPaths& paths = outcome.paths;
    const auto error = [](std::string text) { return InstallMessage{std::move(text), "错误", MessageIcon::kError}; };
    // The figure measured for this run is preferred. 0 means the run recorded none, and the
    // caller's general figure stands in.
    const std::uint64_t needed = outcome.bytesNeeded != 0 ? outcome.bytesNeeded : spaceNeeded;
    // What fits the reason, and whether the file or folder in question is worth naming: not for a full
    // disk, where any file would have failed.
    const auto named = [](Cause cause, const std::string& path) {
        return cause == Cause::kNoSpace || path.empty() ? std::string() : path + "\r\n";
    };
    // Whether the advice speaks of "这个文件" or "这些脚本" follows from whether `named` would print the
    // path, so the advice does not point to a file the box leaves out.
    const auto advice = [&](Cause cause, const std::string& file) {
        return Advice(cause, needed, !named(cause, file).empty());
    };
    // A disk that filled up during the install reads as one too small before it: both figures, in MB.
    const auto outOfSpace = [&](const std::string& reason) {
        std::string text = std::string(kOutOfSpace) + "\r\n\r\n安装需要 " + MegabytesUp(needed);
        // A free space of 0 stands for unknown, so the sentence then leaves the figure out instead
        // of claiming that the disk had 0 MB.
        text += outcome.bytesFree != 0 ? "，开始安装时脚本文件夹所在的磁盘有 " + MegabytesDown(outcome.bytesFree) +
                                             " 可用，但在安装过程中被占满了。"
                                       : "，但脚本文件夹所在的磁盘在安装过程中被占满了。";
        return error(text + "\r\n\r\n原因：" + reason + "\r\n\r\n" + kNothingChanged +
                     "请在这个磁盘上腾出更多空间，然后再试。");
    };
    switch (outcome.problem) {
        case InstallProblem::kNone:
            return Success(outcome);
        case InstallProblem::kCancelled:
            // Stopping was the user's own choice, so this box has the information caption and icon
            // and does not go through `error`.
            return {std::string("安装已取消，") + kNothingChanged, "信息：", MessageIcon::kInformation};
        case InstallProblem::kAppDataUnknown:
            return error(
                "安装失败：无法取得当前用户的应用程序数据文件夹（%APPDATA%），因此找不到 Stand 的脚本文件夹。"
                "\r\n\r\n请用平常使用的 Windows 账户登录后再运行本程序。");
        case InstallProblem::kScriptsDirMissing:
            return error("安装失败：找不到 Stand 的 Lua 脚本文件夹。\r\n" + paths.scriptsDir +
                         "\r\n\r\n请先安装 Stand 并运行一次，然后再安装脚本。");
        case InstallProblem::kNotEnoughSpace: {
            // In the box's own whole figures, so that the three add up.
            const std::uint64_t neededMb = (outcome.bytesNeeded + kMegabyte - 1) / kMegabyte;
            // With 205.2 MB needed and 100.9 MB free the box shows 206 and 100 and asks for 106.
            // Rounding the exact difference of 104.3 would give 105, which does not match the two
            // figures shown. The comparison further down keeps the unsigned subtraction from
            // wrapping to a huge number.
            const std::uint64_t freeMb = outcome.bytesFree / kMegabyte;
            return error(std::string(kOutOfSpace) + "\r\n\r\n安装需要 " + MegabytesUp(outcome.bytesNeeded) +
                         "，脚本文件夹所在的磁盘只有 " + MegabytesDown(outcome.bytesFree) + " 可用。\r\n" +
                         outcome.problemPath + "\r\n\r\n" + kNothingChanged + "请在这个磁盘上腾出至少 " +
                         std::to_string(neededMb > freeMb ? neededMb - freeMb : 0) + " MB 的空间，然后再试。");
        }
        case InstallProblem::kScriptsDirUnusable: {
            // No system code here means that the path exists but is not a folder. Reason and
            // advice both depend on that same test and have to change together.
            const Cause cause = outcome.systemError != 0 ? CauseOf(outcome.systemError, services) : Cause::kNotAFolder;
            return error("安装失败：无法使用 Stand 的脚本文件夹。\r\n" + outcome.problemPath + "\r\n\r\n原因：" +
                         (outcome.systemError != 0 ? SystemReason(outcome.systemError, services)
                                                   : std::string("这不是一个文件夹")) +
                         "\r\n\r\n" + kNothingChanged + advice(cause, std::string()));
        }
        case InstallProblem::kRecoveryFailed: {
            // Failing to look at the folder is not the same as failing to repair it, so a failed
            // examination gets its own opening and does not blame an earlier interrupted install.
            const bool examining = outcome.transactionFailure.step == TransactionStep::kNotExamined;
            const Cause cause = CauseOf(outcome.transactionFailure, services);
            std::string text = examining ? "安装没有开始：检查脚本文件夹时出错。\r\n"
                                         : "安装没有开始：上次中断的安装既无法完成，也无法撤销。\r\n";
            text += named(cause, outcome.problemPath) + "\r\n原因：" + Reason(outcome.transactionFailure, services) +
                    "\r\n\r\n" + advice(cause, outcome.problemPath);
            return error(text);
        }
        case InstallProblem::kArchiveNotWritten: {
            const Cause cause = CauseOf(outcome.systemError, services);
            // A full disk leaves here for the shared box, which gives the space figures.
            // Extraction and commit failures make the same turn before they build their own text.
            if (cause == Cause::kNoSpace) {
                return outOfSpace(SystemReason(outcome.systemError, services));
            }
            return error("安装失败：无法写入安装文件。\r\n" + named(cause, paths.archivePath) + "\r\n原因：" +
                         SystemReason(outcome.systemError, services) + "\r\n\r\n" + kNothingChanged +
                         advice(cause, paths.archivePath));
        }
        case InstallProblem::kExtractionFailed: {
            const ExtractFailure& failure = outcome.extractFailure;
            const Cause cause = CauseOf(failure, services);
            if (cause == Cause::kNoSpace) {
                return outOfSpace(Reason(failure, services));
            }
            const bool atEntry = failure.entryIndex >= 0;
            // The most useful path available is chosen: for a failure at an entry, where its file
            // would go, or its name in the pack if it never got a path; otherwise the output path,
            // or finally the archive. All four are strings inside the outcome, so the reference
            // stays valid without a copy.
            const std::string& file = atEntry && !failure.outputPath.empty() ? failure.outputPath
                                      : atEntry                              ? failure.entryName
                                      : !failure.outputPath.empty()          ? failure.outputPath
                                                                             : paths.archivePath;
            return error(std::string("安装没有完成，") + kNothingChanged + "\r\n\r\n" +
                         (atEntry ? "处理下面这个文件时出错：\r\n" : "无法解压安装文件：\r\n") + file +
                         "\r\n\r\n原因：" + Reason(failure, services) + "\r\n\r\n" + advice(cause, file));
        }
        case InstallProblem::kCommitFailed: {
            const TransactionStep step = outcome.transactionFailure.step;
            const Cause cause = CauseOf(outcome.transactionFailure, services);
            if (cause == Cause::kNoSpace) {
                return outOfSpace(Reason(outcome.transactionFailure, services));
            }
            const bool folder = cause == Cause::kFolderInTheWay;
            std::string text = std::string("安装没有完成，") + kNothingChanged + "\r\n\r\n";
            // The step picks this line, and the cause picks the advice below. A file in use can
            // stop either move, so neither can be worked out from the other.
            text += step == TransactionStep::kMoveAsideFailed ? "无法替换下面这个文件：\r\n"
                    : step == TransactionStep::kMoveInFailed  ? "无法放入下面这个文件：\r\n"
                                                              : "处理下面这个文件时出错：\r\n";
            text += named(cause, outcome.problemPath);
            text += "\r\n原因：" + Reason(outcome.transactionFailure, services) + "\r\n\r\n" +
                    advice(cause, folder ? std::string() : outcome.problemPath);
            return error(text);
        }
        case InstallProblem::kStagedFileRemoved:
            // The reason is fixed text and no error code is consulted: the file was extracted and
            // then vanished or changed twice, which points to security software.
            return error(std::string("安装没有完成，") + kNothingChanged +
                         "\r\n\r\n下面这个文件解压后被删除或改动了，再解压一次也是这样：\r\n" + outcome.problemPath +
                         "\r\n\r\n原因：可能是杀毒软件或其他安全软件把它当作可疑文件删除了。"
                         "请在安全软件中允许这个文件（或把脚本文件夹加入例外），然后再安装一次。");
        case InstallProblem::kUndoIncomplete: {
            // A full disk is not sent to `outOfSpace` here, because that box says nothing in the
            // folder changed, while some original files are still out of place. The path is
            // printed directly for the same reason, as `named` would drop it for a full disk.
            const Cause cause = CauseOf(outcome.transactionFailure, services);
            return error("安装没有完成，而且有些原来的文件暂时无法放回原处。\r\n\r\n出错的文件：\r\n" +
                         outcome.problemPath + "\r\n\r\n原因：" + Reason(outcome.transactionFailure, services) +
                         "\r\n\r\n原来的文件都保存在脚本文件夹里的隐藏文件夹中，没有丢失。" +
                         AdviceBeforeRepair(cause) + "然后再运行一次本程序：它会先把原来的文件放回原处，再重新安装。");
        }
    }
    // A value no case above knows: never reported as a success.
    return error("安装失败：出现了本程序无法说明的问题（代码 " + std::to_string(static_cast<int>(outcome.problem)) +
                 "）。\r\n\r\n安装程序可能已损坏。请重新下载安装程序，然后再试。");
}

}  // namespace lumo
