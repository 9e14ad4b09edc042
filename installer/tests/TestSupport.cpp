// Temporary folders and file helpers of the tests.
#include "TestSupport.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>

#include "platform/FileSystem.h"
#include "platform/PathRules.h"
#include "testing/MemoryFileSystem.h"

namespace lumo {

void PrintTo(ExtractResult result, std::ostream* os) {
    *os << DescribeExtractResult(result);
}

}  // namespace lumo

namespace lumo::test {

namespace fs = std::filesystem;

fs::path FsPath(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Native(std::string_view windowsPath) {
    std::string out(windowsPath);
    if (kPathSeparator == '/') {
        std::replace(out.begin(), out.end(), '\\', '/');
    }
    return out;
}

TempFolder::TempFolder() {
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) | seed());
    for (;;) {
        const fs::path candidate = fs::temp_directory_path() / ("lumo-test-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = Utf8(candidate);
            return;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code error;
    // Read-only files would stop the removal on Windows.
    for (auto it = fs::recursive_directory_iterator(FsPath(path_), error); !error && it != fs::end(it);
         it.increment(error)) {
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
    }
    fs::remove_all(FsPath(path_), error);
}

std::string TempFolder::operator/(std::string_view relative) const {
    std::string out = path_;
    out += kPathSeparator;
    for (const char c : relative) {
        out += c == '/' ? kPathSeparator : c;
    }
    return out;
}

std::string ReadFileBytes(std::string_view path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(std::string_view path, std::string_view bytes) {
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> ListTree(std::string_view root) {
    std::vector<std::string> items;
    const fs::path base = FsPath(root);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(base, error); !error && it != fs::end(it); it.increment(error)) {
        const std::u8string generic = it->path().lexically_relative(base).generic_u8string();
        std::string relative(generic.begin(), generic.end());
        if (it->is_directory()) {
            relative += '/';
        }
        items.push_back(std::move(relative));
    }
    std::sort(items.begin(), items.end());
    return items;
}

std::multiset<std::string> VisibleContents(const MemoryFileSystem& fs) {
    std::multiset<std::string> seen;
    const std::string own = FoldName(std::string(1, kPathSeparator) + ".lumo-");
    for (const auto& [path, node] : fs.Nodes()) {
        if (node.isFolder || FoldName(path).find(own) != std::string::npos) {
            continue;
        }
        bool visible = true;
        for (std::string_view folder = std::string_view(path).substr(0, ParentLength(path)); visible && !folder.empty();
             folder = folder.substr(0, ParentLength(folder))) {
            const MemoryFileSystem::Node* around = fs.Find(folder);
            visible = around == nullptr || (around->attributes & kAttrHidden) == 0;
        }
        if (visible) {
            seen.insert(node.data);
        }
    }
    return seen;
}

}  // namespace lumo::test
