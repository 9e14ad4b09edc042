// What an extraction returns, and what it tells about a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zip/EntryName.h"
#include "zip/ZipReader.h"

namespace lumo {

// The results of ZipExtractor::Extract.
inline constexpr int kExtractDone = 1;      // every entry extracted, or a progress handler asked to stop
inline constexpr int kExtractFailed = 0;    // the archive or an entry failed
inline constexpr int kExtractBadArgs = -1;  // an argument is missing or empty, or there is no archive file

// The step that failed.
enum class ExtractStep {
    kNone,
    kMissingArgument,
    kEmptyTarget,
    kArchiveMissing,
    kTargetNotCreated,
    kNotZipFile,
    kArchiveUnreadable,  // the file cannot be opened or its central directory read
    kEntryHeaderBad,     // an entry's records are damaged or cannot be read
    kEntryUnsupported,   // an entry is encrypted or uses a method other than stored or deflate
    kNameRefused,
    kNameReserved,  // the first segment is one of the installer's own names in a scripts folder
    kFolderNotCreated,
    kFileNotCreated,
    kDataUnreadable,  // the entry's data cannot be read or inflated, or is shorter than stated
    kCrcMismatch,
    kWriteFailed,
};

struct ExtractFailure {
    ExtractStep step = ExtractStep::kNone;
    std::int64_t entryIndex = -1;  // -1 when no entry is concerned
    std::string entryName;         // decoded, or the stored bytes made printable
    std::string outputPath;        // where the entry was going, when known
    NameProblem nameProblem = NameProblem::kNone;
    ReadError readError = ReadError::kNone;
    std::uint32_t systemError = 0;  // the system's error code, 0 when there is none
};

[[nodiscard]] std::string_view DescribeExtractStep(ExtractStep step) noexcept;

}  // namespace lumo
