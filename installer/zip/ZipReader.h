// Entry-level ZIP reading on minizip and zlib: the central directory walked in order, each entry's
// local header checked, its data read stored or inflated and checked against its size and CRC-32.
// The archive is read through the platform layer by minizip's file callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/SystemServices.h"
#include "zip/ZipEntry.h"

namespace lumo {

enum class ReadError {
    kNone,
    kCannotOpen,          // the archive file could not be opened
    kNoCentralDirectory,  // no end record or central directory that can be read
    kCountMismatch,       // the end record's entry count does not use up the central directory exactly
    kNotOpen,
    kBadIndex,
    kBadCentralRecord,
    kBadLocalHeader,     // missing, or disagrees with the central record
    kUnsupportedMethod,  // a compression method other than stored (0) or deflate (8)
    kEncrypted,
    kReadFailed,    // the system failed a read; SystemError() tells why
    kDataCorrupt,   // the deflate stream is broken
    kSizeMismatch,  // the data ended before the stated size
    kCrcMismatch,
    kOverlap,         // the entry's local header or data lies inside another entry's, or in the directory
    kFolderWithData,  // a folder entry that states a size or carries data
    // The local header's name (its bytes, or a Unicode Path field there) is not the central record's:
    // one archive telling two names, which tools read differently.
    kLocalNameDiffers,
};

// Each error in plain words; a new value must be worded here, or this does not compile.
[[nodiscard]] constexpr std::string_view DescribeReadError(ReadError error) noexcept {
    switch (error) {
        case ReadError::kNone:
            return "no error";
        case ReadError::kCannotOpen:
            return "the archive file cannot be opened";
        case ReadError::kNoCentralDirectory:
            return "the archive has no readable central directory";
        case ReadError::kNotOpen:
            return "no archive is open";
        case ReadError::kBadIndex:
            return "there is no entry with that number";
        case ReadError::kBadCentralRecord:
            return "the entry's central directory record is damaged";
        case ReadError::kBadLocalHeader:
            return "the entry's local header is missing or disagrees with the central directory";
        case ReadError::kUnsupportedMethod:
            return "the entry uses a compression method other than stored or deflate";
        case ReadError::kEncrypted:
            return "the entry is encrypted";
        case ReadError::kReadFailed:
            return "reading the archive file failed";
        case ReadError::kDataCorrupt:
            return "the entry's compressed data is damaged";
        case ReadError::kSizeMismatch:
            return "the entry's data is shorter than its stated size";
        case ReadError::kCrcMismatch:
            return "the entry's data does not match its CRC-32";
        case ReadError::kCountMismatch:
            return "the end record's entry count does not match the central directory";
        case ReadError::kOverlap:
            return "the entry's data overlaps another entry or the central directory";
        case ReadError::kFolderWithData:
            return "the folder entry carries data";
        case ReadError::kLocalNameDiffers:
            return "the entry's local header names another file than the central directory";
    }
    return "unknown error";
}

class ZipReader {
  public:
    // Largest entry name and extra field the format can hold: names are never cut short.
    static constexpr std::size_t kMaxFieldSize = 0xFFFF;

    ZipReader(FileOperations& files, const SystemServices& services) noexcept;
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens the archive by its end-of-central-directory record and stands on the first entry. Walks the
    // central directory once first: its records must fill it exactly, and their local-header offsets are
    // kept (sorted), so that GetEntry can tell an entry whose data runs into another one.
    [[nodiscard]] bool Open(std::string_view archivePath) noexcept;
    void Close() noexcept;
    [[nodiscard]] bool IsOpen() const noexcept;
    // The number of entries the central directory declares.
    [[nodiscard]] std::uint32_t EntryCount() const noexcept;
    // The size of the open archive file; 0 when none is open.
    [[nodiscard]] std::uint64_t ArchiveSize() const noexcept;

    // Goes to entry `index` (forward one entry at a time, back to the first for an earlier one), reads
    // its central record, checks its local header and reads its local extra field. The entry's data is
    // then open for ReadData. nullptr on failure; the pointer stays valid until the next call.
    [[nodiscard]] const ZipEntry* GetEntry(std::uint32_t index) noexcept;
    // Goes to entry `index` as GetEntry does, but reads its central record only: the name, the kind,
    // how it is stored, its sizes and attributes; no local header, no data (ReadData refuses), and the
    // times are the DOS time's. For the checks the central directory alone can answer.
    [[nodiscard]] const ZipEntry* GetCentralEntry(std::uint32_t index) noexcept;

    // Up to `size` bytes of the current entry's data: the count read, 0 at its end, -1 on an error.
    [[nodiscard]] int ReadData(void* buffer, unsigned size) noexcept;
    // Closes the entry's data; true only when all of it was read with its stated size and CRC-32.
    [[nodiscard]] bool FinishData() noexcept;

    [[nodiscard]] ReadError Error() const noexcept;
    // The name of the entry that the last GetEntry failure concerns, from its central record (decoded
    // where it can be, else its bytes made printable); empty when that record could not be read.
    [[nodiscard]] const std::string& ErrorEntryName() const noexcept;
    // The system's error code behind kCannotOpen or kReadFailed, else 0.
    [[nodiscard]] std::uint32_t SystemError() const noexcept;

  private:
    struct State;
    [[nodiscard]] ReadError ScanCentralDirectory(std::uint64_t entries) noexcept;
    // Positions minizip on entry `index` and fills the entry from its central record.
    [[nodiscard]] ReadError ReadCentralRecord(std::uint32_t index) noexcept;
    // The same, with a failure recorded as GetEntry reports it.
    [[nodiscard]] bool ReadCentral(std::uint32_t index) noexcept;
    // Records the failure (with the current entry's name when `named`) and answers nullptr.
    const ZipEntry* Fail(ReadError error, bool named) noexcept;
    // Also gives where the entry's local header begins.
    [[nodiscard]] ReadError CheckDataSpan(std::uint64_t nameSize, std::uint64_t localExtraSize,
                                          std::uint64_t compressedSize, std::uint64_t* localHeader) noexcept;
    FileOperations& files_;
    const SystemServices& services_;
    std::unique_ptr<State> state_;
};

}  // namespace lumo
