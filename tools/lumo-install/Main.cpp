// lumo-install: the installer's install sequence without its window, for benchmarks and scripting.
//
//   lumo-install [--threads N] [--close-delay-us N] [--written-close-delay-us N] [--no-flush] [--phases]
//                PACK.zip
//
// Reads the pack into memory as the program carries it, then installs it into "Stand/Lua Scripts" under
// the application-data folder (on Linux $XDG_DATA_HOME or ~/.local/share) exactly as the install button
// does, and prints what the window's box would say, then how many files were written, how many were
// already up to date and how many replaced ones were kept in the backup folder. The options are for
// measuring: the writer pool's size (1 is serial), a pause after every file close or only after closing
// a file written (as a virus scanner causes on Windows), staged files not flushed to the disk before the commit, and
// with --phases, on stderr, each phase's time and what it spent it on: the file-system calls of each
// kind, how many and their time summed over the threads.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "install/InstallAction.h"
#include "testing/FileDecorators.h"

namespace {

int Usage() {
    std::fputs(
        "usage: lumo-install [--threads N] [--close-delay-us N] [--written-close-delay-us N] [--no-flush] [--phases] "
        "PACK.zip\n",
        stderr);
    return 2;
}

bool ParseCount(const char* text, unsigned long* value) {
    char* end = nullptr;
    *value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0';
}

// The calls of each kind, by phase.
enum Kind {
    kOpen,
    kCreate,
    kRead,
    kWrite,
    kWriteOut,
    kFlush,
    kFinish,
    kClose,
    kQuery,
    kList,
    kMove,
    kRemove,
    kFolder,
    kAttributes,
    kKinds
};
constexpr const char* kKindNames[kKinds] = {"open",  "create", "read", "write", "write-out", "flush", "finish",
                                            "close", "query",  "list", "move",  "remove",    "mkdir", "attributes"};
constexpr int kPhases = 6;  // InstallPhase's, and the time before the first
constexpr const char* kPhaseNames[kPhases] = {"starting",   "waiting",   "repairing", "writing the archive",
                                              "extracting", "committing"};

struct Costs {
    std::atomic<int> phase{0};
    std::array<std::array<std::atomic<std::uint64_t>, kKinds>, kPhases> calls{};
    std::array<std::array<std::atomic<std::uint64_t>, kKinds>, kPhases> nanoseconds{};

    template <typename Call>
    auto Time(Kind kind, const Call& call) {
        const auto start = std::chrono::steady_clock::now();
        struct Count {
            Costs& costs;
            Kind kind;
            std::chrono::steady_clock::time_point start;
            ~Count() {
                const int at = costs.phase.load(std::memory_order_relaxed);
                costs.calls[at][kind].fetch_add(1, std::memory_order_relaxed);
                costs.nanoseconds[at][kind].fetch_add(
                    static_cast<std::uint64_t>((std::chrono::steady_clock::now() - start).count()),
                    std::memory_order_relaxed);
            }
        } count{*this, kind, start};
        return call();
    }
};

// The platform's file and folder operations, each call counted and timed.
class TimedPlatform final : public lumo::FileOperations, public lumo::FolderOperations {
  public:
    TimedPlatform(lumo::FileOperations& files, lumo::FolderOperations& folders, Costs& costs) noexcept
        : files_(files), folders_(folders), costs_(costs) {}

    lumo::NativeFile OpenForReading(std::string_view path) noexcept override {
        return costs_.Time(kOpen, [&] { return files_.OpenForReading(path); });
    }
    lumo::FsStatus CreateForWriting(std::string_view path, lumo::NativeFile* file) noexcept override {
        return costs_.Time(kCreate, [&] { return files_.CreateForWriting(path, file); });
    }
    bool ReadAt(lumo::NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override {
        return costs_.Time(kRead, [&] { return files_.ReadAt(file, offset, buffer, size, got); });
    }
    bool FileSize(lumo::NativeFile file, std::uint64_t* size) noexcept override {
        return costs_.Time(kQuery, [&] { return files_.FileSize(file, size); });
    }
    bool Write(lumo::NativeFile file, const void* data, std::size_t size) noexcept override {
        return costs_.Time(kWrite, [&] { return files_.Write(file, data, size); });
    }
    bool Flush(lumo::NativeFile file) noexcept override {
        return costs_.Time(kFlush, [&] { return files_.Flush(file); });
    }
    bool WriteOut(lumo::NativeFile file) noexcept override {
        return costs_.Time(kWriteOut, [&] { return files_.WriteOut(file); });
    }
    bool Barrier(lumo::NativeFile file) noexcept override {
        return costs_.Time(kFlush, [&] { return files_.Barrier(file); });
    }
    bool Finish(lumo::NativeFile file, const lumo::FileTimes& times, std::uint32_t attributes) noexcept override {
        return costs_.Time(kFinish, [&] { return files_.Finish(file, times, attributes); });
    }
    void Close(lumo::NativeFile file) noexcept override {
        costs_.Time(kClose, [&] { files_.Close(file); });
    }

    lumo::FsStatus Query(std::string_view path, lumo::PathInfo* info) noexcept override {
        return costs_.Time(kQuery, [&] { return folders_.Query(path, info); });
    }
    lumo::FsStatus CreateFolder(std::string_view path) noexcept override {
        return costs_.Time(kFolder, [&] { return folders_.CreateFolder(path); });
    }
    lumo::FsStatus RemoveFile(std::string_view path) noexcept override {
        return costs_.Time(kRemove, [&] { return folders_.RemoveFile(path); });
    }
    lumo::FsStatus RemoveFolder(std::string_view path) noexcept override {
        return costs_.Time(kRemove, [&] { return folders_.RemoveFolder(path); });
    }
    lumo::FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept override {
        return costs_.Time(kMove, [&] { return folders_.Move(from, to, durable); });
    }
    lumo::FsStatus List(std::string_view folder, std::vector<lumo::FolderItem>* items) override {
        return costs_.Time(kList, [&] { return folders_.List(folder, items); });
    }
    bool SetAttributes(std::string_view path, std::uint32_t attributes) noexcept override {
        return costs_.Time(kAttributes, [&] { return folders_.SetAttributes(path, attributes); });
    }
    bool SetTimesAndAttributes(std::string_view path, const lumo::FileTimes& times,
                               std::uint32_t attributes) noexcept override {
        return costs_.Time(kAttributes, [&] { return folders_.SetTimesAndAttributes(path, times, attributes); });
    }
    bool IgnoresCase() const noexcept override { return folders_.IgnoresCase(); }
    // Read at once after the failed call, on the same thread, as the interfaces ask.
    std::uint32_t LastError() const noexcept override { return files_.LastError(); }

  private:
    lumo::FileOperations& files_;
    lumo::FolderOperations& folders_;
    Costs& costs_;
};

}  // namespace

int main(int argc, char** argv) {
    lumo::InstallOptions options;
    unsigned long closeDelay = 0;
    bool writtenOnly = false;
    bool phases = false;
    int at = 1;
    for (; at < argc - 1; ++at) {
        const std::string_view option = argv[at];
        unsigned long value = 0;
        if (option == "--threads" && at + 2 < argc && ParseCount(argv[at + 1], &value) && value >= 1) {
            options.threads = static_cast<unsigned>(value);
            ++at;
        } else if ((option == "--close-delay-us" || option == "--written-close-delay-us") && at + 2 < argc &&
                   ParseCount(argv[at + 1], &value)) {
            closeDelay = value;
            writtenOnly = option == "--written-close-delay-us";
            ++at;
        } else if (option == "--no-flush") {
            options.flushFiles = false;
        } else if (option == "--phases") {
            phases = true;
        } else {
            return Usage();
        }
    }
    if (at != argc - 1) {
        return Usage();
    }
    std::ifstream in(argv[at], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lumo-install: cannot read %s\n", argv[at]);
        return 2;
    }
    // Read in one piece, as large as the pack and no larger, so that the peak memory measured is the
    // install's own plus the pack, as the program maps its own.
    in.seekg(0, std::ios::end);
    std::vector<char> pack(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(pack.data(), static_cast<std::streamsize>(pack.size()));
    const lumo::Platform system = lumo::SystemPlatform();
    lumo::DelayedCloseFiles delayed(system.files, std::chrono::microseconds(closeDelay), writtenOnly);
    lumo::FileOperations& files = closeDelay > 0 ? static_cast<lumo::FileOperations&>(delayed) : system.files;
    Costs costs;
    TimedPlatform timed(files, system.folders, costs);
    const lumo::Platform platform =
        phases ? lumo::Platform(timed, timed, system.services) : lumo::Platform(files, system.folders, system.services);
    lumo::InstallAction action(platform, {reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()}, options);
    lumo::InstallCallbacks callbacks;
    const auto start = std::chrono::steady_clock::now();
    const auto stamp = [&start](const char* what) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::fprintf(stderr, "%6lld ms  %s\n", static_cast<long long>(ms.count()), what);
    };
    std::array<std::chrono::steady_clock::duration, kPhases> spent{};
    auto phaseBegan = start;
    const auto endPhase = [&] {
        const auto now = std::chrono::steady_clock::now();
        spent[static_cast<std::size_t>(costs.phase.load())] += now - phaseBegan;
        phaseBegan = now;
    };
    if (phases) {
        callbacks.phase = [&](lumo::InstallPhase phase) {
            endPhase();
            costs.phase = static_cast<int>(phase) + 1;
            stamp(kPhaseNames[costs.phase.load()]);
        };
    }
    const lumo::InstallOutcome outcome = action.Run(callbacks);
    if (phases) {
        endPhase();
        stamp("done");
        for (int p = 0; p < kPhases; ++p) {
            const auto ms = std::chrono::duration<double, std::milli>(spent[static_cast<std::size_t>(p)]).count();
            if (ms == 0) {
                continue;
            }
            std::fprintf(stderr, "%-20s %8.1f ms:", kPhaseNames[p], ms);
            for (int k = 0; k < kKinds; ++k) {
                if (const std::uint64_t n = costs.calls[p][k].load(); n > 0) {
                    std::fprintf(stderr, "  %s %llu (%.1f ms)", kKindNames[k], static_cast<unsigned long long>(n),
                                 static_cast<double>(costs.nanoseconds[p][k].load()) / 1e6);
                }
            }
            std::fprintf(stderr, "\n");
        }
    }
    const lumo::InstallMessage message = action.Describe(outcome);
    std::printf("%s: %s\n", message.caption.c_str(), message.text.c_str());
    if (outcome.problem == lumo::InstallProblem::kNone) {
        std::printf("%zu files installed, %zu already up to date", outcome.filesInstalled, outcome.filesUpToDate);
        if (outcome.filesBackedUp > 0) {
            std::printf(", %zu replaced files kept in %s", outcome.filesBackedUp, outcome.backupDir.c_str());
        }
        std::printf("\n");
    }
    return outcome.problem == lumo::InstallProblem::kNone ? 0 : 1;
}
