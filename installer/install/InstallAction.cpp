#include "install/InstallAction.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "install/InstallReport.h"
#include "install/PackContents.h"
#include "platform/ThreadStart.h"
#include "zip/EntryName.h"
#include "zip/PackSize.h"
#include "zip/ZipReader.h"

namespace lumo {

namespace {

constexpr char kStandFolder[] = "Stand";
constexpr char kScriptsFolder[] = "Lua Scripts";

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
    const std::optional<PackContents> pack =
        PackContents::Read(payload_, platform_.services, platform_.folders.IgnoresCase());
    InstallTransaction transaction(platform_, paths.scriptsDir, options_.threads, pack ? &*pack : nullptr);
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
    const auto roomFor = [&](const std::string& folder) {
        outcome.bytesNeeded = SpaceNeeded();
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

    // What proves a file found on the disk to be the pack's.
    const std::optional<PackContents> pack = PackContents::Read(payload_, services, folders.IgnoresCase());
    InstallTransaction transaction(platform_, paths.scriptsDir, options_.threads, pack ? &*pack : nullptr);
    bool created = false;
    status = folders.Query(paths.scriptsDir, &info);
    if (status == FsStatus::kNotFound) {
        if (!roomFor(paths.standDir)) {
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
        if (!roomFor(paths.scriptsDir)) {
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
        // A file already as the pack has it is neither written nor moved: it stays where it is.
        extractOptions.compareWith = paths.scriptsDir;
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
    }
    outcome.filesBackedUp = transaction.FilesBackedUp();
    outcome.backupDir = transaction.BackupDir();
    outcome.keptInPlaceDir = transaction.KeptInPlaceDir();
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
    return DescribeOutcome(outcome, platform_.services, SpaceNeeded());
}

void InstallAction::Report(const InstallOutcome& outcome) const {
    const InstallMessage message = Describe(outcome);
    platform_.services.ShowMessage(message.text, message.caption, message.icon);
}

}  // namespace lumo
