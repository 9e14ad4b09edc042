// Fuzz target for ZipReader and Extract: any bytes, read as an archive from memory (the input capped
// at 1 MiB), walked entry by entry, then extracted into an in-memory file system that stops the run at
// the first change outside the target folder, once serially and once by the writer pool, which must
// agree on the result, the first failure and, after a success, the tree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "install/InstallNames.h"
#include "testing/MemoryFileSystem.h"
#include "zip/ZipExtractor.h"
#include "zip/ZipReader.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 20;
constexpr std::uint64_t kMaxOutput = 8u << 20;  // an inflate bomb runs out of room instead of time

constexpr char kTarget[] = "root";

bool IsSlash(char c) {
    return c == '/' || c == '\\';
}

// Checked here on its own terms, not with the extractor's name check: the path must lie below the
// target, and no segment of what follows may lead back up or name a drive.
bool InsideTarget(std::string_view path) {
    const std::string_view target(kTarget);
    if (path.size() <= target.size() + 1 || path.substr(0, target.size()) != target || !IsSlash(path[target.size()])) {
        return false;
    }
    const std::string_view rest = path.substr(target.size() + 1);
    if (IsSlash(rest.front()) || rest.find(':') == 1 || rest.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !IsSlash(rest[end])) {
            ++end;
        }
        if (rest.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

void WalkEntries(lumo::MemoryFileSystem& fs) {
    lumo::ZipReader reader(fs, fs);
    if (!reader.Open("in.zip")) {
        return;
    }
    const auto buffer = std::make_unique<unsigned char[]>(16384);
    std::uint64_t budget = kMaxOutput;
    for (std::uint32_t i = 0; i < reader.EntryCount() && budget > 0; ++i) {
        const lumo::ZipEntry* entry = reader.GetEntry(i);
        if (entry == nullptr) {
            continue;
        }
        int n;
        while (budget > 0 && (n = reader.ReadData(buffer.get(), 16384)) > 0) {
            budget -= std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(n));
        }
        (void)reader.FinishData();
    }
    // Positioning backwards starts again from the first entry.
    if (reader.EntryCount() > 1) {
        (void)reader.GetEntry(0);
    }
}

struct Extraction {
    lumo::ExtractResult result = lumo::ExtractResult::kFailed;
    lumo::ExtractFailure failure;
    std::map<std::string, bool> tree;  // path, and whether a folder
    std::uint64_t bytes = 0;
};

Extraction Extract(const std::string& archive, unsigned threads) {
    lumo::MemoryFileSystem fs;
    fs.AddFile("in.zip", archive);
    fs.AddFolder(kTarget);
    fs.keepData = false;
    fs.spaceLeft = kMaxOutput;
    fs.onChange = [](std::string_view path) {
        if (!InsideTarget(path)) {
            std::fprintf(stderr, "written outside the target folder: %.*s\n", static_cast<int>(path.size()),
                         path.data());
            std::abort();
        }
    };
    lumo::ZipExtractor extractor(fs);
    int events = 0;
    lumo::ExtractOptions options;
    options.threads = threads;
    options.reservedName = lumo::IsInstallerName;  // as the installer extracts
    Extraction out;
    out.result = extractor.Extract(
        "in.zip", kTarget,
        [&events](const lumo::ExtractProgressEvent& e) {
            if (e.percent < 0 || e.percent > 100 || e.current > e.total || e.bytesDone > e.bytesTotal) {
                std::abort();
            }
            ++events;
            return std::optional<bool>();
        },
        options);
    if (out.result != lumo::ExtractResult::kDone && out.result != lumo::ExtractResult::kFailed) {
        std::abort();  // the archive exists and the target is set: never "bad arguments"
    }
    out.failure = extractor.LastFailure();
    if ((out.result == lumo::ExtractResult::kDone) != (out.failure.step == lumo::ExtractStep::kNone) || events < 1 ||
        fs.OpenCount() != 0) {
        std::abort();
    }
    for (const auto& [path, node] : fs.Nodes()) {
        out.tree.emplace(path, node.isFolder);
    }
    out.bytes = fs.bytesWritten;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    const std::string archive(reinterpret_cast<const char*>(data), size);
    {
        lumo::MemoryFileSystem fs;
        fs.AddFile("in.zip", archive);
        WalkEntries(fs);
    }
    const Extraction serial = Extract(archive, 1);
    const Extraction pooled = Extract(archive, 3);
    if (serial.result != pooled.result || serial.failure.entryIndex != pooled.failure.entryIndex ||
        serial.failure.step != pooled.failure.step ||
        (serial.result == lumo::ExtractResult::kDone && (serial.tree != pooled.tree || serial.bytes != pooled.bytes))) {
        const std::string_view serialResult = lumo::DescribeExtractResult(serial.result);
        const std::string_view pooledResult = lumo::DescribeExtractResult(pooled.result);
        std::fprintf(stderr, "serial and pooled extraction disagree: %.*s/%lld/%d against %.*s/%lld/%d\n",
                     static_cast<int>(serialResult.size()), serialResult.data(),
                     static_cast<long long>(serial.failure.entryIndex), static_cast<int>(serial.failure.step),
                     static_cast<int>(pooledResult.size()), pooledResult.data(),
                     static_cast<long long>(pooled.failure.entryIndex), static_cast<int>(pooled.failure.step));
        std::abort();
    }
    return 0;
}
