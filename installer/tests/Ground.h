// Where a test of the file-system seam runs: the real file system, or the in-memory double under each of
// its rule sets, so that one table of cases holds the double to the platform it stands for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"
#include "platform/FileSystem.h"
#include "testing/MemoryFileSystem.h"

namespace lumo::test {

// Where a case runs: a fresh folder on the real file system, or in the double. Everything goes through
// the two interfaces, so that both are held to the same answers.
class Ground {
  public:
    enum class Kind { kSystem, kPortableDouble, kWindowsDouble };

    explicit Ground(Kind kind) : kind_(kind) {
        if (kind != Kind::kSystem) {
            double_ = std::make_unique<MemoryFileSystem>(
                kind == Kind::kWindowsDouble ? MemoryFileSystem::Rules::kWindows : MemoryFileSystem::Rules::kPortable);
            root_ = Native("C:\\ground");
            double_->AddFolder(Native("C:"));
            double_->AddFolder(root_);
        } else {
            temp_ = std::make_unique<TempFolder>();
            root_ = temp_->Path();
        }
    }

    FileOperations& files() { return double_ ? static_cast<FileOperations&>(*double_) : SystemFiles(); }
    FolderOperations& folders() { return double_ ? static_cast<FolderOperations&>(*double_) : SystemFoldersAtOnce(); }
    [[nodiscard]] const std::string& Root() const noexcept { return root_; }
    [[nodiscard]] std::string operator/(std::string_view relative) const {
        std::string path = root_;
        path += kPathSeparator;
        for (const char c : relative) {
            path += c == '/' ? kPathSeparator : c;
        }
        return path;
    }
    // A file open for writing is shared with nobody: Windows, and the double under its rules.
    [[nodiscard]] bool SharesNothing() const noexcept {
        return kind_ == Kind::kWindowsDouble || (kind_ == Kind::kSystem && kPathSeparator == '\\');
    }
    // Hidden is kept (POSIX has no such mark).
    [[nodiscard]] bool KeepsHidden() const noexcept { return kind_ != Kind::kSystem || kPathSeparator == '\\'; }

    void WriteBytes(const std::string& path, std::string_view bytes) {
        NativeFile file = kNoFile;
        ASSERT_EQ(files().CreateForWriting(path, &file), FsStatus::kOk) << path;
        ScopedFile owner(files(), file);
        ASSERT_TRUE(files().Write(file, bytes.data(), bytes.size()));
    }
    std::string ReadBytes(const std::string& path) {
        ScopedFile file(files(), files().OpenForReading(path));
        std::uint64_t size = 0;
        if (!file || !files().FileSize(file.Get(), &size)) {
            return "<unreadable>";
        }
        std::string bytes(static_cast<std::size_t>(size), '\0');
        std::size_t got = 0;
        return files().ReadAt(file.Get(), 0, bytes.data(), bytes.size(), &got) && got == bytes.size() ? bytes
                                                                                                      : "<unreadable>";
    }
    // Everything under the root, as relative paths with slashes, folders ending in one, sorted.
    std::vector<std::string> Tree() {
        std::vector<std::string> found;
        std::vector<std::string> todo{""};
        std::vector<FolderItem> items;
        while (!todo.empty()) {
            const std::string relative = todo.back();
            todo.pop_back();
            const std::string folder = relative.empty() ? root_ : *this / relative;
            if (folders().List(folder, &items) != FsStatus::kOk) {
                found.push_back(relative + "<unlisted>");
                continue;
            }
            for (const FolderItem& item : items) {
                const std::string name = relative.empty() ? item.name : relative + "/" + item.name;
                found.push_back(item.isFolder ? name + "/" : name);
                if (item.isFolder) {
                    todo.push_back(name);
                }
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

  private:
    Kind kind_;
    std::unique_ptr<TempFolder> temp_;
    std::unique_ptr<MemoryFileSystem> double_;
    std::string root_;
};

inline const auto kGrounds =
    ::testing::Values(Ground::Kind::kSystem, Ground::Kind::kPortableDouble, Ground::Kind::kWindowsDouble);

inline std::string GroundName(const ::testing::TestParamInfo<Ground::Kind>& param) {
    switch (param.param) {
        case Ground::Kind::kSystem:
            return "TheSystem";
        case Ground::Kind::kPortableDouble:
            return "TheDoublePortable";
        case Ground::Kind::kWindowsDouble:
            return "TheDoubleWindows";
    }
    return {};
}

}  // namespace lumo::test
