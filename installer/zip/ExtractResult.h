// What an extraction returns, and what it tells about a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SystemServices.h"
#include "zip/EntryName.h"
#include "zip/ZipReader.h"

namespace lumo {

// The results of ZipExtractor::Extract.
enum class [[nodiscard]] ExtractResult{
    kDone,     // every entry extracted, or a progress handler asked to stop
    kFailed,   // the archive or an entry failed
    kBadArgs,  // an argument is missing or empty, or there is no archive file
};

// Each result in plain words, for test and tool messages.
[[nodiscard]] constexpr std::string_view DescribeExtractResult(ExtractResult result) noexcept {
    switch (result) {
        case ExtractResult::kDone:
            return "done";
        case ExtractResult::kFailed:
            return "failed";
        case ExtractResult::kBadArgs:
            return "bad arguments";
    }
    return "unknown result";
}

// The step that failed.
enum class ExtractStep {
    kNone,
    kMissingArgument,
    kEmptyTarget,
    kArchiveMissing,
    kTargetNotCreated,
    kNotZipFile,
    kArchiveUnreadable,  // the file cannot be opened or its central directory read
    kEntryHeaderBad,     // an entry's records are damaged, disagree, or cannot be read
    kEntryUnsupported,   // an entry uses a method other than stored or deflate
    kNameRefused,
    kNameReserved,  // the first segment is one of the installer's own names in a scripts folder
    kFolderNotCreated,
    kFileNotCreated,
    kDataUnreadable,  // the entry's data cannot be read or inflated, or is shorter than stated
    kCrcMismatch,
    kWriteFailed,
    // Refusals of the pack rule (PackRule.h) that the steps above do not name.
    kEmptyArchive,           // an end record and nothing else
    kDataBeforeArchive,      // a readable archive, but something else before its first entry
    kEntryEncrypted,         // traditional or strong encryption, or WinZip AES (method 99)
    kLinkEntry,              // a symbolic link (Unix type 0120000)
    kSpecialEntry,           // a device, a FIFO or a socket
    kDuplicateName,          // another entry has exactly this name
    kNameDiffersOnlyInCase,  // another entry has this name as Windows compares names
    kNameNeededAsFolder,     // one entry is a file where another needs a folder of that name
};

// Each step in plain words; a new value must be worded here, or this does not compile.
[[nodiscard]] constexpr std::string_view DescribeExtractStep(ExtractStep step) noexcept {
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
        case ExtractStep::kNameReserved:
            return "the entry's name is reserved for the installer's own files";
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
        case ExtractStep::kEmptyArchive:
            return "the archive holds no entries";
        case ExtractStep::kDataBeforeArchive:
            return "the file holds something else before the archive (a self-extracting program, or data "
                   "put in front of it); only a plain ZIP archive is taken";
        case ExtractStep::kEntryEncrypted:
            return "the entry is encrypted (with a password, or WinZip AES), and is never extracted";
        case ExtractStep::kLinkEntry:
            return "the entry is a symbolic link, which a pack may not hold";
        case ExtractStep::kSpecialEntry:
            return "the entry is a device, a FIFO or a socket, which a pack may not hold";
        case ExtractStep::kDuplicateName:
            return "another entry has the same name";
        case ExtractStep::kNameDiffersOnlyInCase:
            return "another entry has the same name as Windows compares names (ignoring case)";
        case ExtractStep::kNameNeededAsFolder:
            return "a file and a folder would have the same name";
    }
    return "unknown step";
}

// Whose fault a failed step is, which decides what the user is advised to do.
enum class ExtractFault {
    kPack,    // the pack itself is damaged or refused: downloading the installer again is the advice
    kSystem,  // the disk or the system refused, or the call was wrong: the system's error code, if any, says more
};

// Each step's fault; a new value must be placed here, or this does not compile.
[[nodiscard]] constexpr ExtractFault FaultOf(ExtractStep step) noexcept {
    switch (step) {
        case ExtractStep::kNotZipFile:
        case ExtractStep::kArchiveUnreadable:
        case ExtractStep::kEntryHeaderBad:
        case ExtractStep::kEntryUnsupported:
        case ExtractStep::kNameRefused:
        case ExtractStep::kNameReserved:
        case ExtractStep::kDataUnreadable:
        case ExtractStep::kCrcMismatch:
        case ExtractStep::kEmptyArchive:
        case ExtractStep::kDataBeforeArchive:
        case ExtractStep::kEntryEncrypted:
        case ExtractStep::kLinkEntry:
        case ExtractStep::kSpecialEntry:
        case ExtractStep::kDuplicateName:
        case ExtractStep::kNameDiffersOnlyInCase:
        case ExtractStep::kNameNeededAsFolder:
            return ExtractFault::kPack;
        case ExtractStep::kNone:
        case ExtractStep::kMissingArgument:
        case ExtractStep::kEmptyTarget:
        case ExtractStep::kArchiveMissing:
        case ExtractStep::kTargetNotCreated:
        case ExtractStep::kFolderNotCreated:
        case ExtractStep::kFileNotCreated:
        case ExtractStep::kWriteFailed:
            return ExtractFault::kSystem;
    }
    return ExtractFault::kSystem;
}

struct ExtractFailure {
    ExtractStep step = ExtractStep::kNone;
    std::int64_t entryIndex = -1;  // -1 when no entry is concerned
    std::string entryName;         // decoded, or the stored bytes made printable
    std::string outputPath;        // where the entry was going, when known
    NameProblem nameProblem = NameProblem::kNone;
    ReadError readError = ReadError::kNone;
    std::uint32_t systemError = 0;  // the system's error code, 0 when there is none
    // The earlier entry whose name this one shares (or needs as a folder), for the name steps.
    std::int64_t otherIndex = -1;
    std::string otherName;
};

// The failure in plain words: the entry, the step, its details, the path, and the system's own text for
// its error code.
[[nodiscard]] std::string DescribeFailure(const ExtractFailure& failure, const SystemServices& services);

}  // namespace lumo
