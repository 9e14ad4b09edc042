// The installer's own names, as Windows would compare an entry's first segment with them.
#include "install/InstallNames.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/PathRules.h"
#include "text/Utf8.h"
#include "zip/EntryName.h"

namespace lumo {
namespace {

// The entry name's first segment that is not empty or ".", as Windows resolves it (ResolvedSegment).
std::string_view FirstSegment(std::string_view entryName) noexcept {
    std::string_view first;
    ForEachSegment(entryName, [&first](std::string_view segment) {
        if (segment.empty() || segment == ".") {
            return true;
        }
        first = ResolvedSegment(segment);
        return false;
    });
    return first;
}

// Whether a folded first segment is one of the reserved names. Those are folded once: every entry's
// name comes through here.
bool IsReservedKey(const std::string& key) {
    static const std::vector<std::string> kFolded = [] {
        std::vector<std::string> folded;
        for (const std::string_view name : kReservedNames) {
            folded.push_back(FoldName(name));
        }
        return folded;
    }();
    return std::find(kFolded.begin(), kFolded.end(), key) != kFolded.end();
}

}  // namespace

bool IsReservedName(std::string_view entryName) noexcept {
    return IsReservedKey(FoldName(FirstSegment(entryName)));
}

bool IsInstallerName(std::string_view entryName) {
    // Every name comes through here. The reserved names begin with a dot, which only a dot folds to,
    // and a name of ASCII keeps its length when folded: most names are told apart without folding.
    const std::string_view first = FirstSegment(entryName);
    if (IsAscii(first) && !first.starts_with('.') && first.size() != kArchiveFileName.size()) {
        return false;
    }
    static const std::string kArchive = FoldName(kArchiveFileName);
    const std::string key = FoldName(first);
    return key == kArchive || IsReservedKey(key);
}

}  // namespace lumo
