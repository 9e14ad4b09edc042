// lumo-extract: the installer's extractor on the command line, and the check a pack must pass before
// it is embedded.
//
//   lumo-extract [--threads N] [--progress] ARCHIVE FOLDER   extract, by N writers (default: the
//                                                           installer's own pool); 1 is the serial walk
//   lumo-extract --verify ARCHIVE                            check the pack without writing anything
//
// Exit codes: 0 done, or the pack passes; 1 an entry failed, or the pack fails the check; 2 no archive, a
// file that cannot be used as an archive at all, or a wrong command line.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "install/InstallNames.h"
#include "platform/Platform.h"
#include "zip/ArchiveCheck.h"
#include "zip/ZipExtractor.h"

#ifdef _WIN32
#include "text/Utf16.h"
#endif

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUnusable = 2;  // also for a wrong command line

int Usage() {
    std::fputs(
        "usage: lumo-extract [--threads N] [--progress] ARCHIVE FOLDER\n"
        "       lumo-extract --verify ARCHIVE\n"
        "exit: 0 done (the pack passes); 1 an entry failed (the pack fails the check);\n"
        "      2 no archive, an archive that cannot be used, or a wrong command line\n",
        stderr);
    return kUnusable;
}

// The result as this tool has always printed it: 1 done, 0 failed, -1 bad arguments.
int PrintedResult(lumo::ExtractResult result) {
    switch (result) {
        case lumo::ExtractResult::kDone:
            return 1;
        case lumo::ExtractResult::kFailed:
            return 0;
        case lumo::ExtractResult::kBadArgs:
            return -1;
    }
    return -1;
}

int RunExtract(const std::string& archive, const std::string& folder, bool progress, unsigned threads) {
    lumo::ZipExtractor extractor;
    lumo::ExtractOptions options;
    options.threads = threads;
    options.reservedName = lumo::IsInstallerName;  // refusing what the installer refuses
    lumo::ExtractProgress onProgress;
    if (progress) {
        onProgress = [](const lumo::ExtractProgressEvent& event) -> std::optional<bool> {
            std::printf("%d\n", event.percent);
            return std::nullopt;
        };
    }
    const lumo::ExtractResult result = extractor.Extract(archive, folder, onProgress, options);
    std::printf("result %d\n", PrintedResult(result));
    std::fflush(stdout);
    if (result == lumo::ExtractResult::kDone) {
        return kDone;
    }
    std::fprintf(stderr, "lumo-extract: %s\n", extractor.DescribeLastFailure().c_str());
    // The bare extractor undoes nothing (the install does, in its staging folder): say what is left.
    if (extractor.StartedWriting()) {
        std::fprintf(stderr,
                     "lumo-extract: stopped partway: %s holds a partial tree, what was extracted before the "
                     "failure; it is left as it is\n",
                     folder.c_str());
    } else if (result == lumo::ExtractResult::kFailed) {
        std::fprintf(stderr, "lumo-extract: nothing was written\n");
    }
    const lumo::ExtractStep step = extractor.LastFailure().step;
    const bool unusable = step == lumo::ExtractStep::kNotZipFile || step == lumo::ExtractStep::kEmptyArchive ||
                          step == lumo::ExtractStep::kDataBeforeArchive ||
                          step == lumo::ExtractStep::kArchiveUnreadable;
    return result == lumo::ExtractResult::kFailed && !unusable ? kFailed : kUnusable;
}

int RunVerify(const std::string& archive) {
    const lumo::ArchiveCheckReport report = lumo::CheckArchive(lumo::SystemPlatform(), archive, lumo::IsInstallerName);
    if (!report.archiveProblem.empty()) {
        std::fprintf(stderr, "lumo-extract: %s: %s\n", archive.c_str(), report.archiveProblem.c_str());
        return kUnusable;
    }
    constexpr std::size_t kShown = 50;
    for (std::size_t i = 0; i < report.problems.size() && i < kShown; ++i) {
        std::fprintf(stderr, "lumo-extract: %s\n", report.problems[i].c_str());
    }
    if (report.problems.size() > kShown) {
        std::fprintf(stderr, "lumo-extract: ... and %zu more problems\n", report.problems.size() - kShown);
    }
    for (const std::string& warning : report.warnings) {
        std::fprintf(stderr, "lumo-extract: warning: %s\n", warning.c_str());
    }
    std::printf("%s: names: %s\n", archive.c_str(), lumo::DescribeNameRules(report.names).c_str());
    if (!report.Passed()) {
        std::fprintf(stderr, "lumo-extract: %s fails the pack check: %zu problems in %u entries\n", archive.c_str(),
                     report.problems.size(), report.entries);
        return kFailed;
    }
    std::printf("%s: %u entries (%u folders, %u files), %llu bytes, all sound\n", archive.c_str(), report.entries,
                report.folders, report.files, static_cast<unsigned long long>(report.bytes));
    return kDone;
}

int Run(std::vector<std::string> args) {
    if (args.size() == 2 && args[0] == "--verify") {
        return RunVerify(args[1]);
    }
    unsigned threads = 0;
    if (args.size() >= 2 && args[0] == "--threads") {
        const std::string& count = args[1];
        if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(count) < 1) {
            return Usage();
        }
        threads = static_cast<unsigned>(std::stoi(count));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() == 3 && args[0] == "--progress") {
        return RunExtract(args[1], args[2], true, threads);
    }
    if (args.size() == 2 && !args[0].starts_with("--")) {
        return RunExtract(args[0], args[1], false, threads);
    }
    return Usage();
}

}  // namespace

#ifdef _WIN32
extern "C" int wmain(int argc, wchar_t** argv);

extern "C" int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // A path with a surrogate alone has no UTF-8 form: said so, rather than a near name used instead.
        std::string arg;
        if (!lumo::Utf16ToUtf8(std::wstring_view(argv[i]), &arg)) {
            std::fprintf(stderr, "lumo-extract: argument %d is not valid UTF-16\n", i);
            return kUnusable;
        }
        args.push_back(std::move(arg));
    }
    return Run(args);
}
#else
int main(int argc, char** argv) {
    // Under a file-size limit (ulimit -f) a write past it must fail and be reported, not kill the tool
    // halfway through a tree.
    std::signal(SIGXFSZ, SIG_IGN);
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
