#include "install/InstallAction.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "install/InstallNames.h"
#include "install/InstallReport.h"
#include "install/PackContents.h"
#include "zip/EntryName.h"
#include "zip/ZipIndex.h"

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

void InstallAction::ReadPack() const {
    std::call_once(lazy_->once, [this] {
        lazy_->index = ZipIndex::Read(payload_, platform_.services);
        if (lazy_->index) {
            lazy_->pack =
                PackContents::Read(*lazy_->index, payload_, platform_.services, platform_.folders.IgnoresCase());
        }
    });
}

const ZipIndex* InstallAction::Index() const {
    ReadPack();
    return lazy_->index ? &*lazy_->index : nullptr;
}

const PackContents* InstallAction::Pack() const {
    ReadPack();
    return lazy_->pack ? &*lazy_->pack : nullptr;
}

std::uint64_t InstallAction::SpaceNeeded() const {
    const ZipIndex* index = Index();
    return payload_.size() + (index != nullptr ? index->Size().onDisk : 0);
}

InstallAction::Writes InstallAction::Measure(ExistingTree& existing) const {
    const ZipIndex* index = Index();
    if (index == nullptr) {
        return Writes{SpaceNeeded()};  // the extraction says what is wrong
    }
    Writes writes{payload_.size()};
    bool nothing = !index->Entries().empty();
    for (const ZipEntry& entry : index->Entries()) {
        const ExistingTree::Found found = entry.nameDecoded ? existing.Look(entry.name) : ExistingTree::Found{};
        if (entry.IsFolder()) {
            nothing = nothing && found.kind == ExistingTree::Kind::kFolder;
        } else if (found.kind != ExistingTree::Kind::kFile || found.size != entry.uncompressedSize ||
                   found.writeTime != entry.times.write) {
            writes.bytes += ClusterRounded(entry.uncompressedSize);
            nothing = false;
        } else if ((found.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0 || entry.times.write == 0) {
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

bool InstallAction::Repair() {
    const InstallPaths paths = MakeInstallPaths(platform_.services.AppDataFolder());
    if (paths.appDataDir.empty() || platform_.folders.Query(paths.scriptsDir, nullptr) != FsStatus::kOk) {
        return true;
    }
    const std::unique_ptr<InstallLock> lock = platform_.services.LockInstallTarget(paths.scriptsDir, {});
    if (!lock) {
        return false;
    }
    InstallTransaction transaction(platform_, paths.scriptsDir, options_.threads, Pack());
    TransactionFailure failure;
    return transaction.Recover(&failure) && DeleteOldArchives(paths);
}

// One run of the install: the state its steps share, and what it has made so far, which every way out
// before the commit takes away again.
class InstallAction::Steps {
  public:
    Steps(InstallAction& action, const InstallCallbacks& callbacks)
        : action_(action),
          callbacks_(callbacks),
          folders_(action.platform_.folders),
          services_(action.platform_.services),
          paths_(outcome_.paths) {}

    InstallOutcome Run() {
        if (!FindStand() || !Lock()) {
            return outcome_;
        }
        if (Cancelled() || !PrepareScriptsFolder()) {
            return Undo();
        }
        if (installedAlready_) {
            return outcome_;
        }
        if (Cancelled()) {
            return Undo();
        }
        Phase(InstallPhase::kWriting);
        if (!WriteArchive() || Cancelled() || !MakeStaging()) {
            return Undo();
        }
        Phase(InstallPhase::kExtracting);
        if (!Extract()) {
            return Undo();
        }
        Phase(InstallPhase::kFinishing);
        if (!CheckStaged()) {
            return Undo();
        }
        Commit();
        return outcome_;
    }

  private:
    // What this run has made, armed as each is made; the commit dismisses what the transaction takes over.
    struct Made {
        bool scriptsFolder = false;
        bool archive = false;
        bool staging = false;
    };

    void Phase(InstallPhase next) const {
        if (callbacks_.phase) {
            callbacks_.phase(next);
        }
    }

    // Asked between the steps and, by the extraction, after each entry.
    bool Cancelled() {
        if (callbacks_.cancelRequested && callbacks_.cancelRequested()) {
            outcome_.problem = InstallProblem::kCancelled;
            return true;
        }
        return false;
    }

    bool Unusable(const std::string& path, std::uint32_t error) {
        outcome_.problem = InstallProblem::kScriptsDirUnusable;
        outcome_.problemPath = path;
        outcome_.systemError = error;
        return false;
    }

    // The way out before the commit: what this run made goes, the newest first, and the folder is as it
    // was.
    InstallOutcome Undo() {
        if (made_.staging) {
            TransactionFailure discard;
            outcome_.leftovers = !transaction_->DiscardStaging(&discard);
        }
        if (made_.archive) {
            DeleteArchive();
        }
        if (made_.scriptsFolder) {
            UndoCreation();
        }
        return outcome_;
    }

    // The archive goes on every way out, and the mark after it.
    void DeleteArchive() {
        outcome_.archiveLeftBehind = !action_.DeleteArchive(paths_.archivePath);
        if (marked_ && (outcome_.archiveLeftBehind || !action_.DeleteArchive(mark_))) {
            outcome_.leftovers = true;  // the next install deletes both
        }
    }

    void UndoCreation() {
        if (folders_.RemoveFolder(paths_.scriptsDir) != FsStatus::kOk) {
            outcome_.leftovers = true;
        }
    }

    bool FindStand() {
        outcome_.paths = MakeInstallPaths(services_.AppDataFolder());
        if (paths_.appDataDir.empty()) {
            // Nothing is written anywhere: relative to the current folder, "Stand\Lua Scripts" would be
            // some other program's folder, if anything.
            outcome_.problem = InstallProblem::kAppDataUnknown;
            return false;
        }
        PathInfo info;
        const FsStatus status = folders_.Query(paths_.standDir, &info);
        if (status == FsStatus::kNotFound || (status == FsStatus::kOk && !info.isFolder)) {
            outcome_.problem = InstallProblem::kScriptsDirMissing;
            return false;
        }
        return status == FsStatus::kOk || Unusable(paths_.standDir, folders_.LastError());
    }

    // Nothing is written before the lock is held: a second install waits here for the first.
    bool Lock() {
        lock_ = services_.LockInstallTarget(paths_.scriptsDir, [this] {
            outcome_.waited = true;
            Phase(InstallPhase::kWaiting);
        });
        return lock_ != nullptr || Unusable(paths_.scriptsDir, services_.LastError());
    }

    // Asked before anything is written: a full disk found halfway costs the user a long wait for nothing.
    bool RoomFor(const std::string& folder, std::uint64_t needed) {
        outcome_.bytesNeeded = needed;
        std::uint64_t free = 0;
        if (!services_.FreeSpace(folder, &free)) {
            return true;  // cannot tell: a disk that fills up is still handled all or nothing
        }
        outcome_.bytesFree = free;
        if (free >= outcome_.bytesNeeded) {
            return true;
        }
        outcome_.problem = InstallProblem::kNotEnoughSpace;
        outcome_.problemPath = folder;
        return false;
    }

    // The scripts folder as an install can begin in it: made where Stand has none, repaired where a run
    // cut short left something; room enough on its volume.
    bool PrepareScriptsFolder() {
        // The pack proves a file found on the disk to be its own.
        transaction_.emplace(action_.platform_, paths_.scriptsDir, action_.options_.threads, action_.Pack());
        PathInfo info;
        const FsStatus status = folders_.Query(paths_.scriptsDir, &info);
        if (status == FsStatus::kNotFound) {
            if (!RoomFor(paths_.standDir, action_.SpaceNeeded())) {
                return false;
            }
            // Stand is there but has no scripts folder yet: this one folder is made, and taken away again
            // if the install fails.
            if (folders_.CreateFolder(paths_.scriptsDir) != FsStatus::kOk) {
                return Unusable(paths_.scriptsDir, folders_.LastError());
            }
            made_.scriptsFolder = true;
            return true;
        }
        if (status != FsStatus::kOk) {
            return Unusable(paths_.scriptsDir, folders_.LastError());
        }
        if (!info.isFolder) {
            return Unusable(paths_.scriptsDir, 0);
        }
        bool found = false;
        TransactionFailure failure;
        if (transaction_->Interrupted()) {
            Phase(InstallPhase::kRecovering);
        }
        if (!transaction_->Recover(&failure, &found)) {
            outcome_.problem = InstallProblem::kRecoveryFailed;
            outcome_.transactionFailure = failure;
            outcome_.problemPath = failure.path;
            outcome_.systemError = failure.systemError;
            return false;
        }
        outcome_.recovered = found;
        outcome_.setAsideDir = transaction_->SetAsideDir();
        (void)action_.DeleteOldArchives(paths_);
        // The scripts folder's listings, made once: for the space check, then for the comparison.
        existing_ = std::make_unique<ExistingTree>(folders_, paths_.scriptsDir);
        const Writes writes = action_.Measure(*existing_);
        if (!RoomFor(paths_.scriptsDir, writes.bytes)) {
            return false;
        }
        // Every file already as the pack has it, by its listing: nothing to write, stage or move.
        installedAlready_ = writes.nothing && !found;
        if (installedAlready_) {
            outcome_.filesUpToDate = writes.inPlace;
        }
        return true;
    }

    // "Lumo.zip" where that name is free, marked as the install's own first; a "Lumo.zip" that is there
    // (a file, a folder, a link) is the user's and is never touched: the payload takes the reserved name
    // instead. The whole payload in one write request.
    bool WriteArchive() {
        FileOperations& files = action_.platform_.files;
        const std::string folder = paths_.scriptsDir + kPathSeparator;
        mark_ = folder + std::string(kArchiveMarkName);
        if (folders_.Query(paths_.archivePath, nullptr) == FsStatus::kNotFound) {
            NativeFile raw = kNoFile;
            if (files.CreateForWriting(mark_, &raw) == FsStatus::kOk) {
                ScopedFile file(files, raw);
                marked_ = files.Finish(file.Get(), FileTimes{}, kAttrHidden);
            }
            if (!marked_) {
                (void)action_.DeleteArchive(mark_);
            }
        }
        if (!marked_) {
            outcome_.paths.archivePath = folder + std::string(kArchiveDraftName);
            (void)action_.DeleteArchive(paths_.archivePath);
        }
        made_.archive = true;
        if (!action_.WritePayload(paths_.archivePath, &outcome_.systemError)) {
            // Nothing is extracted from what the file holds now: a part of the payload.
            outcome_.problem = InstallProblem::kArchiveNotWritten;
            outcome_.problemPath = paths_.archivePath;
            return false;
        }
        return true;
    }

    bool MakeStaging() {
        TransactionFailure staging;
        if (!transaction_->CreateStaging(&staging)) {
            outcome_.problem = InstallProblem::kExtractionFailed;
            outcome_.extractFailure.step = ExtractStep::kTargetNotCreated;
            outcome_.extractFailure.outputPath = paths_.scriptsDir;
            outcome_.extractFailure.systemError = staging.systemError;
            return false;
        }
        made_.staging = true;
        return true;
    }

    // The pack into the staging folder, but for the files already in place as the pack has them.
    bool Extract() {
        const std::string& archive = paths_.archivePath;
        // The archive was written from the payload: its index is the payload's, and every entry read from
        // the file is compared with it.
        extractOptions_.index = action_.Index();
        extractOptions_.threads = action_.options_.threads;
        extractOptions_.flushFiles = action_.options_.flushFiles;
        extractOptions_.activity = callbacks_.activity;
        extractOptions_.reservedName = IsInstallerName;
        if (!made_.scriptsFolder) {
            // A file already as the pack has it is neither written nor moved: it stays where it is. After a
            // run cut short, whatever its listing says, every file is checked by its content.
            extractOptions_.compareWith = paths_.scriptsDir;
            extractOptions_.existing = existing_.get();
            extractOptions_.trustSizeAndTime = !outcome_.recovered;
        }
        outcome_.extractResult = extractor_.Extract(
            archive, transaction_->StagingDir(),
            [this](const ExtractProgressEvent& event) -> std::optional<bool> {
                if (callbacks_.progress) {
                    (void)callbacks_.progress(event);
                }
                return callbacks_.cancelRequested && callbacks_.cancelRequested() ? std::optional<bool>(false)
                                                                                  : std::nullopt;
            },
            extractOptions_);
        // The last look before the point of no return: from here on the install is finished, not cut short.
        if (outcome_.extractResult == ExtractResult::kDone && !Cancelled()) {
            return true;
        }
        if (outcome_.extractResult != ExtractResult::kDone) {
            outcome_.problem = InstallProblem::kExtractionFailed;
        }
        outcome_.extractFailure = extractor_.LastFailure();
        outcome_.extractFailure.outputPath = transaction_->VisiblePath(outcome_.extractFailure.outputPath);
        return false;
    }

    // The commit installs the pack, not whatever is in the staging folder now: a file a security program
    // took away (or changed) is extracted once more; if it is gone again, nothing changes.
    bool CheckStaged() {
        const std::string& archive = paths_.archivePath;
        // Every file of the pack, but those already in place as the pack has them, which were not staged.
        std::set<std::string, std::less<>> inPlace;
        for (const UpToDateFile& file : extractor_.UpToDate()) {
            inPlace.insert(file.path.substr(std::min(file.path.size(), paths_.scriptsDir.size() + 1)));
        }
        const PackContents* pack = action_.Pack();
        if (pack == nullptr) {
            outcome_.problem = InstallProblem::kExtractionFailed;
            outcome_.extractFailure.step = ExtractStep::kArchiveUnreadable;
            outcome_.extractFailure.outputPath = archive;
            return false;
        }
        std::vector<StagedFile> expected;
        for (const auto& [relative, file] : pack->Files()) {
            if (!inPlace.contains(relative)) {
                expected.push_back(StagedFile{relative, file.size});
            }
        }
        TransactionFailure failure;
        std::string wrong;
        bool staged = transaction_->CheckStaged(expected, &wrong, &failure);
        if (!staged && failure.step == TransactionStep::kNone && !wrong.empty()) {
            wrong.clear();
            staged =
                extractor_.Extract(archive, transaction_->StagingDir(), {}, extractOptions_) == ExtractResult::kDone &&
                transaction_->CheckStaged(expected, &wrong, &failure);
            if (!staged && wrong.empty() && failure.step == TransactionStep::kNone) {
                // The second extraction itself failed: the file it could not write is the one named.
                wrong = transaction_->VisiblePath(extractor_.LastFailure().outputPath);
            }
        }
        if (!staged) {
            outcome_.problem = failure.step != TransactionStep::kNone ? InstallProblem::kCommitFailed
                                                                      : InstallProblem::kStagedFileRemoved;
            outcome_.transactionFailure = failure;
            outcome_.problemPath = failure.step != TransactionStep::kNone ? failure.path : wrong;
            outcome_.systemError = failure.systemError;
        }
        return staged;
    }

    // The point of no return: the transaction owns the staging folder from here on; the archive goes
    // whatever happens, and a scripts folder this run made goes only with an undo that put all back.
    void Commit() {
        TransactionFailure failure;
        const InstallTransaction::CommitResult committed = transaction_->Commit(&failure);
        made_.staging = false;
        outcome_.leftovers = transaction_->LeftoversRemain();
        if (committed == InstallTransaction::CommitResult::kCommitted) {
            // Only now: a failed install must leave even the times of the files it did not replace alone.
            action_.FinishInPlace(extractor_.UpToDate());
            outcome_.filesInstalled = extractor_.FilesWritten();
            outcome_.filesUpToDate = extractor_.UpToDate().size();
        }
        outcome_.filesBackedUp = transaction_->FilesBackedUp();
        outcome_.backupDir = transaction_->BackupDir();
        outcome_.keptInPlaceDir = transaction_->KeptInPlaceDir();
        if (committed != InstallTransaction::CommitResult::kCommitted) {
            outcome_.problem = committed == InstallTransaction::CommitResult::kUndone ? InstallProblem::kCommitFailed
                                                                                      : InstallProblem::kUndoIncomplete;
            outcome_.transactionFailure = failure;
            outcome_.problemPath = failure.path;
            outcome_.systemError = failure.systemError;
        }
        made_.scriptsFolder = made_.scriptsFolder && committed == InstallTransaction::CommitResult::kUndone;
        (void)Undo();
    }

    InstallAction& action_;
    const InstallCallbacks& callbacks_;
    FolderOperations& folders_;
    SystemServices& services_;
    InstallOutcome outcome_;
    const InstallPaths& paths_;
    std::unique_ptr<InstallLock> lock_;
    std::optional<InstallTransaction> transaction_;
    std::unique_ptr<ExistingTree> existing_;
    bool installedAlready_ = false;
    Made made_;
    std::string mark_;
    bool marked_ = false;
    ZipExtractor extractor_{action_.platform_};
    ExtractOptions extractOptions_;
};

InstallOutcome InstallAction::Run(const InstallCallbacks& callbacks) {
    return Steps(*this, callbacks).Run();
}

InstallMessage InstallAction::Describe(const InstallOutcome& outcome) const {
    return DescribeOutcome(outcome, platform_.services, SpaceNeeded());
}

void InstallAction::Report(const InstallOutcome& outcome) const {
    const InstallMessage message = Describe(outcome);
    platform_.services.ShowMessage(message.text, message.caption, message.icon);
}

}  // namespace lumo
