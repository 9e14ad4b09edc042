#include "install/InstallAction.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/ThreadStart.h"
#include "zip/EntryName.h"
#include "zip/PackSize.h"
#include "zip/ZipReader.h"

namespace lumo {

namespace {

constexpr char kStandFolder[] = "Stand";
constexpr char kScriptsFolder[] = "Lua Scripts";

constexpr char kNothingChanged[] = "脚本文件夹没有任何改动。";
constexpr char kCloseScriptUsers[] = "请关闭正在使用这些脚本的程序（例如游戏和 Stand），然后再试。";

// The system's words without the line ends and the full stop that would come before "（错误代码 N）".
std::string Trimmed(std::string text) {
    for (;;) {
        if (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
            text.pop_back();
        } else if (text.ends_with("\xE3\x80\x82")) {  // "。"
            text.resize(text.size() - 3);
        } else {
            return text;
        }
    }
}

// The system's own reason for an error code, then the code: "磁盘空间不足（错误代码 112）".
std::string SystemReason(std::uint32_t code, const SystemServices& services) {
    std::string text = Trimmed(services.ErrorText(code));
    if (text.empty()) {
        text = "未知错误";
    }
    return text + "（错误代码 " + std::to_string(code) + "）";
}

bool IsDataProblem(ExtractStep step) noexcept {
    switch (step) {
        case ExtractStep::kNotZipFile:
        case ExtractStep::kArchiveUnreadable:
        case ExtractStep::kEntryHeaderBad:
        case ExtractStep::kEntryUnsupported:
        case ExtractStep::kNameRefused:
        case ExtractStep::kNameReserved:
        case ExtractStep::kDataUnreadable:
        case ExtractStep::kCrcMismatch:
            return true;
        default:
            return false;
    }
}

// The reason in the user's words: the system's own text where the system gave one.
std::string Reason(const ExtractFailure& failure, const SystemServices& services) {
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
            return "这个文件的名称会指向脚本文件夹之外，已拒绝写入";
        case ExtractStep::kNameReserved:
            return "这个文件的名称是安装程序自己使用的，已拒绝写入";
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

std::string Reason(const TransactionFailure& failure, const SystemServices& services) {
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
        default:
            return "未知错误";
    }
}

// What lies behind a failure, as far as the advice to the user goes.
enum class Cause { kOther, kNoSpace, kInUse, kDenied, kPack, kNotAFolder, kFolderInTheWay };

// The system's error codes by what the user can do about them.
Cause CauseOf(std::uint32_t code) noexcept {
#ifdef _WIN32
    switch (code) {
        case 39:   // ERROR_HANDLE_DISK_FULL
        case 112:  // ERROR_DISK_FULL
            return Cause::kNoSpace;
        case 32:    // ERROR_SHARING_VIOLATION
        case 33:    // ERROR_LOCK_VIOLATION
        case 1224:  // ERROR_USER_MAPPED_FILE
            return Cause::kInUse;
        case 5:   // ERROR_ACCESS_DENIED
        case 19:  // ERROR_WRITE_PROTECT
            return Cause::kDenied;
        default:
            return Cause::kOther;
    }
#else
    switch (code) {
        case 28:   // ENOSPC
        case 122:  // EDQUOT
            return Cause::kNoSpace;
        case 16:  // EBUSY
        case 26:  // ETXTBSY
            return Cause::kInUse;
        case 1:   // EPERM
        case 13:  // EACCES
        case 30:  // EROFS
            return Cause::kDenied;
        default:
            return Cause::kOther;
    }
#endif
}

Cause CauseOf(const TransactionFailure& failure) noexcept {
    if (failure.step == TransactionStep::kFolderInTheWay) {
        return Cause::kFolderInTheWay;
    }
    if (failure.step == TransactionStep::kUnexpected) {
        return Cause::kInUse;  // something else is changing the folder now: the game or Stand, most likely
    }
    return CauseOf(failure.systemError);
}

constexpr std::uint64_t kMegabyte = 1024 * 1024;

// Sizes as Explorer shows them: "205 MB", needs rounded up and what is free rounded down, so that freeing
// the difference is always enough.
std::string MegabytesUp(std::uint64_t bytes) {
    return std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB";
}

std::string MegabytesDown(std::uint64_t bytes) {
    return std::to_string(bytes / kMegabyte) + " MB";
}

// One sentence or two, each with one "请" at most.
std::string Advice(Cause cause, std::uint64_t needed) {
    switch (cause) {
        case Cause::kNoSpace:
            return "请在脚本文件夹所在的磁盘上腾出空间（安装需要 " + MegabytesUp(needed) + "），然后再试。";
        case Cause::kInUse:
            return kCloseScriptUsers;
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
    switch (cause) {
        case Cause::kNoSpace:
            return "请在这个磁盘上腾出一些空间，";
        case Cause::kDenied:
            return "请确认当前用户可以写入脚本文件夹，";
        default:
            return "请关闭正在使用这些脚本的程序（例如游戏和 Stand），";
    }
}

// The payload in memory as a file that a reader can open: what an install writes is measured before
// anything is written.
class PayloadFile final : public FileOperations {
  public:
    static constexpr std::string_view kPath = "payload";
    static constexpr NativeFile kFile = 1;

    explicit PayloadFile(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    NativeFile OpenForReading(std::string_view path) noexcept override { return path == kPath ? kFile : kNoFile; }
    FsStatus CreateForWriting(std::string_view /*path*/, NativeFile* file) noexcept override {
        *file = kNoFile;
        return FsStatus::kFailed;
    }
    bool ReadAt(NativeFile /*file*/, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override {
        *got = offset < bytes_.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset))
                                      : 0;
        std::memcpy(buffer, bytes_.data() + std::min<std::uint64_t>(offset, bytes_.size()), *got);
        return true;
    }
    bool FileSize(NativeFile /*file*/, std::uint64_t* size) noexcept override {
        *size = bytes_.size();
        return true;
    }
    bool Write(NativeFile /*file*/, const void* /*data*/, std::size_t /*size*/) noexcept override { return false; }
    bool Flush(NativeFile /*file*/) noexcept override { return false; }
    bool WriteOut(NativeFile /*file*/) noexcept override { return false; }
    bool Barrier(NativeFile /*file*/) noexcept override { return false; }
    bool Finish(NativeFile /*file*/, const FileTimes& /*times*/, std::uint32_t /*attributes*/) noexcept override {
        return false;
    }
    void Close(NativeFile /*file*/) noexcept override {}
    std::uint32_t LastError() const noexcept override { return 0; }

  private:
    std::span<const std::uint8_t> bytes_;
};

// "安装完成", then where and what.
InstallMessage Success(const InstallOutcome& outcome) {
    InstallMessage message{"安装完成", "信息：", MessageIcon::kNone};
    message.text += "\r\n\r\n脚本已安装到：\r\n" + outcome.paths.scriptsDir;
    if (outcome.filesInstalled > 0 || outcome.filesUpToDate > 0) {
        message.text += "\r\n\r\n写入了 " + std::to_string(outcome.filesInstalled) + " 个文件。";
    }
    if (outcome.filesUpToDate > 0) {
        message.text += "\r\n" + std::to_string(outcome.filesUpToDate) + " 个文件与安装包中的相同，保持原样。";
    }
    if (outcome.filesBackedUp > 0) {
        message.text += "\r\n被替换的 " + std::to_string(outcome.filesBackedUp) +
                        " 个文件（其内容与新版本不同）已保存在：\r\n" + outcome.backupDir;
    }
    if (outcome.archiveLeftBehind) {
        message.text += "\r\n\r\n临时文件无法删除，可以手动删除：\r\n" + outcome.paths.archivePath;
    }
    if (outcome.leftovers) {
        message.text += "\r\n\r\n有几个隐藏的临时文件暂时无法删除，下次安装时会自动删除。";
    }
    return message;
}

}  // namespace

InstallPaths MakeInstallPaths(std::string appDataDir) {
    InstallPaths paths;
    paths.appDataDir = std::move(appDataDir);
    if (!paths.appDataDir.empty() && !IsPathSeparator(paths.appDataDir.back())) {
        paths.appDataDir += kPathSeparator;
    }
    paths.standDir = paths.appDataDir + kStandFolder;
    paths.scriptsDir = paths.standDir + kPathSeparator + kScriptsFolder;
    paths.archivePath = paths.scriptsDir + kPathSeparator + std::string(kArchiveFileName);
    return paths;
}

bool InstallAction::WritePayload(const std::string& archivePath, std::uint32_t* error) noexcept {
    // Created or truncated, write-only, shared with nobody, in a folder that must already exist.
    FileOperations& files = platform_.files;
    NativeFile raw = kNoFile;
    if (files.CreateForWriting(archivePath, &raw) != FsStatus::kOk) {
        *error = files.LastError();
        return false;
    }
    ScopedFile file(files, raw);
    // The whole payload in one write request.
    if (!files.Write(file.Get(), payload_.data(), payload_.size())) {
        *error = files.LastError();
        return false;
    }
    return true;
}

bool InstallAction::DeleteArchive(const std::string& archivePath) noexcept {
    const FsStatus status = platform_.folders.RemoveFile(archivePath);
    return status == FsStatus::kOk || status == FsStatus::kNotFound;
}

void InstallAction::FinishInPlace(const std::vector<UpToDateFile>& files) {
    for (const UpToDateFile& file : files) {
        // Content and place are right whatever happens here; a time left as it was is set by the next
        // install, which finds it different.
        if (file.needsFinish) {
            (void)platform_.folders.SetTimesAndAttributes(file.path, file.times, kAttrNormal);
        }
    }
}

std::uint64_t InstallAction::SpaceNeeded() const noexcept {
    const std::optional<PackSize> size = MeasurePack(payload_);
    return payload_.size() + (size ? size->onDisk : 0);
}

InstallAction::Writes InstallAction::Measure(ExistingTree& existing) const {
    PayloadFile payload(payload_);
    ZipReader reader(payload, platform_.services);
    if (!reader.Open(PayloadFile::kPath)) {
        return Writes{SpaceNeeded()};
    }
    Writes writes{payload_.size()};
    bool nothing = reader.EntryCount() > 0;
    for (std::uint32_t i = 0; i < reader.EntryCount(); ++i) {
        const ZipEntry* entry = reader.GetEntry(i);
        if (entry == nullptr) {
            return Writes{SpaceNeeded()};  // the extraction says what is wrong
        }
        const ExistingTree::Found found = entry->nameDecoded ? existing.Look(entry->name) : ExistingTree::Found{};
        if (entry->IsFolder()) {
            nothing = nothing && found.kind == ExistingTree::Kind::kFolder;
        } else if (found.kind != ExistingTree::Kind::kFile || found.size != entry->uncompressedSize ||
                   found.writeTime != entry->times.write) {
            writes.bytes += (entry->uncompressedSize + kClusterSize - 1) / kClusterSize * kClusterSize;
            nothing = false;
        } else if ((found.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0 || entry->times.write == 0) {
            nothing = false;
        } else {
            ++writes.inPlace;
        }
    }
    writes.nothing = nothing;
    return writes;
}

bool InstallAction::DeleteOldArchives(const InstallPaths& paths) {
    const std::string folder = paths.scriptsDir + kPathSeparator;
    const std::string mark = folder + std::string(kArchiveMarkName);
    bool clean = DeleteArchive(folder + std::string(kArchiveDraftName));
    PathInfo info;
    if (platform_.folders.Query(mark, &info) != FsStatus::kOk) {
        return clean;
    }
    // The mark is written before the payload and deleted after it, so with it a "Lumo.zip" is the
    // install's own; its bytes are compared too (the payload or the start of it, as a run cut short
    // wrote it), so that no file of the user's can go by mistake.
    bool ours = false;
    PathInfo archive;
    if (platform_.folders.Query(paths.archivePath, &archive) == FsStatus::kOk && !archive.isLink && !archive.isFolder &&
        archive.size <= payload_.size()) {
        FileOperations& files = platform_.files;
        ScopedFile file(files, files.OpenForReading(paths.archivePath));
        const std::size_t chunk = 1u << 20;
        const auto buffer = std::make_unique<std::uint8_t[]>(chunk);
        const auto size = static_cast<std::size_t>(archive.size);
        ours = static_cast<bool>(file);
        for (std::size_t at = 0; ours && at < size; at += chunk) {
            const std::size_t want = std::min(chunk, size - at);
            std::size_t got = 0;
            ours = files.ReadAt(file.Get(), at, buffer.get(), want, &got) && got == want &&
                   std::memcmp(buffer.get(), payload_.data() + at, want) == 0;
        }
    } else if (platform_.folders.Query(paths.archivePath, nullptr) == FsStatus::kNotFound) {
        ours = true;  // gone already: only the mark is left
    }
    if (ours && !DeleteArchive(paths.archivePath)) {
        return false;
    }
    return DeleteArchive(mark) && clean;
}

bool InstallAction::ExpectedFiles(const std::string& archivePath, const std::string& stagingDir,
                                  std::vector<StagedFile>* files) const {
    ZipReader reader(platform_.files, platform_.services);
    if (!reader.Open(archivePath)) {
        return false;
    }
    // The last entry of a name is the one the extraction leaves.
    std::map<std::string, std::uint64_t> sizes;
    const std::uint32_t count = reader.EntryCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const ZipEntry* entry = reader.GetEntry(i);
        if (entry == nullptr) {
            return false;
        }
        if (!entry->IsFolder()) {
            sizes[ToOutputPath(stagingDir, entry->name).substr(stagingDir.size() + 1)] = entry->uncompressedSize;
        }
    }
    files->clear();
    files->reserve(sizes.size());
    for (auto& [relative, size] : sizes) {
        files->push_back(StagedFile{relative, size});
    }
    return true;
}

bool InstallAction::Repair() {
    const InstallPaths paths = MakeInstallPaths(platform_.services.AppDataFolder());
    if (paths.appDataDir.empty() || platform_.folders.Query(paths.scriptsDir, nullptr) != FsStatus::kOk) {
        return true;
    }
    const std::unique_ptr<InstallLock> lock = platform_.services.LockInstallTarget(paths.scriptsDir, {});
    if (!lock) {
        return false;
    }
    InstallTransaction transaction(platform_, paths.scriptsDir, options_.threads);
    TransactionFailure failure;
    return transaction.Recover(&failure) && DeleteOldArchives(paths);
}

InstallOutcome InstallAction::Run(const InstallCallbacks& callbacks) {
    FolderOperations& folders = platform_.folders;
    SystemServices& services = platform_.services;
    const auto phase = [&callbacks](InstallPhase next) {
        if (callbacks.phase) {
            callbacks.phase(next);
        }
    };
    InstallOutcome outcome;
    const auto unusable = [&outcome](const std::string& path, std::uint32_t error) {
        outcome.problem = InstallProblem::kScriptsDirUnusable;
        outcome.problemPath = path;
        outcome.systemError = error;
        return outcome;
    };

    outcome.paths = MakeInstallPaths(services.AppDataFolder());
    const InstallPaths& paths = outcome.paths;
    if (paths.appDataDir.empty()) {
        // Nothing is written anywhere: relative to the current folder, "Stand\Lua Scripts" would be
        // some other program's folder, if anything.
        outcome.problem = InstallProblem::kAppDataUnknown;
        return outcome;
    }
    PathInfo info;
    FsStatus status = folders.Query(paths.standDir, &info);
    if (status == FsStatus::kNotFound || (status == FsStatus::kOk && !info.isFolder)) {
        outcome.problem = InstallProblem::kScriptsDirMissing;
        return outcome;
    }
    if (status != FsStatus::kOk) {
        return unusable(paths.standDir, folders.LastError());
    }

    // Nothing is written before the lock is held: a second install waits here for the first.
    const std::unique_ptr<InstallLock> lock = services.LockInstallTarget(paths.scriptsDir, [&] {
        outcome.waited = true;
        phase(InstallPhase::kWaiting);
    });
    if (!lock) {
        return unusable(paths.scriptsDir, services.LastError());
    }

    const auto cancelled = [&callbacks] { return callbacks.cancelRequested && callbacks.cancelRequested(); };
    const auto cancel = [&outcome] {
        outcome.problem = InstallProblem::kCancelled;
        return outcome;
    };
    // Asked before anything is written: a full disk found halfway costs the user a long wait for nothing.
    const auto roomFor = [&](const std::string& folder, std::uint64_t needed) {
        outcome.bytesNeeded = needed;
        std::uint64_t free = 0;
        if (!services.FreeSpace(folder, &free)) {
            return true;  // cannot tell: a disk that fills up is still handled all or nothing
        }
        outcome.bytesFree = free;
        if (free >= outcome.bytesNeeded) {
            return true;
        }
        outcome.problem = InstallProblem::kNotEnoughSpace;
        outcome.problemPath = folder;
        return false;
    };
    if (cancelled()) {
        return cancel();
    }

    InstallTransaction transaction(platform_, paths.scriptsDir, options_.threads);
    // The scripts folder's listings, made once: for the space check, then for the comparison.
    std::unique_ptr<ExistingTree> existing;
    bool created = false;
    status = folders.Query(paths.scriptsDir, &info);
    if (status == FsStatus::kNotFound) {
        if (!roomFor(paths.standDir, SpaceNeeded())) {
            return outcome;
        }
        // Stand is there but has no scripts folder yet: this one folder is made, and taken away again
        // if the install fails.
        if (folders.CreateFolder(paths.scriptsDir) != FsStatus::kOk) {
            return unusable(paths.scriptsDir, folders.LastError());
        }
        created = true;
    } else if (status != FsStatus::kOk) {
        return unusable(paths.scriptsDir, folders.LastError());
    } else if (!info.isFolder) {
        return unusable(paths.scriptsDir, 0);
    } else {
        bool found = false;
        TransactionFailure failure;
        if (transaction.Interrupted()) {
            phase(InstallPhase::kRecovering);
        }
        if (!transaction.Recover(&failure, &found)) {
            outcome.problem = InstallProblem::kRecoveryFailed;
            outcome.transactionFailure = failure;
            outcome.problemPath = failure.path;
            outcome.systemError = failure.systemError;
            return outcome;
        }
        outcome.recovered = found;
        outcome.setAsideDir = transaction.SetAsideDir();
        (void)DeleteOldArchives(paths);
        existing = std::make_unique<ExistingTree>(folders, paths.scriptsDir);
        const Writes writes = Measure(*existing);
        if (!roomFor(paths.scriptsDir, writes.bytes)) {
            return outcome;
        }
        if (writes.nothing && !found) {
            // Every file already as the pack has it, by its listing: nothing to write, stage or move.
            outcome.filesUpToDate = writes.inPlace;
            return outcome;
        }
    }
    const auto undoCreation = [&] {
        if (!created) {
            return;
        }
        if (folders.RemoveFolder(paths.scriptsDir) != FsStatus::kOk) {
            outcome.leftovers = true;
        }
    };

    if (cancelled()) {
        undoCreation();
        return cancel();
    }

    phase(InstallPhase::kWriting);
    // "Lumo.zip" where that name is free, marked as the install's own first; a "Lumo.zip" that is
    // there (a file, a folder, a link) is the user's and is never touched: the payload takes the
    // reserved name instead.
    const std::string folder = paths.scriptsDir + kPathSeparator;
    const std::string mark = folder + std::string(kArchiveMarkName);
    bool marked = false;
    if (folders.Query(outcome.paths.archivePath, nullptr) == FsStatus::kNotFound) {
        NativeFile raw = kNoFile;
        if (platform_.files.CreateForWriting(mark, &raw) == FsStatus::kOk) {
            ScopedFile file(platform_.files, raw);
            marked = platform_.files.Finish(file.Get(), FileTimes{}, kAttrHidden);
        }
        if (!marked) {
            (void)DeleteArchive(mark);
        }
    }
    if (!marked) {
        outcome.paths.archivePath = folder + std::string(kArchiveDraftName);
        (void)DeleteArchive(outcome.paths.archivePath);
    }
    const std::string& archive = outcome.paths.archivePath;
    // On every way out: the archive goes, and the mark after it.
    const auto deleteArchive = [&] {
        outcome.archiveLeftBehind = !DeleteArchive(archive);
        if (marked && (outcome.archiveLeftBehind || !DeleteArchive(mark))) {
            outcome.leftovers = true;  // the next install deletes both
        }
    };
    if (!WritePayload(archive, &outcome.systemError)) {
        // Nothing is extracted from what the file holds now: a part of the payload.
        outcome.problem = InstallProblem::kArchiveNotWritten;
        outcome.problemPath = archive;
        deleteArchive();
        undoCreation();
        return outcome;
    }

    if (cancelled()) {
        deleteArchive();
        undoCreation();
        return cancel();
    }

    TransactionFailure staging;
    if (!transaction.CreateStaging(&staging)) {
        outcome.problem = InstallProblem::kExtractionFailed;
        outcome.extractFailure.step = ExtractStep::kTargetNotCreated;
        outcome.extractFailure.outputPath = paths.scriptsDir;
        outcome.extractFailure.systemError = staging.systemError;
        deleteArchive();
        undoCreation();
        return outcome;
    }

    phase(InstallPhase::kExtracting);
    // What the staging folder must hold, read from the archive's directory while the writers work.
    std::vector<StagedFile> expected;
    bool listed = false;
    std::vector<std::thread> lister;
    // Serial means everything on this thread: then the list is read after the extraction.
    if (options_.threads != 1 &&
        !TryStartThread(lister, [&] { listed = ExpectedFiles(archive, transaction.StagingDir(), &expected); })) {
        lister.clear();
    }
    ZipExtractor extractor(platform_);
    ExtractOptions extractOptions;
    extractOptions.threads = options_.threads;
    extractOptions.flushFiles = options_.flushFiles;
    extractOptions.activity = callbacks.activity;
    if (!created) {
        // A file already as the pack has it is neither written nor moved: it stays where it is. After a
        // run cut short, whatever its listing says, every file is checked by its content.
        extractOptions.compareWith = paths.scriptsDir;
        extractOptions.existing = existing.get();
        extractOptions.trustSizeAndTime = !outcome.recovered;
    }
    outcome.extractResult = extractor.Extract(
        archive, transaction.StagingDir(),
        [&callbacks, &cancelled](const ExtractProgressEvent& event) -> std::optional<bool> {
            if (callbacks.progress) {
                (void)callbacks.progress(event);
            }
            return cancelled() ? std::optional<bool>(false) : std::nullopt;
        },
        extractOptions);
    for (std::thread& thread : lister) {
        thread.join();
    }
    // The last look before the point of no return: from here on the install is finished, not cut short.
    const bool stopped = outcome.extractResult == kExtractDone && cancelled();
    if (outcome.extractResult != kExtractDone || stopped) {
        outcome.problem = stopped ? InstallProblem::kCancelled : InstallProblem::kExtractionFailed;
        outcome.extractFailure = extractor.LastFailure();
        outcome.extractFailure.outputPath = transaction.VisiblePath(outcome.extractFailure.outputPath);
        TransactionFailure discard;
        outcome.leftovers = !transaction.DiscardStaging(&discard);
        deleteArchive();
        undoCreation();
        return outcome;
    }

    phase(InstallPhase::kFinishing);
    // The commit installs the pack, not whatever is in the staging folder now: a file a security
    // program took away (or changed) is extracted once more; if it is gone again, nothing changes.
    if (lister.empty()) {
        listed = ExpectedFiles(archive, transaction.StagingDir(), &expected);
    }
    if (!listed) {
        outcome.problem = InstallProblem::kExtractionFailed;
        outcome.extractFailure.step = ExtractStep::kArchiveMissing;
        outcome.extractFailure.outputPath = archive;
        TransactionFailure discard;
        outcome.leftovers = !transaction.DiscardStaging(&discard);
        deleteArchive();
        undoCreation();
        return outcome;
    }
    // Files already in place as the pack has them were not staged.
    std::set<std::string, std::less<>> inPlace;
    for (const UpToDateFile& file : extractor.UpToDate()) {
        inPlace.insert(file.path.substr(std::min(file.path.size(), paths.scriptsDir.size() + 1)));
    }
    std::erase_if(expected, [&inPlace](const StagedFile& file) { return inPlace.contains(file.relative); });
    TransactionFailure failure;
    std::string wrong;
    bool staged = transaction.CheckStaged(expected, &wrong, &failure);
    if (!staged && failure.step == TransactionStep::kNone && !wrong.empty()) {
        wrong.clear();
        staged = extractor.Extract(archive, transaction.StagingDir(), {}, extractOptions) == kExtractDone &&
                 transaction.CheckStaged(expected, &wrong, &failure);
        if (!staged && wrong.empty() && failure.step == TransactionStep::kNone) {
            // The second extraction itself failed: the file it could not write is the one named.
            wrong = transaction.VisiblePath(extractor.LastFailure().outputPath);
        }
    }
    if (!staged) {
        outcome.problem =
            failure.step != TransactionStep::kNone ? InstallProblem::kCommitFailed : InstallProblem::kStagedFileRemoved;
        outcome.transactionFailure = failure;
        outcome.problemPath = failure.step != TransactionStep::kNone ? failure.path : wrong;
        outcome.systemError = failure.systemError;
        TransactionFailure discard;
        outcome.leftovers = !transaction.DiscardStaging(&discard);
        deleteArchive();
        undoCreation();
        return outcome;
    }
    const InstallTransaction::CommitResult committed = transaction.Commit(&failure);
    outcome.leftovers = transaction.LeftoversRemain();
    if (committed == InstallTransaction::CommitResult::kCommitted) {
        // Only now: a failed install must leave even the times of the files it did not replace alone.
        FinishInPlace(extractor.UpToDate());
        outcome.filesInstalled = extractor.FilesWritten();
        outcome.filesUpToDate = extractor.UpToDate().size();
        outcome.filesBackedUp = transaction.FilesBackedUp();
        if (outcome.filesBackedUp > 0) {
            outcome.backupDir = transaction.BackupDir();
        }
    }
    deleteArchive();
    if (committed != InstallTransaction::CommitResult::kCommitted) {
        outcome.problem = committed == InstallTransaction::CommitResult::kUndone ? InstallProblem::kCommitFailed
                                                                                 : InstallProblem::kUndoIncomplete;
        outcome.transactionFailure = failure;
        outcome.problemPath = failure.path;
        outcome.systemError = failure.systemError;
        if (committed == InstallTransaction::CommitResult::kUndone) {
            undoCreation();
        }
    }
    return outcome;
}

InstallMessage InstallAction::Describe(const InstallOutcome& outcome) const {
    if (!outcome.setAsideDir.empty()) {
        InstallOutcome rest = outcome;
        rest.setAsideDir.clear();
        InstallMessage message = Describe(rest);
        message.text +=
            "\r\n\r\n上次中断的安装留下的文件本程序无法确认，已原样移到下面这个文件夹（没有删除），"
            "确认不需要后可以自己删除：\r\n" +
            outcome.setAsideDir;
        return message;
    }
    const SystemServices& services = platform_.services;
    const InstallPaths& paths = outcome.paths;
    const auto error = [](std::string text) { return InstallMessage{std::move(text), "错误", MessageIcon::kError}; };
    const std::uint64_t needed = outcome.bytesNeeded != 0 ? outcome.bytesNeeded : SpaceNeeded();
    // What fits the reason, and whether the file or folder in question is worth naming: not for a full
    // disk, where any file would have failed.
    const auto advice = [&](Cause cause) { return Advice(cause, needed); };
    const auto named = [](Cause cause, const std::string& path) {
        return cause == Cause::kNoSpace || path.empty() ? std::string() : path + "\r\n";
    };
    switch (outcome.problem) {
        case InstallProblem::kNone:
            return Success(outcome);
        case InstallProblem::kCancelled:
            return {std::string("安装已取消，") + kNothingChanged, "信息：", MessageIcon::kInformation};
        case InstallProblem::kAppDataUnknown:
            return error(
                "安装失败：系统没有告诉本程序当前用户的应用程序数据文件夹（%APPDATA%），"
                "所以无法找到 Stand 的脚本文件夹。\r\n\r\n请用平常使用的 Windows 账户登录后再运行本程序。");
        case InstallProblem::kScriptsDirMissing:
            return error("安装失败：找不到 Stand 的 Lua 脚本文件夹：\r\n" + paths.scriptsDir +
                         "\r\n\r\n请先安装 Stand 并运行一次，然后再安装脚本。");
        case InstallProblem::kNotEnoughSpace: {
            // In the box's own whole figures, so that the three add up.
            const std::uint64_t neededMb = (outcome.bytesNeeded + kMegabyte - 1) / kMegabyte;
            const std::uint64_t freeMb = outcome.bytesFree / kMegabyte;
            return error("安装失败：磁盘空间不足。\r\n\r\n安装需要 " + MegabytesUp(outcome.bytesNeeded) +
                         "，脚本文件夹所在的磁盘上只有 " + MegabytesDown(outcome.bytesFree) + " 可用：\r\n" +
                         outcome.problemPath + "\r\n\r\n" + kNothingChanged + "请在这个磁盘上腾出至少 " +
                         std::to_string(neededMb > freeMb ? neededMb - freeMb : 0) + " MB 的空间，然后再试。");
        }
        case InstallProblem::kScriptsDirUnusable: {
            const Cause cause = outcome.systemError != 0 ? CauseOf(outcome.systemError) : Cause::kNotAFolder;
            return error("安装失败：无法使用 Stand 的脚本文件夹：\r\n" + outcome.problemPath + "\r\n\r\n原因：" +
                         (outcome.systemError != 0 ? SystemReason(outcome.systemError, services)
                                                   : std::string("这不是一个文件夹")) +
                         "\r\n\r\n" + kNothingChanged + advice(cause));
        }
        case InstallProblem::kRecoveryFailed: {
            const bool examining = outcome.transactionFailure.step == TransactionStep::kNotExamined;
            const Cause cause = CauseOf(outcome.transactionFailure);
            std::string text = examining ? "安装没有开始：检查脚本文件夹时出错：\r\n"
                                         : "安装没有开始：上次的安装被中断了，本程序无法把它完成或撤销：\r\n";
            text += named(cause, outcome.problemPath) + "\r\n原因：" + Reason(outcome.transactionFailure, services) +
                    "\r\n\r\n" + advice(cause);
            return error(text);
        }
        case InstallProblem::kArchiveNotWritten: {
            const Cause cause = CauseOf(outcome.systemError);
            return error("安装失败：无法写入安装文件：\r\n" + named(cause, paths.archivePath) + "\r\n原因：" +
                         SystemReason(outcome.systemError, services) + "\r\n\r\n" + kNothingChanged + advice(cause));
        }
        case InstallProblem::kExtractionFailed: {
            const ExtractFailure& failure = outcome.extractFailure;
            const bool pack = IsDataProblem(failure.step);
            const Cause cause = pack ? Cause::kPack : CauseOf(failure.systemError);
            const bool atEntry = failure.entryIndex >= 0;
            std::string text = std::string("安装没有完成，") + kNothingChanged + "\r\n\r\n";
            if (cause == Cause::kNoSpace) {
                text += "磁盘空间不足，无法解压所有文件。\r\n";
            } else {
                text += atEntry ? "处理下面这个文件时出错：\r\n" : "无法解压安装文件：\r\n";
                text += atEntry && !failure.outputPath.empty() ? failure.outputPath
                        : atEntry                              ? failure.entryName
                        : !failure.outputPath.empty()          ? failure.outputPath
                                                               : paths.archivePath;
                text += "\r\n";
            }
            text += "\r\n原因：" + Reason(failure, services) + "\r\n\r\n" + advice(cause);
            return error(text);
        }
        case InstallProblem::kCommitFailed: {
            const TransactionStep step = outcome.transactionFailure.step;
            const Cause cause = CauseOf(outcome.transactionFailure);
            std::string text = std::string("安装没有完成，") + kNothingChanged + "\r\n\r\n";
            if (cause == Cause::kNoSpace) {
                text += "磁盘空间不足，无法完成安装。\r\n";
            } else {
                text += step == TransactionStep::kMoveAsideFailed ? "无法替换下面这个文件：\r\n"
                        : step == TransactionStep::kMoveInFailed  ? "无法放入下面这个文件：\r\n"
                                                                  : "处理下面这个文件时出错：\r\n";
                text += named(cause, outcome.problemPath);
            }
            text += "\r\n原因：" + Reason(outcome.transactionFailure, services) + "\r\n\r\n" + advice(cause);
            return error(text);
        }
        case InstallProblem::kStagedFileRemoved:
            return error(std::string("安装没有完成，") + kNothingChanged +
                         "\r\n\r\n下面这个文件解压后被删除或改动了，再解压一次也是这样：\r\n" + outcome.problemPath +
                         "\r\n\r\n原因：可能是杀毒软件或其他安全软件把它当作可疑文件删除了。"
                         "请在安全软件中允许这个文件（或把脚本文件夹加入例外），然后再安装一次。");
        case InstallProblem::kUndoIncomplete: {
            const Cause cause = CauseOf(outcome.transactionFailure);
            return error("安装没有完成，而且有些原来的文件暂时无法放回原处。出错的是：\r\n" + outcome.problemPath +
                         "\r\n\r\n原因：" + Reason(outcome.transactionFailure, services) +
                         "\r\n\r\n原来的文件都保存在脚本文件夹里的隐藏文件夹中，没有丢失。" +
                         AdviceBeforeRepair(cause) + "然后再运行一次本程序：它会先把原来的文件放回原处，再重新安装。");
        }
    }
    // A value no case above knows: never reported as a success.
    return error("安装失败：出现了本程序无法说明的问题（代码 " + std::to_string(static_cast<int>(outcome.problem)) +
                 "）。\r\n\r\n安装程序可能已损坏。请重新下载安装程序，然后再试。");
}

void InstallAction::Report(const InstallOutcome& outcome) const {
    const InstallMessage message = Describe(outcome);
    platform_.services.ShowMessage(message.text, message.caption, message.icon);
}

}  // namespace lumo
