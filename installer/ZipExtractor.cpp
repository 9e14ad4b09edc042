// The extraction walk. Per file entry the hot path is one create, the writes, one call for times and
// attributes, one close: folders are created only when the system says one is missing.
#include "ZipExtractor.h"

#include <memory>
#include <vector>

namespace lumo {
namespace {

// Rounds down: 2 of 3 gives 66. The product is taken in 64 bits because current * 100 no longer
// fits 32 bits once current reaches 42,949,673.
int Percent(std::uint32_t current, std::uint32_t total) noexcept {
    if (total == 0) {
        return 0;
    }
    // Exact integer arithmetic: 29 of 100 is 29 percent, not 28.999...
    return static_cast<int>(static_cast<std::uint64_t>(current) * 100 / total);
}

// Returns true when the handler answered false.
bool Raise(const ExtractProgress& progress, std::uint32_t current, std::uint32_t total) {
    if (!progress) {
        return false;
    }
    const std::optional<bool> answer = progress(ExtractProgressEvent{Percent(current, total), current, total});
    // A handler that gives no answer lets the walk go on, as a missing handler does; only an
    // explicit false stops it.
    return answer.has_value() && !*answer;
}

// Matches "C:" but not "C:\", so separators at the end must be gone before the call.
bool IsBareDrive(std::string_view path) noexcept {
    return kPathSeparator == '\\' && path.size() == 2 && path[1] == ':';
}

std::string_view TrimTrailingSeparators(std::string_view path) noexcept {
    while (path.size() > 1 && IsPathSeparator(path.back())) {
        path.remove_suffix(1);
    }
    return path;
}

// Length of the parent folder's path within `path`, 0 when there is none (or it is the root).
std::size_t ParentLength(std::string_view path) noexcept {
    // For "out/a//b.txt" the first loop stops at 7, where the name begins, and the second drops
    // both separators and returns 5, "out/a". A path ending in a separator would only lose that
    // separator, so callers trim first.
    std::size_t cut = path.size();
    while (cut > 0 && !IsPathSeparator(path[cut - 1])) {
        --cut;
    }
    while (cut > 0 && IsPathSeparator(path[cut - 1])) {
        --cut;
    }
    return cut;
}

}  // namespace

std::string_view DescribeExtractStep(ExtractStep step) noexcept {
    // There is no default case, so a compiler can warn when a new step has no text. The line after
    // the switch catches values outside the enumeration.
    switch (step) {
        case ExtractStep::kNone:
            return "nothing failed";
        case ExtractStep::kMissingArgument:
            return "an argument is missing";
        case ExtractStep::kEmptyTarget:
            return "the target folder is empty";
        case ExtractStep::kArchiveMissing:
            return "the archive file does not exist";
        case ExtractStep::kTargetNotCreated:
            return "the target folder cannot be created";
        case ExtractStep::kNotZipFile:
            return "the file is not a ZIP archive";
        case ExtractStep::kArchiveUnreadable:
            return "the archive cannot be read";
        case ExtractStep::kEntryHeaderBad:
            return "the entry's header is damaged";
        case ExtractStep::kEntryUnsupported:
            return "the entry is stored in a way that cannot be extracted";
        case ExtractStep::kNameRefused:
            return "the entry's name is refused";
        case ExtractStep::kFolderNotCreated:
            return "the folder cannot be created";
        case ExtractStep::kFileNotCreated:
            return "the file cannot be created";
        case ExtractStep::kDataUnreadable:
            return "the entry's data cannot be read";
        case ExtractStep::kCrcMismatch:
            return "the entry's data is corrupt (CRC-32 mismatch)";
        case ExtractStep::kWriteFailed:
            return "writing the file failed";
    }
    return "unknown step";
}

// Touches only these two fields, so the entry index, name, read error and path noted earlier
// survive into the report.
void ZipExtractor::Record(ExtractStep step, std::uint32_t systemError) noexcept {
    failure_.step = step;
    failure_.systemError = systemError;
}

int ZipExtractor::Fail(ExtractStep step, int result, std::uint32_t systemError) noexcept {
    Record(step, systemError);
    return result;
}

// An exception cannot leave this function: one thrown by the progress handler would end the
// program, so handlers must not throw.
int ZipExtractor::Extract(std::optional<std::string_view> archivePath, std::optional<std::string_view> targetFolder,
                          const ExtractProgress& progress) noexcept {
    failure_ = ExtractFailure{};
    if (!archivePath.has_value() || !targetFolder.has_value()) {
        return Fail(ExtractStep::kMissingArgument, kExtractBadArgs);
    }
    ZipReader reader(fs_);
    State state;
    const int result = Walk(*archivePath, *targetFolder, progress, reader, state);
    // The closing event goes out after a failure too, so only the result tells success from
    // failure. After a stop the handler is not called again, and its answer to the closing event
    // is ignored.
    if (!state.stopRequested) {
        state.current = state.total;
        (void)Raise(progress, state.current, state.total);
    }
    reader.Close();
    return result;
}

int ZipExtractor::Walk(std::string_view archivePath, std::string_view targetFolder, const ExtractProgress& progress,
                       ZipReader& reader, State& state) noexcept {
    if (targetFolder.empty()) {
        return Fail(ExtractStep::kEmptyTarget, kExtractBadArgs);
    }
    // Looked up before the target is made, so a missing archive leaves no new folder behind.
    if (!fs_.Query(archivePath, nullptr)) {
        return Fail(ExtractStep::kArchiveMissing, kExtractBadArgs, fs_.LastError());
    }
    if (!fs_.Query(targetFolder, nullptr) && !MakeFolderChain(targetFolder)) {
        return Fail(ExtractStep::kTargetNotCreated, kExtractFailed, fs_.LastError());
    }
    if (!IsZipFile(archivePath)) {
        return Fail(ExtractStep::kNotZipFile, kExtractFailed);
    }
    if (!reader.Open(archivePath)) {
        // Kept beside the step because Fail sets only the step and the system error.
        failure_.readError = reader.Error();
        return Fail(ExtractStep::kArchiveUnreadable, kExtractFailed, reader.SystemError());
    }
    state.total = reader.EntryCount();

    // One buffer serves every entry, so the loop does not allocate one per file.
    const auto buffer = std::make_unique<unsigned char[]>(kCopyBufferSize);
    std::string outputPath;
    for (std::uint32_t i = 0; i < state.total; ++i) {
        const ZipEntry* entry = reader.GetEntry(i);
        if (entry == nullptr) {
            // The count comes from the central directory, so a bad entry is a failure, not the end.
            failure_.entryIndex = i;
            failure_.entryName = reader.ErrorEntryName();
            failure_.readError = reader.Error();
            const bool unsupported =
                reader.Error() == ReadError::kUnsupportedMethod || reader.Error() == ReadError::kEncrypted;
            return Fail(unsupported ? ExtractStep::kEntryUnsupported : ExtractStep::kEntryHeaderBad, kExtractFailed,
                        reader.SystemError());
        }
        // Noted before anything can go wrong with this entry, so each failure below already
        // carries its index and name.
        failure_.entryIndex = i;
        failure_.entryName = entry->nameDecoded ? entry->name : PrintableName(entry->storedName);
        // The name must pass before an output path is built from it: a refused name creates
        // nothing, though files from earlier entries stay on disk.
        failure_.nameProblem = entry->nameDecoded ? CheckEntryName(entry->name) : NameProblem::kUndecodable;
        if (failure_.nameProblem != NameProblem::kNone) {
            return Fail(ExtractStep::kNameRefused, kExtractFailed);
        }
        outputPath = ToOutputPath(targetFolder, entry->name);
        if (entry->IsFolder()) {
            if (!CreateFolderWithParents(outputPath)) {
                failure_.outputPath = outputPath;
                return Fail(ExtractStep::kFolderNotCreated, kExtractFailed, fs_.LastError());
            }
        } else if (!WriteEntryToFile(reader, *entry, outputPath, buffer.get())) {
            // WriteEntryToFile has already recorded the step and system error; calling Fail here
            // would overwrite them, so only the path is added.
            failure_.outputPath = outputPath;
            return kExtractFailed;
        }
        // The index counts from zero: four entries report 0, 25, 50 and 75 percent, and the
        // closing event in Extract brings 100.
        state.current = i;
        if (Raise(progress, state.current, state.total)) {
            // A stop is not a failure: the loop ends, the files written so far stay, and the
            // result is kExtractDone as after a full run.
            state.stopRequested = true;
            break;
        }
    }
    // Drops the index and name noted for the last entry, which would otherwise read as a failure.
    failure_ = ExtractFailure{};
    return kExtractDone;
}

bool ZipExtractor::WriteEntryToFile(ZipReader& reader, const ZipEntry& entry, const std::string& outputPath,
                                    unsigned char* buffer) noexcept {
    NativeFile created = kNoFile;
    FsStatus status = fs_.CreateForWriting(outputPath, entry.attributes, &created);
    if (status == FsStatus::kParentMissing) {
        // The entry's folder has no entry of its own (or comes later): make it, then try once more;
        // the second attempt tells whether that worked.
        (void)CreateFolderWithParents(std::string_view(outputPath).substr(0, ParentLength(outputPath)));
        status = fs_.CreateForWriting(outputPath, entry.attributes, &created);
    }
    if (status != FsStatus::kOk) {
        Record(ExtractStep::kFileNotCreated, fs_.LastError());
        return false;
    }
    // Owns the handle from here on, so every return below closes the file. A failure does not
    // delete what was already written.
    ScopedFile file(fs_, created);
    for (;;) {
        // Negative means the read failed, zero the end of the data, and a positive count may be
        // less than the buffer holds.
        const int n = reader.ReadData(buffer, kCopyBufferSize);
        if (n < 0) {
            failure_.readError = reader.Error();
            Record(ExtractStep::kDataUnreadable, reader.SystemError());
            return false;
        }
        if (n == 0) {
            break;
        }
        if (!fs_.Write(file.Get(), buffer, static_cast<std::size_t>(n))) {
            Record(ExtractStep::kWriteFailed, fs_.LastError());
            return false;
        }
    }
    // Asked only once the data has been read to its end. A CRC mismatch therefore shows up when
    // the bytes are already in the output file.
    if (!reader.FinishData()) {
        failure_.readError = reader.Error();
        Record(reader.Error() == ReadError::kCrcMismatch ? ExtractStep::kCrcMismatch : ExtractStep::kDataUnreadable,
               reader.SystemError());
        return false;
    }
    // What matters is written; a file system that keeps no times is no reason to fail the entry.
    (void)fs_.FinishExtractedFile(file.Get(), entry.times);
    return true;
}

bool ZipExtractor::IsZipFile(std::string_view path) noexcept {
    ScopedFile file(fs_, fs_.OpenForReading(path));
    if (!file) {
        return false;
    }
    unsigned char head[32];
    std::size_t got = 0;
    // A file shorter than 32 bytes is refused here, before its bytes are looked at.
    if (!fs_.ReadAt(file.Get(), 0, head, sizeof head, &got) || got != sizeof head) {
        return false;
    }
    // The signature of a local file header must stand at the very start, so an archive with no
    // entries, or with other data in front, is refused.
    if (head[0] != 0x50 || head[1] != 0x4B || head[2] != 0x03 || head[3] != 0x04) {
        return false;
    }
    // Put together low byte first, then compared as signed: bytes 00 00 09 00 give 589,824 and
    // pass, four zeros fail, and so does a last byte of 0x80 or more, which makes the value
    // negative.
    const std::uint32_t value = static_cast<std::uint32_t>(head[24]) | (static_cast<std::uint32_t>(head[25]) << 8) |
                                (static_cast<std::uint32_t>(head[26]) << 16) |
                                (static_cast<std::uint32_t>(head[27]) << 24);
    return static_cast<std::int32_t>(value) >= 1;
}

bool ZipExtractor::MakeFolderChain(std::string_view path) noexcept {
    return fs_.Query(path, nullptr) || CreateFolderWithParents(path);
}

// After a false, callers read fs_.LastError() for the report, so no other file system call may
// come between the failing one and the return.
bool ZipExtractor::CreateFolderWithParents(std::string_view path) noexcept {
    const std::string_view folder = TrimTrailingSeparators(path);
    // ParentLength gives 0 for a bare name, so WriteEntryToFile can arrive here with an empty
    // path.
    if (folder.empty()) {
        return false;
    }
    if (IsBareDrive(folder)) {
        return true;
    }
    FsStatus status = fs_.CreateFolder(folder);
    // A folder that already exists counts as made, since an earlier file or folder entry may have
    // created it.
    if (status == FsStatus::kOk || status == FsStatus::kAlreadyExists) {
        return true;
    }
    // Only a missing parent can be cured by making folders further up; anything else ends the
    // attempt.
    if (status != FsStatus::kParentMissing) {
        return false;
    }
    // Walk up to the deepest folder that exists (or can be made), then create the rest downwards. No
    // recursion: a hostile name may hold thousands of segments.
    std::vector<std::size_t> missing{folder.size()};
    // With "out/a/b" and nothing on disk, 7 is already in the list, "out/a" fails and adds 5, then
    // "out" is created and ends the walk.
    for (std::size_t end = folder.size();;) {
        end = ParentLength(folder.substr(0, end));
        if (end == 0 || IsBareDrive(folder.substr(0, end))) {
            break;  // the root of the path, which exists if anything does
        }
        status = fs_.CreateFolder(folder.substr(0, end));
        if (status == FsStatus::kOk || status == FsStatus::kAlreadyExists) {
            break;
        }
        if (status != FsStatus::kParentMissing) {
            return false;
        }
        missing.push_back(end);
    }
    // The lengths were collected deepest first, so going backwards makes each parent before its
    // child: "out/a", then "out/a/b".
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        status = fs_.CreateFolder(folder.substr(0, *it));
        // Another process may have made the folder since the walk up, so finding it there is no
        // error.
        if (status != FsStatus::kOk && status != FsStatus::kAlreadyExists) {
            return false;
        }
    }
    return true;
}

std::string ZipExtractor::DescribeLastFailure() const {
    const ExtractFailure& f = failure_;
    std::string text;
    // A negative index means the failure came before any entry was reached, so the text starts
    // with the step itself.
    if (f.entryIndex >= 0) {
        text += "entry " + std::to_string(f.entryIndex);
        if (!f.entryName.empty()) {
            text += " \"" + f.entryName + "\"";
        }
        text += ": ";
    }
    text += DescribeExtractStep(f.step);
    if (f.nameProblem != NameProblem::kNone) {
        text += ": ";
        text += DescribeNameProblem(f.nameProblem);
    }
    if (f.readError != ReadError::kNone) {
        text += ": ";
        text += DescribeReadError(f.readError);
    }
    if (!f.outputPath.empty()) {
        text += " (" + f.outputPath + ")";
    }
    // Zero stands for no system error. A full text reads: entry 3 "a/b.txt": writing the file
    // failed (out/a/b.txt), followed by the system's own words and the number.
    if (f.systemError != 0) {
        text += ": " + fs_.ErrorText(f.systemError) + " (system error " + std::to_string(f.systemError) + ")";
    }
    return text;
}

}  // namespace lumo
