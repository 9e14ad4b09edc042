// The pack check behind "lumo-extract --verify".
#include "zip/ArchiveCheck.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "text/Utf8.h"
#include "zip/PackRule.h"
#include "zip/ZipEntry.h"
#include "zip/ZipReader.h"

namespace lumo {
namespace {

// Checks a ZIP pack without writing anything to disk and gathers the outcome in one report. An
// archive that cannot be opened ends the check at once; after that, faults are collected and the
// check goes on. A first pass over the central directory counts entries, applies the pack rule and
// marks those admitted; a second reads the admitted ones back through the same reader. Totals from
// the first pass then feed the expansion limit and the warning about mixed name encodings.
void CountNameRule(const ZipEntry& entry, NameRuleCounts* names) noexcept {
    // Both halves are needed: ASCII stored bytes can still come with a different decoded name, and
    // such an entry counts under the rule that supplied it.
    if (IsAscii(entry.storedName) && entry.name == entry.storedName) {
        ++names->ascii;
        return;
    }
    switch (entry.nameSource) {
        case NameSource::kUtf8Flag:
            ++names->utf8Flag;
            break;
        case NameSource::kUnicodePathField:
            ++names->unicodePathField;
            break;
        case NameSource::kUnixUtf8:
            ++names->unixUtf8;
            break;
        case NameSource::kAnsiCodePage:
            ++names->ansiCodePage;
            break;
    }
}

// The rules that decoded names with more than ASCII, with their counts.
std::vector<std::pair<NameSource, std::uint32_t>> NonAsciiRules(const NameRuleCounts& names) {
    // Rules with a zero count are left out, so the size of the result is the number of different
    // non-ASCII rules in use.
    std::vector<std::pair<NameSource, std::uint32_t>> rules;
    for (const auto& [source, count] :
         {std::pair{NameSource::kUtf8Flag, names.utf8Flag},
          std::pair{NameSource::kUnicodePathField, names.unicodePathField},
          std::pair{NameSource::kUnixUtf8, names.unixUtf8}, std::pair{NameSource::kAnsiCodePage, names.ansiCodePage}}) {
        if (count > 0) {
            rules.emplace_back(source, count);
        }
    }
    return rules;
}

// `text` seeds the list: with "5 plain ASCII" passed in, a rule counted twice is appended after ",
// ", while an empty seed gets no leading comma.
std::string ListRules(const std::vector<std::pair<NameSource, std::uint32_t>>& rules, std::string text = {}) {
    for (const auto& [source, count] : rules) {
        text += text.empty() ? "" : ", ";
        text += std::to_string(count) + " " + std::string(DescribeNameSource(source));
    }
    return text;
}

}  // namespace

std::string DescribeNameRules(const NameRuleCounts& names) {
    const std::string text =
        ListRules(NonAsciiRules(names), names.ascii > 0 ? std::to_string(names.ascii) + " plain ASCII" : "");
    // Empty when no name was counted, as in a pack without entries or with every entry refused.
    return text.empty() ? "none" : text;
}

ArchiveCheckReport CheckArchive(const Platform& platform, std::string_view archivePath,
                                ReservedNameCheck reservedName) {
    ArchiveCheckReport report;
    if (!IsZipFile(platform.files, archivePath)) {
        report.archiveProblem =
            std::string(DescribeExtractStep(WhyNotZipFile(platform.files, platform.services, archivePath)));
        return report;
    }
    ZipReader reader(platform.files, platform.services);
    if (!reader.Open(archivePath)) {
        report.archiveProblem = std::string(DescribeReadError(reader.Error()));
        return report;
    }
    // If the query fails, archiveBytes stays 0 and the expansion limit below refuses a pack that
    // declares even one byte.
    if (PathInfo info; platform.folders.Query(archivePath, &info) == FsStatus::kOk) {
        report.archiveBytes = info.size;
    }
    report.entries = reader.EntryCount();
    // The description must be made before the move empties `failure`. Each call adds one line to
    // problems and one item to faults.
    const auto refused = [&report, &platform](ExtractFailure failure) {
        report.problems.push_back(DescribeFailure(failure, platform.services));
        report.faults.push_back(std::move(failure));
    };
    // First what the central directory shows, as the extractor checks it before it writes anything.
    std::vector<bool> admitted(report.entries, false);
    PackRule rule(report.entries, reservedName);
    // Declared outside the loop because the second pass is bounded by it: if entry 7 cannot be
    // read, it stays 7 and only entries 0 to 6 are considered.
    std::uint32_t listed = 0;
    for (; listed < report.entries; ++listed) {
        const ZipEntry* entry = reader.GetCentralEntry(listed);
        if (entry == nullptr) {
            ExtractFailure failure;
            failure.entryIndex = listed;
            failure.step = ExtractStep::kEntryHeaderBad;
            failure.readError = reader.Error();
            failure.systemError = reader.SystemError();
            refused(std::move(failure));
            break;  // the central directory cannot be followed any further
        }
        if (entry->IsFolder()) {
            ++report.folders;
        } else {
            ++report.files;
            // Saturating: hostile sizes must not wrap the total back into the plausible.
            report.bytes += std::min(entry->uncompressedSize, std::numeric_limits<std::uint64_t>::max() - report.bytes);
        }
        // The folder, file and byte totals above already include an entry refused here; the name
        // counts do not.
        if (ExtractFailure failure; !rule.Admits(*entry, &failure)) {
            refused(std::move(failure));
            continue;
        }
        CountNameRule(*entry, &report.names);
        admitted[listed] = true;
    }
    // Then what only the local headers and the data can show.
    constexpr unsigned kBufferSize = 64 * 1024;
    const auto buffer = std::make_unique<unsigned char[]>(kBufferSize);
    for (std::uint32_t i = 0; i < listed; ++i) {
        // An entry the pack rule refused already has its fault, so it is not read and reported a
        // second time.
        if (!admitted[i]) {
            continue;
        }
        ExtractFailure failure;
        failure.entryIndex = i;
        const ZipEntry* entry = reader.GetEntry(i);
        if (entry == nullptr) {
            // There is no entry to take the name from, so the reader supplies it. Unlike in the
            // first pass, the loop goes on, since later entries are fetched by their own index.
            failure.entryName = reader.ErrorEntryName();
            failure.step = ExtractStep::kEntryHeaderBad;
            failure.readError = reader.Error();
            failure.systemError = reader.SystemError();
            refused(std::move(failure));
            continue;
        }
        int n;
        // The bytes are discarded; reading them is the test. The loop ends at 0 for the end of the
        // data or a negative value for an error.
        while ((n = reader.ReadData(buffer.get(), kBufferSize)) > 0) {
        }
        // FinishData is called only after the data ended without an error, so a read error is
        // reported as it stands.
        if (n < 0 || !reader.FinishData()) {
            failure.entryName = entry->name;
            failure.readError = reader.Error();
            failure.systemError = reader.SystemError();
            failure.step =
                reader.Error() == ReadError::kCrcMismatch ? ExtractStep::kCrcMismatch : ExtractStep::kDataUnreadable;
            refused(std::move(failure));
        }
    }
    // The total comes from the sizes declared in the central directory. A 2,000-byte archive may
    // declare up to 2,000,000 bytes, that figure included. This fault belongs to no single entry,
    // so it goes into problems but not faults.
    if (report.bytes > kMaxExpansion * report.archiveBytes) {
        report.problems.push_back("the pack unpacks to " + std::to_string(report.bytes) + " bytes from " +
                                  std::to_string(report.archiveBytes) + ", more than " + std::to_string(kMaxExpansion) +
                                  " times its size");
    }
    // One non-ASCII rule beside plain ASCII names is no mixture; it takes two. A warning does not
    // affect Passed().
    if (const auto rules = NonAsciiRules(report.names); rules.size() > 1) {
        report.warnings.push_back("the names are not all encoded alike (" + ListRules(rules) +
                                  "): the pack was put together by different tools; check that every name "
                                  "comes out right");
    }
    return report;
}

}  // namespace lumo
