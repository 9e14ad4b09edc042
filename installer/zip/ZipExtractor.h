// Extracts every entry of a ZIP file on disk into a folder: folder entries become folders, file entries
// files. A small pool of writer threads, each with its own reader, does the work, so that the fixed
// cost of every file (its creation, its close, and the virus scanner's look at it) overlaps; serial
// mode does everything on the calling thread in archive order. It never deletes anything and never
// undoes what it wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "zip/EntryName.h"
#include "zip/ExistingTree.h"
#include "zip/ExtractResult.h"
#include "zip/ZipIndex.h"
#include "zip/ZipReader.h"

namespace lumo {

struct ExtractProgressEvent {
    int percent;                   // current * 100 / total, truncated; 0 while nothing is counted
    std::uint32_t current;         // the index of the entry just handled, or `total` for the closing event
    std::uint32_t total;           // entries in the archive; 0 until counted
    std::uint32_t done = 0;        // entries finished so far
    std::uint64_t bytesDone = 0;   // archive bytes behind the work done so far; never goes down
    std::uint64_t bytesTotal = 0;  // the archive file's size
};

// Raised on the calling thread after each entry, in archive order, and once at the end. Answering false
// stops the walk after that entry: no new entry is started (the result is still kDone); true or
// nothing lets it go on. The closing event's answer is not used.
using ExtractProgress = std::function<std::optional<bool>(const ExtractProgressEvent&)>;
// Raised on the calling thread between those events while data moves, at most every few tens of
// milliseconds, so that a bar can move during a long entry.
using ExtractActivity = std::function<void(const ExtractProgressEvent&)>;

struct ExtractOptions {
    // 0: DefaultThreads() (ThreadStart.h); 1: serial, everything on the calling thread in archive order.
    unsigned threads = 0;
    // Each file's data goes to the disk without waiting for the disk's cache (FileOperations::WriteOut),
    // so that one Barrier before the files are used makes them durable; where that cannot be done, each
    // is flushed whole before Extract returns. Either way a file that cannot be put there is a failure.
    bool flushFiles = false;
    ExtractActivity activity;
    // When set, the folder the extracted tree is to replace: each file entry is first compared with the
    // plain file under its name there (the size, then the CRC-32 of its content), and one that matches
    // is not written; UpToDate() lists it. Links, folders and what cannot be read are never a match.
    std::string_view compareWith;
    // When comparing: a file whose size and last-write time are the entry's, and which is neither
    // read-only, hidden nor system, is taken as up to date from the folder's listing alone, without
    // being read (as robocopy and rsync do). An edit that kept the file's old write time goes unnoticed.
    bool trustSizeAndTime = false;
    // Listings of compareWith already made (the space check's), to be used rather than made again.
    ExistingTree* existing = nullptr;
    // The index of the archive as it was written, when the caller has one: the up-front check and the
    // handing out go by it rather than read the directory again, and every entry read from the file must
    // be the one indexed (SameEntry), else it fails as a damaged record. Not used when the file's size or
    // entry count is not the index's.
    const ZipIndex* index = nullptr;
    // The names the caller keeps for itself (the installer's own): an entry it reserves is refused
    // (kNameReserved) by the pack rule up front and again as it is written. Unset, none is.
    ReservedNameCheck reservedName = nullptr;
};

// A file in the compared folder whose content is already the entry's.
struct UpToDateFile {
    std::string path;          // in the compared folder
    FileTimes times;           // the entry's
    bool needsFinish = false;  // its last-write time or its attributes are not yet the entry's
};

class ZipExtractor {
  public:
    // Entry data moves to the disk in pieces of this size.
    static constexpr unsigned kCopyBufferSize = 16384;
    static constexpr unsigned kMaxThreads = 32;  // asked for explicitly (ExtractOptions::threads)

    explicit ZipExtractor(const Platform& platform = SystemPlatform()) noexcept : platform_(platform) {}

    // kDone, kFailed or kBadArgs; a missing argument (nullopt) raises no event.
    // Each call keeps its state to itself, so one extractor runs one call at a time. A file that is no
    // archive, and an archive the pack rule (PackRule.h) refuses by its central directory, fail before
    // anything is written, the target folder included.
    [[nodiscard]] ExtractResult Extract(std::optional<std::string_view> archivePath,
                                        std::optional<std::string_view> targetFolder,
                                        const ExtractProgress& progress = {},
                                        const ExtractOptions& options = {}) noexcept;

    // What the last Extract call found wrong: the first failing entry in archive order, or step kNone
    // after a success.
    [[nodiscard]] const ExtractFailure& LastFailure() const noexcept { return failure_; }
    // The same in plain words, with the system's own text for its error code.
    [[nodiscard]] std::string DescribeLastFailure() const;
    // After the last Extract call: the files it found up to date (in archive order), and how many it
    // wrote.
    [[nodiscard]] const std::vector<UpToDateFile>& UpToDate() const noexcept { return upToDate_; }
    [[nodiscard]] std::size_t FilesWritten() const noexcept { return filesWritten_; }
    // Whether the last Extract call came as far as writing: a failure may then have left part of the
    // tree in the target folder, which the extractor never undoes.
    [[nodiscard]] bool StartedWriting() const noexcept { return startedWriting_; }

  private:
    class Run;

    Platform platform_;
    ExtractFailure failure_;
    std::vector<UpToDateFile> upToDate_;
    std::size_t filesWritten_ = 0;
    bool startedWriting_ = false;
};

}  // namespace lumo
