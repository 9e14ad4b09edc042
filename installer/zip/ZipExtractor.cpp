// The extraction walk. Per file entry the hot path is one create, the writes, one call for times and
// attributes, then the closer's write-out and close (FileCloser.h), off the writer's path: folders are
// created only when the system says one is missing. When comparing, the folder to be replaced is listed
// once per folder the pack reaches (ExistingTree.h), so a file that is not there costs no call at all,
// one whose listing shows the entry's size and write time none either (when trusted), and any other a
// look, an open, the reads and a close.
//
// In parallel, the calling thread walks the central directory with a reader of its own, checks each
// entry and hands it to the pool, or does it itself when it needs no reading or writing (a folder, a
// file the listing takes as up to date); each writer has its own reader (so inflating is parallel too)
// and takes its entries in archive order. Entries whose paths could touch (the same name, or a file where
// another entry needs a folder) never run at the same time (PathConflictGuard.h), so the tree and the
// result are the ones the serial walk gives. Events are raised on the calling thread for the entries
// finished so far in archive order (InOrderRelease.h), so they come as in the serial walk, only later.
#include "zip/ZipExtractor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <zlib.h>

#include "platform/FolderTree.h"
#include "platform/PathRules.h"
#include "platform/Sync.h"
#include "platform/ThreadStart.h"
#include "text/LittleEndian.h"
#include "zip/EntryName.h"
#include "zip/FileCloser.h"
#include "zip/InOrderRelease.h"
#include "zip/PackRule.h"
#include "zip/PathConflictGuard.h"

namespace lumo {
namespace {

constexpr auto kActivityInterval = std::chrono::milliseconds(25);
// Existing files are read for their CRC-32 in pieces of this size.
constexpr std::size_t kCompareBufferSize = 128 * 1024;
// The attributes a file the extractor finishes never has.
constexpr std::uint32_t kNotFinishedAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem;

int Percent(std::uint32_t current, std::uint32_t total) noexcept {
    if (total == 0) {
        return 0;
    }
    // Exact integer arithmetic: 29 of 100 is 29 percent, not 28.999...
    return static_cast<int>(static_cast<std::uint64_t>(current) * 100 / total);
}

// The last entry that may still be started, the one signal that stops the pool's work: lowered to a
// failed entry and to the entry whose event the handler answered with stop, never raised again.
class LastToStart {
  public:
    [[nodiscard]] bool Allows(std::uint32_t index) const noexcept { return index <= last_.load(); }
    [[nodiscard]] std::uint32_t Last() const noexcept { return last_.load(); }
    void LowerTo(std::uint32_t index) noexcept {
        std::uint32_t seen = last_.load();
        while (index < seen && !last_.compare_exchange_weak(seen, index)) {
        }
    }

  private:
    std::atomic<std::uint32_t> last_{~std::uint32_t{0}};
};

// Credits an entry's share of the archive's bytes as its data is written: compressed bytes, in
// proportion to the uncompressed bytes written, exactly the entry's compressed size in the end.
class ByteMeter {
  public:
    ByteMeter(std::atomic<std::uint64_t>& total, std::uint64_t compressed, std::uint64_t uncompressed) noexcept
        : total_(total), compressed_(compressed), uncompressed_(uncompressed) {}
    ByteMeter(const ByteMeter&) = delete;
    ByteMeter& operator=(const ByteMeter&) = delete;
    ~ByteMeter() { Credit(compressed_); }

    void Wrote(std::uint64_t n) noexcept {
        written_ += n;
        if (uncompressed_ == 0) {
            return;
        }
        const double share =
            static_cast<double>(compressed_) * static_cast<double>(written_) / static_cast<double>(uncompressed_);
        Credit(std::min(compressed_, static_cast<std::uint64_t>(share)));
    }

  private:
    void Credit(std::uint64_t due) noexcept {
        if (due > credited_) {
            total_.fetch_add(due - credited_, std::memory_order_relaxed);
            credited_ = due;
        }
    }

    std::atomic<std::uint64_t>& total_;
    std::uint64_t compressed_;
    std::uint64_t uncompressed_;
    std::uint64_t written_ = 0;
    std::uint64_t credited_ = 0;
};

}  // namespace

// One Extract call: its settings and counters, and the work on each entry, which the calling thread and
// the writers share.
class ZipExtractor::Run {
  public:
    Run(ZipExtractor& owner, std::string_view archivePath, std::string_view targetFolder,
        const ExtractProgress& progress, const ExtractOptions& options) noexcept
        : owner_(owner),
          files_(owner.platform_.files),
          archivePath_(archivePath),
          targetFolder_(targetFolder),
          progress_(progress),
          options_(options) {
        if (options.existing != nullptr) {
            existing_ = options.existing;
        } else if (!options.compareWith.empty()) {
            ownExisting_ = std::make_unique<ExistingTree>(owner.platform_.folders, std::string(options.compareWith));
            existing_ = ownExisting_.get();
        }
    }

    // The pack rule over the whole central directory, before anything is written; false, with `failure`
    // filled, at the first entry it refuses.
    bool CheckUpFront(ZipReader& reader, ExtractFailure* failure);
    // Walks the entries of the opened reader; returns the result, with the first failure in `failure`.
    ExtractResult Walk(ZipReader& reader, unsigned threads, std::uint64_t archiveSize, ExtractFailure* failure);

    // True once the handler answered an entry's event with stop.
    [[nodiscard]] bool StopRequested() const noexcept { return stopRequested_; }
    // The closing event: everything counted so far counts as done.
    void RaiseClosing() {
        done_ = total_;
        bytesDone_ = std::max(bytesDone_.load(), bytesTotal_);
        (void)Raise(total_, total_);
    }
    // The files found up to date, in archive order, and the count of files written.
    void TakeResults(std::vector<UpToDateFile>* upToDate, std::size_t* written) {
        std::sort(upToDate_.begin(), upToDate_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        upToDate->clear();
        upToDate->reserve(upToDate_.size());
        for (auto& [index, file] : upToDate_) {
            upToDate->push_back(std::move(file));
        }
        *written = written_.load();
    }

  private:
    class Pool;

    [[nodiscard]] ExtractProgressEvent Event(std::uint32_t current, std::uint32_t total) const noexcept {
        ExtractProgressEvent event{Percent(current, total), current, total};
        event.done = done_;
        event.bytesDone = bytesDone_.load(std::memory_order_relaxed);
        event.bytesTotal = bytesTotal_;
        return event;
    }
    // Each writer's buffer: for the copy, and for reading files to compare when there are any.
    [[nodiscard]] std::size_t BufferSize() const noexcept {
        return existing_ != nullptr ? std::max<std::size_t>(kCopyBufferSize, kCompareBufferSize) : kCopyBufferSize;
    }
    // True when the handler answered false.
    bool Raise(std::uint32_t current, std::uint32_t total);
    // Raises the event of an entry just finished; false when the handler answered stop, which the run
    // then keeps.
    bool GoOnAfter(std::uint32_t index) {
        if (Raise(index, total_)) {
            stopRequested_ = true;
            return false;
        }
        return true;
    }
    void ReportActivity(std::uint32_t current, std::uint32_t total);
    // The entry's central record: the index's, else read by `reader`.
    const ZipEntry* CentralEntry(ZipReader& reader, std::uint32_t index) const {
        return index_ != nullptr ? &index_->Entries()[index] : reader.GetCentralEntry(index);
    }
    // The entry with its local header read, ready for its data; nullptr, with `failure` filled, when it
    // cannot be read or is not the one indexed.
    const ZipEntry* ReadEntry(ZipReader& reader, std::uint32_t index, ExtractFailure* failure) const;
    // Checks the entry the reader stands on and says where it goes; false, with `failure` filled, when
    // it cannot be extracted at all.
    bool Check(const ZipReader& reader, const ZipEntry* entry, std::uint32_t index, std::string* outputPath,
               ExtractFailure* failure) const;
    // Writes one checked entry; `serial` when on the calling thread, which then reports activity itself.
    // `key`: the ConflictKey of its name.
    bool Process(ZipReader& reader, const ZipEntry& entry, const std::string& outputPath, const std::string& key,
                 unsigned char* buffer, bool serial, ExtractFailure* failure);
    // True when the file under the entry's name in the compared folder already has its content; it is
    // then listed as up to date. Its bytes are credited to the meter as they are read.
    bool AlreadyThere(const ZipEntry& entry, unsigned char* buffer, bool serial, ByteMeter& meter);
    // Whether the listing alone takes the file found as the entry's (trustSizeAndTime).
    [[nodiscard]] bool ListingSays(const ZipEntry& entry, const ExistingTree::Found& found) const noexcept {
        return options_.trustSizeAndTime && found.kind == ExistingTree::Kind::kFile &&
               found.size == entry.uncompressedSize && entry.times.write != 0 && found.writeTime == entry.times.write &&
               (found.attributes & kNotFinishedAttributes) == 0;
    }
    // Whether the entry needs no reading or writing at all: a folder, or a file the listing takes as up to
    // date. The pool does those on the walking thread rather than hand them to a writer.
    [[nodiscard]] bool NeedsNoWriter(const ZipEntry& entry) const {
        return entry.IsFolder() || (existing_ != nullptr && ListingSays(entry, existing_->Look(entry.name)));
    }
    bool WriteFile(ZipReader& reader, const ZipEntry& entry, const std::string& outputPath, const std::string& key,
                   unsigned char* buffer, bool serial, ByteMeter& meter, ExtractFailure* failure);
    // The closer's failure, for an entry the walk reached, as the walk's own would be told.
    ExtractResult CloserFailed(ZipReader& reader, const FileCloser::Failure& failed, ExtractFailure* failure);
    ExtractResult Serial(ZipReader& reader, ExtractFailure* failure);

    ZipExtractor& owner_;
    FileOperations& files_;
    std::string_view archivePath_;
    std::string_view targetFolder_;
    const ExtractProgress& progress_;
    const ExtractOptions& options_;
    std::uint64_t bytesTotal_ = 0;
    std::atomic<std::uint64_t> bytesDone_{0};
    std::uint32_t done_ = 0;     // entries finished (calling thread only)
    std::uint32_t current_ = 0;  // the last entry reported (calling thread only)
    std::uint32_t total_ = 0;
    bool stopRequested_ = false;
    ExistingTree* existing_ = nullptr;
    std::unique_ptr<ExistingTree> ownExisting_;
    std::unique_ptr<PackRule> rule_;
    const ZipIndex* index_ = nullptr;  // options_.index, once the file is found to match it
    FileCloser* closer_ = nullptr;     // while walking
    Mutex upToDateMutex_;
    std::vector<std::pair<std::uint32_t, UpToDateFile>> upToDate_;
    std::atomic<std::size_t> written_{0};
    std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();
    std::uint64_t lastActivityBytes_ = 0;
};

bool ZipExtractor::Run::Raise(std::uint32_t current, std::uint32_t total) {
    current_ = current;
    if (!progress_) {
        return false;
    }
    const std::optional<bool> answer = progress_(Event(current, total));
    return answer.has_value() && !*answer;
}

void ZipExtractor::Run::ReportActivity(std::uint32_t current, std::uint32_t total) {
    if (!options_.activity) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t bytes = bytesDone_.load(std::memory_order_relaxed);
    if (now - lastActivity_ < kActivityInterval || bytes == lastActivityBytes_) {
        return;
    }
    lastActivity_ = now;
    lastActivityBytes_ = bytes;
    options_.activity(Event(current, total));
}

bool ZipExtractor::Run::CheckUpFront(ZipReader& reader, ExtractFailure* failure) {
    total_ = reader.EntryCount();
    if (const ZipIndex* index = options_.index;
        index != nullptr && index->ArchiveSize() == reader.ArchiveSize() && index->Entries().size() == total_) {
        index_ = index;
    }
    // Kept until the run ends: letting go of every name it holds is no work for the moment before
    // the first file.
    rule_ = std::make_unique<PackRule>(total_, options_.reservedName);
    PackRule& rule = *rule_;
    for (std::uint32_t i = 0; i < total_; ++i) {
        const ZipEntry* entry = CentralEntry(reader, i);
        ExtractFailure refusal;
        if (entry == nullptr) {
            (void)Check(reader, entry, i, nullptr, &refusal);  // which says why the record cannot be read
        } else if (rule.Admits(*entry, &refusal)) {
            continue;
        }
        *failure = std::move(refusal);
        return false;
    }
    return true;
}

bool ZipExtractor::Run::Check(const ZipReader& reader, const ZipEntry* entry, std::uint32_t index,
                              std::string* outputPath, ExtractFailure* failure) const {
    failure->entryIndex = index;
    if (entry == nullptr) {
        // The count comes from the central directory, so a bad entry is a failure, not the end.
        failure->entryName = reader.ErrorEntryName();
        failure->readError = reader.Error();
        failure->systemError = reader.SystemError();
        failure->step = reader.Error() == ReadError::kEncrypted           ? ExtractStep::kEntryEncrypted
                        : reader.Error() == ReadError::kUnsupportedMethod ? ExtractStep::kEntryUnsupported
                                                                          : ExtractStep::kEntryHeaderBad;
        return false;
    }
    // The pack rule passed the entry up front. Read once more here, its name is checked again for what
    // keeps the disk safe whatever became of the file since: no way out of the target, none of the
    // caller's own names.
    failure->nameProblem = entry->nameDecoded ? CheckEntryName(entry->name) : NameProblem::kUndecodable;
    if (failure->nameProblem != NameProblem::kNone ||
        (options_.reservedName != nullptr && options_.reservedName(entry->name))) {
        failure->step =
            failure->nameProblem != NameProblem::kNone ? ExtractStep::kNameRefused : ExtractStep::kNameReserved;
        failure->entryName = ShownName(*entry);
        return false;
    }
    *outputPath = ToOutputPath(targetFolder_, entry->name);
    return true;
}

const ZipEntry* ZipExtractor::Run::ReadEntry(ZipReader& reader, std::uint32_t index, ExtractFailure* failure) const {
    const ZipEntry* entry = reader.GetEntry(index);
    if (entry == nullptr) {
        std::string ignored;
        (void)Check(reader, entry, index, &ignored, failure);
        return nullptr;
    }
    if (index_ != nullptr && !SameEntry(*entry, index_->Entries()[index])) {
        failure->entryIndex = index;
        failure->entryName = ShownName(index_->Entries()[index]);
        failure->readError = ReadError::kBadCentralRecord;
        failure->step = ExtractStep::kEntryHeaderBad;
        return nullptr;
    }
    return entry;
}

bool ZipExtractor::Run::Process(ZipReader& reader, const ZipEntry& entry, const std::string& outputPath,
                                const std::string& key, unsigned char* buffer, bool serial, ExtractFailure* failure) {
    failure->entryIndex = entry.index;
    failure->entryName = entry.name;
    ByteMeter meter(bytesDone_, entry.compressedSize, entry.uncompressedSize);
    bool ok = true;
    if (entry.IsFolder()) {
        // A folder already there needs no staged one: the commit would only merge the two. Staged are
        // only the folders that are new, and those a written file needs.
        if (existing_ != nullptr && existing_->Look(entry.name).kind == ExistingTree::Kind::kFolder) {
            return true;
        }
        if (!CreateFolderWithParents(owner_.platform_.folders, outputPath)) {
            failure->step = ExtractStep::kFolderNotCreated;
            failure->systemError = owner_.platform_.folders.LastError();
            ok = false;
        }
    } else if (existing_ != nullptr && AlreadyThere(entry, buffer, serial, meter)) {
        ok = true;
    } else {
        ok = WriteFile(reader, entry, outputPath, key, buffer, serial, meter, failure);
        if (ok) {
            ++written_;
        }
    }
    if (!ok) {
        failure->outputPath = outputPath;
    }
    return ok;
}

bool ZipExtractor::Run::AlreadyThere(const ZipEntry& entry, unsigned char* buffer, bool serial, ByteMeter& meter) {
    const ExistingTree::Found found = existing_->Look(entry.name);
    if (found.kind != ExistingTree::Kind::kFile || found.size != entry.uncompressedSize) {
        return false;
    }
    const std::string path = ToOutputPath(existing_->Root(), entry.name);
    if (ListingSays(entry, found)) {
        const std::lock_guard<Mutex> guard(upToDateMutex_);
        upToDate_.emplace_back(entry.index, UpToDateFile{path, entry.times, false});
        return true;
    }
    // The size again through the handle: a listing may lag behind a file another program writes.
    ScopedFile file(files_, files_.OpenForReading(path));
    std::uint64_t size = 0;
    if (!file || !files_.FileSize(file.Get(), &size) || size != entry.uncompressedSize) {
        return false;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(kCompareBufferSize, size - offset));
        std::size_t got = 0;
        if (!files_.ReadAt(file.Get(), offset, buffer, ask, &got) || got != ask) {
            return false;
        }
        offset += got;
        crc = crc32(crc, buffer, static_cast<uInt>(got));
        meter.Wrote(got);
        if (serial) {
            ReportActivity(current_, total_);
        }
    }
    file.Close();
    if (static_cast<std::uint32_t>(crc) != entry.crc32) {
        return false;
    }
    // The times users and tools go by is the last write; the last access changes with every read (this
    // one's too), and the creation time cannot be set everywhere (Wine keeps its own).
    UpToDateFile upToDate{path, entry.times, false};
    upToDate.needsFinish = (entry.times.write != 0 && found.writeTime != entry.times.write) ||
                           (found.attributes & kNotFinishedAttributes) != 0;
    const std::lock_guard<Mutex> guard(upToDateMutex_);
    upToDate_.emplace_back(entry.index, std::move(upToDate));
    return true;
}

bool ZipExtractor::Run::WriteFile(ZipReader& reader, const ZipEntry& entry, const std::string& outputPath,
                                  const std::string& key, unsigned char* buffer, bool serial, ByteMeter& meter,
                                  ExtractFailure* failure) {
    const auto fail = [failure](ExtractStep step, std::uint32_t systemError) {
        failure->step = step;
        failure->systemError = systemError;
        return false;
    };
    // An earlier entry of the same name may still be open in the closer.
    closer_->Settle(key);
    NativeFile created = kNoFile;
    FsStatus status = files_.CreateForWriting(outputPath, &created);
    if (status == FsStatus::kParentMissing) {
        // The entry's folder has no entry of its own (or comes later): make it, then try once more;
        // the second attempt tells whether that worked.
        (void)CreateFolderWithParents(owner_.platform_.folders,
                                      std::string_view(outputPath).substr(0, ParentLength(outputPath)));
        status = files_.CreateForWriting(outputPath, &created);
    }
    if (status != FsStatus::kOk) {
        return fail(ExtractStep::kFileNotCreated, files_.LastError());
    }
    ScopedFile file(files_, created);
    for (;;) {
        const int n = reader.ReadData(buffer, kCopyBufferSize);
        if (n < 0) {
            failure->readError = reader.Error();
            return fail(ExtractStep::kDataUnreadable, reader.SystemError());
        }
        if (n == 0) {
            break;
        }
        if (!files_.Write(file.Get(), buffer, static_cast<std::size_t>(n))) {
            return fail(ExtractStep::kWriteFailed, files_.LastError());
        }
        meter.Wrote(static_cast<std::uint64_t>(n));
        if (serial) {
            ReportActivity(current_, total_);
        }
    }
    if (!reader.FinishData()) {
        failure->readError = reader.Error();
        return fail(
            reader.Error() == ReadError::kCrcMismatch ? ExtractStep::kCrcMismatch : ExtractStep::kDataUnreadable,
            reader.SystemError());
    }
    // Created writable and plain, the file gets its times and its final attributes only now that it is
    // complete.
    if (!files_.Finish(file.Get(), entry.times, kAttrNormal)) {
        return fail(ExtractStep::kWriteFailed, files_.LastError());
    }
    closer_->Hand(file.Detach(), entry.index, key);
    return true;
}

ExtractResult ZipExtractor::Run::Serial(ZipReader& reader, ExtractFailure* failure) {
    const auto buffer = std::make_unique<unsigned char[]>(BufferSize());
    std::string outputPath;
    for (std::uint32_t i = 0; i < total_; ++i) {
        ExtractFailure f;
        // What needs no reading, the index answers without the entry's local header.
        const ZipEntry* entry =
            index_ != nullptr && NeedsNoWriter(index_->Entries()[i]) ? &index_->Entries()[i] : ReadEntry(reader, i, &f);
        if (entry == nullptr || !Check(reader, entry, i, &outputPath, &f) ||
            !Process(reader, *entry, outputPath, ConflictKey(entry->name), buffer.get(), true, &f)) {
            *failure = std::move(f);
            return ExtractResult::kFailed;
        }
        ++done_;
        if (!GoOnAfter(i)) {
            break;
        }
    }
    return ExtractResult::kDone;
}

// The writers, and the calling thread's side of them: handing out the entries in archive order, keeping
// apart those whose paths could touch (PathConflictGuard) and raising the events in archive order
// (InOrderRelease). One signal stops the work, the last entry to start (LastToStart); the first failure
// counts when the serial walk would have reached it, at or before that entry.
class ZipExtractor::Run::Pool {
  public:
    // As many writers as the system gives, up to `threads`.
    Pool(Run& run, unsigned threads) : run_(run), capacity_(2 * threads) {
        workers_.reserve(threads);
        for (unsigned i = 0; i < threads && TryStartThread(workers_, [this] { Work(); }); ++i) {
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    [[nodiscard]] bool HasWriters() const noexcept { return !workers_.empty(); }
    // After Walk: no entry after this one was started on purpose.
    [[nodiscard]] std::uint32_t LastAllowed() const noexcept { return last_.Last(); }
    ~Pool() {
        {
            const std::lock_guard<Mutex> guard(mutex_);
            queue_.clear();
            dispatchOver_ = true;
        }
        workReady_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    ExtractResult Walk(ZipReader& reader, ExtractFailure* failure) {
        std::unique_lock<Mutex> lock(mutex_);
        std::string outputPath;
        for (std::uint32_t i = 0; i < run_.total_ && last_.Allows(i); ++i) {
            HandleCompletions(lock);
            while (queue_.size() >= capacity_ && last_.Allows(i)) {
                Wait(lock);
            }
            if (!last_.Allows(i)) {
                break;
            }
            lock.unlock();
            // What the handing out needs is all in the central record; the writer that takes the entry
            // reads its local header with its own reader.
            const ZipEntry* entry = run_.CentralEntry(reader, i);
            ExtractFailure f;
            const bool checked = run_.Check(reader, entry, i, &outputPath, &f);
            lock.lock();
            if (!checked) {
                Failed(i, std::move(f));
                break;
            }
            Job job{i, outputPath, ConflictKey(entry->name), entry->IsFolder()};
            while (!paths_.Admits(job.key, job.folder) && last_.Allows(i)) {
                Wait(lock);
            }
            if (!last_.Allows(i)) {
                break;
            }
            paths_.Enter(job.key, job.folder);
            ++inFlight_;
            if (run_.NeedsNoWriter(*entry)) {
                // Done here: a folder made in archive order before any later entry is handed out (a file
                // in it then finds it made, rather than failing to be created and making it itself: two
                // calls more, under Wine four round trips to its server); a file in place looked up. Handing
                // such an entry to a writer costs two thread wakes for nothing.
                lock.unlock();
                ExtractFailure folderFailure;
                const bool made = run_.Process(reader, *entry, job.outputPath, job.key, nullptr, false, &folderFailure);
                lock.lock();
                if (!made) {
                    last_.LowerTo(i);
                }
                finished_.push_back({i, made ? Outcome::kDone : Outcome::kFailed, std::move(folderFailure),
                                     std::move(job.key), job.folder});
                continue;
            }
            queue_.push_back(std::move(job));
            workReady_.notify_one();
        }
        dispatchOver_ = true;
        workReady_.notify_all();
        while (inFlight_ > 0) {
            Wait(lock);
        }
        // One past the last to start does not count: the walk would never have reached it.
        if (firstFailure_.has_value() && last_.Allows(static_cast<std::uint32_t>(firstFailure_->entryIndex))) {
            *failure = std::move(*firstFailure_);
            return ExtractResult::kFailed;
        }
        return ExtractResult::kDone;
    }

  private:
    struct Job {
        std::uint32_t index = 0;
        std::string outputPath;
        std::string key;  // ConflictKey of the entry's name
        bool folder = false;
    };
    enum class Outcome { kDone, kFailed, kNotStarted };
    struct Completion {
        std::uint32_t index = 0;
        Outcome outcome = Outcome::kNotStarted;
        ExtractFailure failure;
        std::string key;
        bool folder = false;
    };

    // Waits for a completion (or a while, to report activity), then deals with what came in.
    void Wait(std::unique_lock<Mutex>& lock) {
        if (finished_.empty()) {
            workDone_.wait_for(lock, kActivityInterval);
        }
        HandleCompletions(lock);
        lock.unlock();
        run_.ReportActivity(run_.current_, run_.total_);
        lock.lock();
    }

    // Under the lock.
    void Failed(std::uint32_t index, ExtractFailure failure) {
        last_.LowerTo(index);
        if (!firstFailure_.has_value() || failure.entryIndex < firstFailure_->entryIndex) {
            firstFailure_ = std::move(failure);
        }
    }

    // With the lock held on entry and on return; raises the events without it.
    void HandleCompletions(std::unique_lock<Mutex>& lock) {
        std::vector<Completion> finished = std::exchange(finished_, {});
        for (Completion& c : finished) {
            paths_.Leave(c.key, c.folder);
            --inFlight_;
            if (c.outcome == Outcome::kNotStarted) {
                continue;
            }
            ++run_.done_;
            if (c.outcome == Outcome::kFailed) {
                Failed(c.index, std::move(c.failure));
            }
            order_.Finished(c.index, c.outcome == Outcome::kDone);
        }
        const std::vector<std::uint32_t> released = order_.TakeReleased();
        if (released.empty()) {
            return;
        }
        lock.unlock();
        // Past the last to start, the serial walk would have stopped before the entry's event.
        for (auto it = released.begin(); it != released.end() && last_.Allows(*it); ++it) {
            if (!run_.GoOnAfter(*it)) {
                last_.LowerTo(*it);
                break;
            }
        }
        lock.lock();
    }

    // On a writer, with the writer's own reader.
    Outcome Extract(ZipReader& reader, const Job& job, unsigned char* buffer, ExtractFailure* failure) {
        if (!reader.IsOpen() && !reader.Open(run_.archivePath_)) {
            failure->entryIndex = job.index;
            failure->step = ExtractStep::kArchiveUnreadable;
            failure->readError = reader.Error();
            failure->systemError = reader.SystemError();
            return Outcome::kFailed;
        }
        const ZipEntry* entry = run_.ReadEntry(reader, job.index, failure);
        if (entry == nullptr) {
            return Outcome::kFailed;
        }
        return run_.Process(reader, *entry, job.outputPath, job.key, buffer, false, failure) ? Outcome::kDone
                                                                                             : Outcome::kFailed;
    }

    void Work() {
        ZipReader reader(run_.files_, run_.owner_.platform_.services);
        const auto buffer = std::make_unique<unsigned char[]>(run_.BufferSize());
        for (;;) {
            Job job;
            {
                std::unique_lock<Mutex> lock(mutex_);
                workReady_.wait(lock, [this] { return !queue_.empty() || dispatchOver_; });
                if (queue_.empty()) {
                    return;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            Outcome outcome = Outcome::kNotStarted;
            ExtractFailure failure;
            if (last_.Allows(job.index)) {
                outcome = Extract(reader, job, buffer.get(), &failure);
                if (outcome == Outcome::kFailed) {
                    last_.LowerTo(job.index);  // at once, so that the other writers start nothing later
                }
            }
            {
                const std::lock_guard<Mutex> guard(mutex_);
                finished_.push_back({job.index, outcome, std::move(failure), std::move(job.key), job.folder});
            }
            workDone_.notify_one();
        }
    }

    Run& run_;
    const std::size_t capacity_;
    std::vector<std::thread> workers_;
    LastToStart last_;

    Mutex mutex_;
    ConditionVariable workReady_;
    ConditionVariable workDone_;
    std::deque<Job> queue_;
    std::vector<Completion> finished_;
    bool dispatchOver_ = false;  // the writers end once the queue is empty

    // The calling thread's own, though kept under the lock for simplicity.
    std::size_t inFlight_ = 0;  // handed out and not yet seen finished
    PathConflictGuard paths_;
    InOrderRelease order_;
    std::optional<ExtractFailure> firstFailure_;
};

ExtractResult ZipExtractor::Run::Walk(ZipReader& reader, unsigned threads, std::uint64_t archiveSize,
                                      ExtractFailure* failure) {
    total_ = reader.EntryCount();
    bytesTotal_ = archiveSize;
    const bool serial = threads <= 1 || total_ <= 1;
    const unsigned writers = serial ? 1 : std::min<unsigned>(threads, total_);
    FileCloser closer(files_, options_.flushFiles, serial ? 0 : CloserThreads(writers));
    closer_ = &closer;
    ExtractResult result = ExtractResult::kDone;
    std::uint32_t lastStarted = ~std::uint32_t{0};
    bool walked = false;
    if (!serial) {
        Pool pool(*this, writers);
        if (pool.HasWriters()) {
            result = pool.Walk(reader, failure);
            lastStarted = pool.LastAllowed();
            walked = true;
        }
    }
    if (!walked) {
        // Serial, or not one writer could be made: the calling thread does it all.
        result = Serial(reader, failure);
    }
    const std::optional<FileCloser::Failure> unflushed = closer.Finish();
    closer_ = nullptr;
    if (unflushed.has_value() && unflushed->entry <= lastStarted &&
        (result == ExtractResult::kDone || unflushed->entry < static_cast<std::uint32_t>(failure->entryIndex))) {
        return CloserFailed(reader, *unflushed, failure);
    }
    return result;
}

ExtractResult ZipExtractor::Run::CloserFailed(ZipReader& reader, const FileCloser::Failure& failed,
                                              ExtractFailure* failure) {
    ExtractFailure f;
    f.entryIndex = failed.entry;
    if (const ZipEntry* entry = reader.GetEntry(failed.entry); entry != nullptr) {
        f.entryName = entry->name;
        f.outputPath = ToOutputPath(targetFolder_, entry->name);
    }
    f.step = ExtractStep::kWriteFailed;
    f.systemError = failed.systemError;
    *failure = std::move(f);
    return ExtractResult::kFailed;
}

ExtractResult ZipExtractor::Extract(std::optional<std::string_view> archivePath,
                                    std::optional<std::string_view> targetFolder, const ExtractProgress& progress,
                                    const ExtractOptions& options) noexcept {
    failure_ = ExtractFailure{};
    upToDate_.clear();
    filesWritten_ = 0;
    startedWriting_ = false;
    if (!archivePath.has_value() || !targetFolder.has_value()) {
        failure_.step = ExtractStep::kMissingArgument;
        return ExtractResult::kBadArgs;
    }
    const auto fail = [this](ExtractStep step, ExtractResult result, std::uint32_t systemError) {
        failure_.step = step;
        failure_.systemError = systemError;
        return result;
    };
    FolderOperations& folders = platform_.folders;
    ZipReader reader(platform_.files, platform_.services);
    Run run(*this, *archivePath, *targetFolder, progress, options);
    PathInfo archive;
    ExtractResult result = ExtractResult::kDone;
    // Everything that can refuse the archive comes before the first change on the disk.
    if (targetFolder->empty()) {
        result = fail(ExtractStep::kEmptyTarget, ExtractResult::kBadArgs, 0);
    } else if (folders.Query(*archivePath, &archive) != FsStatus::kOk) {
        result = fail(ExtractStep::kArchiveMissing, ExtractResult::kBadArgs, folders.LastError());
    } else if (!IsZipFile(platform_.files, *archivePath)) {
        result = fail(WhyNotZipFile(platform_.files, platform_.services, *archivePath), ExtractResult::kFailed, 0);
    } else if (!reader.Open(*archivePath)) {
        failure_.readError = reader.Error();
        result = fail(ExtractStep::kArchiveUnreadable, ExtractResult::kFailed, reader.SystemError());
    } else if (!run.CheckUpFront(reader, &failure_)) {
        result = ExtractResult::kFailed;
    } else if (folders.Query(*targetFolder, nullptr) != FsStatus::kOk && !MakeFolderChain(folders, *targetFolder)) {
        result = fail(ExtractStep::kTargetNotCreated, ExtractResult::kFailed, folders.LastError());
    } else {
        startedWriting_ = true;
        const unsigned threads = options.threads == 0 ? DefaultThreads() : std::min(options.threads, kMaxThreads);
        result = run.Walk(reader, threads, archive.size, &failure_);
    }
    run.TakeResults(&upToDate_, &filesWritten_);
    // Closed before the last event, so that a caller may do as it likes with the archive from then on.
    reader.Close();
    if (!run.StopRequested()) {
        run.RaiseClosing();
    }
    return result;
}

std::string ZipExtractor::DescribeLastFailure() const {
    return DescribeFailure(failure_, platform_.services);
}

}  // namespace lumo
