// Extracts every entry of a ZIP file on disk into a folder, in central-directory order: folder entries
// become folders, file entries files. It never deletes anything and never undoes what it wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ExtractResult.h"
#include "FileSystem.h"
#include "ZipReader.h"

namespace lumo {

struct ExtractProgressEvent {
    int percent;            // current * 100 / total, truncated; 0 while nothing is counted
    std::uint32_t current;  // the index of the entry just handled, or `total` for the closing event
    std::uint32_t total;    // entries in the archive; 0 until counted
};

// Raised after each entry and once at the end. Answering false stops the walk after that entry (the
// result is still kExtractDone); true or nothing lets it go on. The closing event's answer is not used.
using ExtractProgress = std::function<std::optional<bool>(const ExtractProgressEvent&)>;

class ZipExtractor {
  public:
    // Entry data moves to the disk in pieces of this size.
    static constexpr unsigned kCopyBufferSize = 16384;

    explicit ZipExtractor(FileSystem& fs = SystemFileSystem()) noexcept : fs_(fs) {}

    // kExtractDone, kExtractFailed or kExtractBadArgs; a missing argument (nullopt) raises no event.
    // Safe on any thread; each call keeps its state to itself, so one extractor runs one call at a time.
    [[nodiscard]] int Extract(std::optional<std::string_view> archivePath, std::optional<std::string_view> targetFolder,
                              const ExtractProgress& progress = {}) noexcept;

    // What the last Extract call found wrong; step kNone after a success.
    [[nodiscard]] const ExtractFailure& LastFailure() const noexcept { return failure_; }
    // The same in plain words, with the system's own text for its error code.
    [[nodiscard]] std::string DescribeLastFailure() const;

    // A file that starts with a local-file header whose first entry has a name of 1 to 32,767 bytes
    // (the signed 32-bit value at byte 24 is at least 1).
    [[nodiscard]] bool IsZipFile(std::string_view path) noexcept;
    // Makes sure the folder exists, creating whatever is missing of its chain.
    [[nodiscard]] bool MakeFolderChain(std::string_view path) noexcept;
    // Creates the folder and, where needed, its missing parents. An existing folder (or anything else
    // already under that name) counts as success; so does a bare drive ("C:").
    [[nodiscard]] bool CreateFolderWithParents(std::string_view path) noexcept;

  private:
    struct State {
        std::uint32_t total = 0;
        std::uint32_t current = 0;
        bool stopRequested = false;
    };

    [[nodiscard]] int Walk(std::string_view archivePath, std::string_view targetFolder, const ExtractProgress& progress,
                           ZipReader& reader, State& state) noexcept;
    [[nodiscard]] bool WriteEntryToFile(ZipReader& reader, const ZipEntry& entry, const std::string& outputPath,
                                        unsigned char* buffer) noexcept;
    void Record(ExtractStep step, std::uint32_t systemError) noexcept;
    [[nodiscard]] int Fail(ExtractStep step, int result, std::uint32_t systemError = 0) noexcept;

    FileSystem& fs_;
    ExtractFailure failure_;
};

}  // namespace lumo
