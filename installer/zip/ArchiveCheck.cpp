// The pack check behind "lumo-extract --verify".
#include "zip/ArchiveCheck.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "platform/PathRules.h"
#include "text/Utf8.h"
#include "zip/EntryName.h"
#include "zip/ZipEntry.h"
#include "zip/ZipExtractor.h"
#include "zip/ZipReader.h"

namespace lumo {
namespace {

std::string Quoted(std::uint32_t index, std::string_view name) {
    return "entry " + std::to_string(index) + " \"" + std::string(name) + "\"";
}

// A name counts as ASCII only when the stored bytes are ASCII and decoding left them unchanged. If
// the stored name is ASCII but the decoded one differs, the name goes to the rule that supplied
// it.
void CountNameRule(const ZipEntry& entry, NameRuleCounts* names) noexcept {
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

// `text` is the beginning of the list, and rules are joined to it with commas. DescribeNameRules
// passes the ASCII count in, while the mixed-encoding warning in CheckArchive starts from nothing
// and so lists just the non-ASCII rules.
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
    return text.empty() ? "none" : text;
}

// CheckEntryName has to run first: it turns away empty names and names that begin with a slash, so
// path.back() below has a character to read and something is left once a trailing slash is
// removed.
std::string WindowsNameProblem(std::string_view name) {
    if (const NameProblem problem = CheckEntryName(name); problem != NameProblem::kNone) {
        return std::string(DescribeNameProblem(problem));
    }
    if (name.find('\\') != std::string_view::npos) {
        return "the name contains a backslash";
    }
    std::string_view path = name;
    // One slash at the end marks a folder and is no fault. Just one is removed, so "a//" becomes
    // "a/", whose last segment is empty and is reported below.
    if (path.back() == '/') {
        path.remove_suffix(1);
    }
    // The bound is <= so that an empty last segment is visited too. For "a/b" the segments start
    // at 0 and 2; the last one ends at 3, which puts start at 4 and ends the loop.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == ".") {
            return "the name has an empty or \".\" segment";
        }
        for (const char c : segment) {
            // Without the cast, the bytes of non-ASCII characters would be negative where char is
            // signed and would be reported as control characters.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                return "the name contains a control character";
            }
            if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
                return std::string("the name contains '") + c + "', which Windows does not allow in names";
            }
        }
        // The segment is known not to be empty by now, so back() is valid. Windows would create
        // "a." as "a", a different name from the one the archive states.
        if (segment.back() == ' ' || segment.back() == '.') {
            return "a segment of the name ends in a space or a dot, which Windows drops";
        }
        start = end + 1;
    }
    return {};
}

// There are two levels of failure. An archive that cannot be opened sets archiveProblem and
// returns at once, while faults of single entries are collected in problems and the walk goes on,
// so that one run lists as many as it can.
ArchiveCheckReport CheckArchive(const Platform& platform, std::string_view archivePath) {
    ArchiveCheckReport report;
    ZipExtractor extractor(platform);
    if (!extractor.IsZipFile(archivePath)) {
        report.archiveProblem = "the file does not begin like a ZIP archive the installer accepts";
        return report;
    }
    ZipReader reader(platform.files, platform.services);
    if (!reader.Open(archivePath)) {
        report.archiveProblem = std::string(DescribeReadError(reader.Error()));
        return report;
    }
    // If the query fails, archiveBytes stays 0, and the expansion test at the end then reports a
    // pack that states any file data at all.
    if (PathInfo info; platform.folders.Query(archivePath, &info) == FsStatus::kOk) {
        report.archiveBytes = info.size;
    }
    report.entries = reader.EntryCount();
    constexpr unsigned kBufferSize = 64 * 1024;
    const auto buffer = std::make_unique<unsigned char[]>(kBufferSize);
    // From the folded name, without its trailing slash, to the index of the first entry that has
    // it.
    std::map<std::string, std::uint32_t> folded;
    // A file's name, ignoring case, that another entry needs as a folder: one of the two cannot be made.
    struct Named {
        std::uint32_t index;
        std::string name;
    };
    std::map<std::string, Named> files;
    std::map<std::string, Named> folders;
    for (std::uint32_t i = 0; i < report.entries; ++i) {
        const ZipEntry* entry = reader.GetEntry(i);
        if (entry == nullptr) {
            const std::string& name = reader.ErrorEntryName();
            report.problems.push_back((name.empty() ? "entry " + std::to_string(i) : Quoted(i, name)) + ": " +
                                      std::string(DescribeReadError(reader.Error())));
            // Other errors concern this entry alone, so the loop goes on with the next index.
            if (reader.Error() == ReadError::kBadCentralRecord || reader.Error() == ReadError::kReadFailed) {
                break;  // the central directory cannot be followed any further
            }
            continue;
        }
        const std::string shown = entry->nameDecoded ? entry->name : PrintableName(entry->storedName);
        if (!entry->nameDecoded) {
            report.problems.push_back(Quoted(i, shown) + ": " +
                                      std::string(DescribeNameProblem(NameProblem::kUndecodable)));
        } else if (const std::string problem = WindowsNameProblem(entry->name); !problem.empty()) {
            report.problems.push_back(Quoted(i, shown) + ": " + problem);
        } else {
            // Names enter the counts and the three maps only after passing the checks above. A
            // refused name is therefore reported once for its own fault and takes no part in the
            // clash tests.
            CountNameRule(*entry, &report.names);
            std::string key = FoldName(entry->name);
            // Without the slash, a folder entry "data/" and a file entry "Data" get the same key
            // and are caught as duplicates.
            if (key.back() == '/') {
                key.pop_back();
            }
            if (!entry->IsFolder()) {
                files.emplace(key, Named{i, shown});
            }
            // Records each parent folder the name implies, but not the full name: "a/b/c" adds "a"
            // and "a/b". An entry's own name is left to the duplicate test. emplace keeps the
            // first entry that needed a folder, and the message later names that one.
            for (std::size_t cut = key.find('/'); cut != std::string::npos; cut = key.find('/', cut + 1)) {
                folders.emplace(key.substr(0, cut), Named{i, shown});
            }
            // The whole key is compared, so this concerns the top level only: a Lumo.zip inside a
            // subfolder gets another path and does no harm to the archive.
            if (key == FoldName(kArchiveFileName)) {
                report.problems.push_back(Quoted(i, shown) +
                                          ": it would overwrite the archive file while it is being read");
            }
            // emplace does not replace an existing key, so a third copy of a name is also reported
            // against the first entry and not the second.
            const auto [it, added] = folded.emplace(key, i);
            if (!added) {
                report.problems.push_back(Quoted(i, shown) + ": the same name, ignoring case, as entry " +
                                          std::to_string(it->second));
            }
        }
        const bool folder = entry->IsFolder();
        std::uint64_t size = entry->uncompressedSize;
        int n;
        // The body is empty because only reading matters: the data is decoded into the buffer and
        // dropped, to prove that it can be read to its end. Entries with a refused name and
        // folders go through this too.
        while ((n = reader.ReadData(buffer.get(), kBufferSize)) > 0) {
        }
        // FinishData is called only when reading ended with 0. After a negative result the short
        // circuit skips it, and the reader's error describes the failed read.
        if (n < 0 || !reader.FinishData()) {
            report.problems.push_back(Quoted(i, shown) + ": " + std::string(DescribeReadError(reader.Error())));
        }
        // Entries with problems are counted as well, but those GetEntry could not deliver are not,
        // so folders and files together can come to less than entries.
        if (folder) {
            ++report.folders;
        } else {
            ++report.files;
            // Saturating: hostile sizes must not wrap the total back into the plausible.
            report.bytes += std::min(size, std::numeric_limits<std::uint64_t>::max() - report.bytes);
        }
    }
    // This waits until all entries are known, because the file may come before or after the entry
    // that needs the folder. With "a" as entry 3 and "A/b" as entry 7, both lead to the same key,
    // and entry 3 is reported with entry 7 as the reason.
    for (const auto& [key, file] : files) {
        if (const auto folder = folders.find(key); folder != folders.end()) {
            report.problems.push_back(Quoted(file.index, file.name) + ": a file, where " +
                                      Quoted(folder->second.index, folder->second.name) +
                                      " needs a folder of that name");
        }
    }
    // The limit itself still passes: an archive of 2,000 bytes may unpack to 2,000,000 bytes, and
    // one byte more is a problem.
    if (report.bytes > kMaxExpansion * report.archiveBytes) {
        report.problems.push_back("the pack unpacks to " + std::to_string(report.bytes) + " bytes from " +
                                  std::to_string(report.archiveBytes) + ", more than " + std::to_string(kMaxExpansion) +
                                  " times its size");
    }
    // ASCII names are left out, so ASCII beside a single other rule gives no warning; it takes two
    // different non-ASCII rules. A warning does not change what Passed() answers.
    if (const auto rules = NonAsciiRules(report.names); rules.size() > 1) {
        report.warnings.push_back("the names are not all encoded alike (" + ListRules(rules) +
                                  "): the pack was put together by different tools; check that every name "
                                  "comes out right");
    }
    return report;
}

}  // namespace lumo
