#include "InstallAction.h"

#include <chrono>
#include <thread>

namespace lumo {

namespace {

constexpr char kStandFolder[] = "Stand";
constexpr char kScriptsFolder[] = "Lua Scripts";
constexpr char kArchiveName[] = "Lumo.zip";

// Deleting a file that a virus scanner still holds open fails for a moment; so many tries, so far apart.
constexpr int kDeleteAttempts = 10;
constexpr auto kDeletePause = std::chrono::milliseconds(200);

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

bool IsDataProblem(ExtractStep step) noexcept {
    switch (step) {
        case ExtractStep::kNotZipFile:
        case ExtractStep::kArchiveUnreadable:
        case ExtractStep::kEntryHeaderBad:
        case ExtractStep::kEntryUnsupported:
        case ExtractStep::kNameRefused:
        case ExtractStep::kDataUnreadable:
        case ExtractStep::kCrcMismatch:
            return true;
        default:
            return false;
    }
}

// The reason in the user's words: the system's own text where the system gave one.
std::string Reason(const ExtractFailure& failure, const FileSystem& fs) {
    if (failure.systemError != 0) {
        const std::string text = Trimmed(fs.ErrorText(failure.systemError));
        if (!text.empty()) {
            return text + "（错误代码 " + std::to_string(failure.systemError) + "）";
        }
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
            return "这个文件的名称会指向脚本文件夹之外，已拒绝写入";
        case ExtractStep::kNotZipFile:
        case ExtractStep::kArchiveUnreadable:
            return "安装文件不是完整的 ZIP 压缩包";
        case ExtractStep::kArchiveMissing:
            return "安装文件写入后不见了（可能被杀毒软件删除）";
        case ExtractStep::kTargetNotCreated:
        case ExtractStep::kFolderNotCreated:
            return "无法创建文件夹";
        case ExtractStep::kFileNotCreated:
            return "无法创建文件";
        case ExtractStep::kWriteFailed:
            return "写入文件失败";
        default:
            return "未知错误";
    }
}

}  // namespace

InstallPaths MakeInstallPaths(std::string appDataDir) {
    InstallPaths paths;
    paths.appDataDir = std::move(appDataDir);
    if (!paths.appDataDir.empty() && !IsPathSeparator(paths.appDataDir.back())) {
        paths.appDataDir += kPathSeparator;
    }
    paths.scriptsDir = paths.appDataDir + kStandFolder + kPathSeparator + kScriptsFolder;
    paths.archivePath = paths.scriptsDir + kPathSeparator + kArchiveName;
    return paths;
}

bool InstallAction::WritePayload(const std::string& archivePath, std::uint32_t* error) noexcept {
    // Created or truncated, write-only, shared with nobody, in a folder that must already exist.
    NativeFile raw = kNoFile;
    if (fs_.CreateForWriting(archivePath, kAttrNormal, &raw) != FsStatus::kOk) {
        *error = fs_.LastError();
        return false;
    }
    ScopedFile file(fs_, raw);
    // The whole payload in one write request.
    if (!fs_.Write(file.Get(), payload_.data(), payload_.size())) {
        *error = fs_.LastError();
        return false;
    }
    return true;
}

bool InstallAction::DeleteArchive(const std::string& archivePath) noexcept {
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        if (fs_.RemoveFile(archivePath) || !fs_.Query(archivePath, nullptr)) {
            return true;
        }
        std::this_thread::sleep_for(kDeletePause);
    }
    return false;
}

InstallOutcome InstallAction::Run(const ExtractProgress& progress) {
    InstallOutcome outcome;

    // Each step asks for the application-data folder afresh.
    outcome.paths = MakeInstallPaths(fs_.AppDataFolder());
    const bool written = WritePayload(outcome.paths.archivePath, &outcome.writeError);

    const InstallPaths extractPaths = MakeInstallPaths(fs_.AppDataFolder());
    ZipExtractor extractor(fs_);
    outcome.extractResult = extractor.Extract(extractPaths.archivePath, extractPaths.scriptsDir, progress);
    outcome.extractFailure = extractor.LastFailure();

    outcome.archiveLeftBehind = !DeleteArchive(MakeInstallPaths(fs_.AppDataFolder()).archivePath);

    PathInfo scripts;
    if (outcome.paths.appDataDir.empty()) {
        outcome.problem = InstallProblem::kAppDataUnknown;
    } else if (!written) {
        const bool scriptsDirExists = fs_.Query(outcome.paths.scriptsDir, &scripts) && scripts.isFolder;
        outcome.problem = scriptsDirExists ? InstallProblem::kArchiveNotWritten : InstallProblem::kScriptsDirMissing;
    } else if (outcome.extractResult != kExtractDone) {
        outcome.problem = InstallProblem::kExtractionFailed;
    }
    return outcome;
}

InstallMessage InstallAction::Describe(const InstallOutcome& outcome) const {
    const InstallPaths& paths = outcome.paths;
    switch (outcome.problem) {
        case InstallProblem::kNone: {
            InstallMessage message{"安装完成", "信息：", MessageIcon::kNone};
            if (outcome.archiveLeftBehind) {
                message.text += "\r\n\r\n临时文件无法删除，可以手动删除：\r\n" + paths.archivePath;
            }
            return message;
        }
        case InstallProblem::kAppDataUnknown:
            return {"安装失败：系统没有告诉本程序当前用户的应用程序数据文件夹（%APPDATA%），"
                    "所以无法找到 Stand 的脚本文件夹。\r\n\r\n请用平常使用的 Windows 账户登录后再运行本程序。",
                    "错误", MessageIcon::kError};
        case InstallProblem::kScriptsDirMissing:
            return {"安装失败：找不到 Stand 的 Lua 脚本文件夹：\r\n" + paths.scriptsDir +
                        "\r\n\r\n请先安装 Stand 并运行一次，然后再安装脚本。",
                    "错误", MessageIcon::kError};
        case InstallProblem::kArchiveNotWritten: {
            std::string reason = Trimmed(fs_.ErrorText(outcome.writeError));
            if (reason.empty()) {
                reason = "未知错误";
            }
            return {"安装失败：无法写入安装文件：\r\n" + paths.archivePath + "\r\n\r\n原因：" + reason + "（错误代码 " +
                        std::to_string(outcome.writeError) +
                        "）\r\n\r\n请确认磁盘空间足够、这个文件没有被其他程序占用，然后再试。",
                    "错误", MessageIcon::kError};
        }
        case InstallProblem::kExtractionFailed: {
            const ExtractFailure& failure = outcome.extractFailure;
            const bool atEntry = failure.entryIndex >= 0;
            std::string text = atEntry ? "安装没有完成：处理下面这个文件时出错：\r\n" : "安装没有完成：无法解压安装文件：\r\n";
            text += atEntry && !failure.outputPath.empty() ? failure.outputPath
                    : atEntry                              ? failure.entryName
                                                           : paths.archivePath;
            text += "\r\n\r\n原因：" + Reason(failure, fs_);
            text += IsDataProblem(failure.step)
                        ? "\r\n\r\n安装程序可能已损坏，请重新下载后再试。"
                        : "\r\n\r\n请关闭正在使用这些脚本的程序（例如游戏和 Stand），确认这个文件不是只读文件、"
                          "磁盘空间足够，然后再试。";
            return {text, "错误", MessageIcon::kError};
        }
    }
    return {"安装完成", "信息：", MessageIcon::kNone};
}

void InstallAction::Report(const InstallOutcome& outcome) const {
    const InstallMessage message = Describe(outcome);
    fs_.ShowMessage(message.text, message.caption, message.icon);
}

}  // namespace lumo
