// Test support: a fresh temporary folder per test and UTF-8 paths into it, checked independently of
// the installer's own platform layer (through std::filesystem).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zip/ExtractResult.h"

namespace lumo {
class MemoryFileSystem;

// An extraction's result in a failed expectation, by its name.
void PrintTo(ExtractResult result, std::ostream* os);
}  // namespace lumo

namespace lumo::test {

// UTF-8 text to a path and back.
[[nodiscard]] std::filesystem::path FsPath(std::string_view utf8);
[[nodiscard]] std::string Utf8(const std::filesystem::path& path);

// A Windows path for the table-driven tests: kept as it is on Windows, with slashes elsewhere.
[[nodiscard]] std::string Native(std::string_view windowsPath);

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder in UTF-8, without a trailing separator.
    [[nodiscard]] const std::string& Path() const noexcept { return path_; }
    // A path inside it; slashes in `relative` become the platform's separator.
    [[nodiscard]] std::string operator/(std::string_view relative) const;

  private:
    std::string path_;
};

[[nodiscard]] std::string ReadFileBytes(std::string_view path);
void WriteFileBytes(std::string_view path, std::string_view bytes);
// Everything under `root`, as relative paths with slashes, folders ending in one, sorted.
[[nodiscard]] std::vector<std::string> ListTree(std::string_view root);

// The contents of the files of the in-memory platform a user can see: none under a hidden folder or
// under one of the installer's own names.
[[nodiscard]] std::multiset<std::string> VisibleContents(const MemoryFileSystem& fs);

}  // namespace lumo::test
