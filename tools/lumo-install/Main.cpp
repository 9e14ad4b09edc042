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
// the time at which each phase begins (on stderr).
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
    const lumo::Platform platform(closeDelay > 0 ? static_cast<lumo::FileOperations&>(delayed) : system.files,
                                  system.folders, system.services);
    lumo::InstallAction action(platform, {reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()}, options);
    lumo::InstallCallbacks callbacks;
    const auto start = std::chrono::steady_clock::now();
    const auto stamp = [&start](const char* what) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::fprintf(stderr, "%6lld ms  %s\n", static_cast<long long>(ms.count()), what);
    };
    if (phases) {
        callbacks.phase = [&stamp](lumo::InstallPhase phase) {
            constexpr const char* kNames[] = {"waiting", "repairing", "writing the archive", "extracting",
                                              "committing"};
            stamp(kNames[static_cast<int>(phase)]);
        };
    }
    const lumo::InstallOutcome outcome = action.Run(callbacks);
    if (phases) {
        stamp("done");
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
