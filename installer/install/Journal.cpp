// The journal and the record: their line format, their writing and their reading.
#include "install/Journal.h"

#include <algorithm>
#include <charconv>

#include "install/CommitPlan.h"
#include "install/InstallNames.h"
#include "platform/PathRules.h"
#include "zip/EntryName.h"

namespace lumo {
namespace {

constexpr std::string_view kJournalHeader = "lumo-journal 1\n";
constexpr std::string_view kRecordHeader = "lumo-installed 1\n";
constexpr std::string_view kEnd = "end\n";
// Far more than any pack's paths take; a larger file is none of ours.
constexpr std::uint64_t kMaxSize = 64u << 20;

// One line per path; only '%', CR and LF need escaping.
std::string Escape(std::string_view path) {
    std::string out;
    for (const char c : path) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '\n':
                out += "%0A";
                break;
            case '\r':
                out += "%0D";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool Unescape(std::string_view line, std::string* path) {
    path->clear();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            *path += line[i];
            continue;
        }
        const std::string_view code = line.substr(i + 1, 2);
        if (code == "25") {
            *path += '%';
        } else if (code == "0A") {
            *path += '\n';
        } else if (code == "0D") {
            *path += '\r';
        } else {
            return false;
        }
        i += 2;
    }
    return !path->empty();
}

// The file whole, if it is a plain file of a size ours could have. kUntrusted: a link, a folder, too big.
JournalRead ReadWhole(const Platform& platform, const std::string& path, std::string* text, std::uint32_t* error) {
    PathInfo info;
    if (platform.folders.Query(path, &info) != FsStatus::kOk) {
        *error = platform.folders.LastError();
        return JournalRead::kFailed;
    }
    if (info.isLink || info.isFolder || info.size > kMaxSize) {
        return JournalRead::kUntrusted;
    }
    FileOperations& files = platform.files;
    ScopedFile file(files, files.OpenForReading(path));
    std::uint64_t size = 0;
    if (!file || !files.FileSize(file.Get(), &size)) {
        *error = files.LastError();
        return JournalRead::kFailed;
    }
    if (size > kMaxSize) {
        return JournalRead::kUntrusted;
    }
    text->assign(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    if (!files.ReadAt(file.Get(), 0, text->data(), text->size(), &got) || got != text->size()) {
        *error = files.LastError();
        return JournalRead::kFailed;
    }
    return JournalRead::kRead;
}

// The lines between the header and the end line; false when the text is not whole.
bool Body(std::string_view text, std::string_view header, std::vector<std::string_view>* lines) {
    if (!text.starts_with(header) || !text.ends_with(kEnd) || text.size() < header.size() + kEnd.size()) {
        return false;
    }
    const std::string_view body = text.substr(header.size(), text.size() - header.size() - kEnd.size());
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) {
            return false;
        }
        lines->push_back(body.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// A path of the pack, as an entry's name would give it: nothing that leads out of the folder or to a
// device, none of the installer's own names, in the form this platform writes it.
bool PackPath(const std::string& relative, const PackContents& pack) {
    return CheckEntryName(relative) == NameProblem::kNone && !IsReservedName(relative) &&
           ToOutputPath("", relative) == relative && (pack.FindFile(relative) != nullptr || pack.HasFolder(relative));
}

// `barrier`: on the disk before it returns, and with it everything written out before it (Barrier).
bool WriteHidden(const Platform& platform, const std::string& path, const std::string& text, bool barrier,
                 std::uint32_t* error) {
    FileOperations& files = platform.files;
    NativeFile raw = kNoFile;
    if (files.CreateForWriting(path, &raw) != FsStatus::kOk) {
        *error = files.LastError();
        return false;
    }
    ScopedFile file(files, raw);
    if (!files.Write(file.Get(), text.data(), text.size()) || (barrier && !files.Barrier(file.Get())) ||
        !files.Finish(file.Get(), FileTimes{}, kAttrHidden)) {
        *error = files.LastError();
        file.Close();
        (void)platform.folders.RemoveFile(path);
        return false;
    }
    return true;
}

}  // namespace

bool WriteJournal(const Platform& platform, const std::string& draft, const std::string& path,
                  const std::vector<std::string>& moves, std::string* failedAt, std::uint32_t* error) {
    std::string text(kJournalHeader);
    for (const std::string& move : moves) {
        text += Escape(move);
        text += '\n';
    }
    text += kEnd;
    *failedAt = draft;
    // On the disk before its name says "commit": after a power cut the journal is whole or absent. Its
    // full flush is the one barrier of the install: the staged files the extraction wrote out are on the
    // disk with it, before the first move.
    if (!WriteHidden(platform, draft, text, true, error)) {
        return false;
    }
    if (platform.folders.Move(draft, path, true) != FsStatus::kOk) {
        *error = platform.folders.LastError();
        (void)platform.folders.RemoveFile(draft);
        return false;
    }
    return true;
}

JournalRead ReadJournal(const Platform& platform, const std::string& path, const JournalRoots& roots,
                        const PackContents* pack, std::vector<std::string>* moves, std::string* failedAt,
                        std::uint32_t* error) {
    moves->clear();
    *failedAt = path;
    std::string text;
    if (const JournalRead read = ReadWhole(platform, path, &text, error); read != JournalRead::kRead) {
        return read;
    }
    std::vector<std::string_view> lines;
    if (pack == nullptr || !Body(text, kJournalHeader, &lines)) {
        return JournalRead::kUntrusted;
    }
    std::vector<std::string> checked;  // folders seen already, sorted
    for (const std::string_view line : lines) {
        std::string move;
        if (!Unescape(line, &move) || !PackPath(move, *pack)) {
            return JournalRead::kUntrusted;
        }
        // Each folder on the way, once, in the three trees the moves touch.
        for (std::size_t at = move.find(kPathSeparator); at != std::string::npos;
             at = move.find(kPathSeparator, at + 1)) {
            std::string folder = move.substr(0, at);
            if (std::binary_search(checked.begin(), checked.end(), folder)) {
                continue;
            }
            for (const std::string* root : {&roots.scripts, &roots.staging, &roots.aside}) {
                const std::string inRoot = JoinPath(*root, folder);
                PathInfo info;
                const FsStatus status = platform.folders.Query(inRoot, &info);
                if (status == FsStatus::kOk && info.isLink) {
                    return JournalRead::kUntrusted;
                }
                if (status != FsStatus::kOk && status != FsStatus::kNotFound) {
                    *failedAt = inRoot;
                    *error = platform.folders.LastError();
                    return JournalRead::kFailed;
                }
            }
            checked.insert(std::upper_bound(checked.begin(), checked.end(), folder), std::move(folder));
        }
        moves->push_back(std::move(move));
    }
    return JournalRead::kRead;
}

InstallRecord InstallRecord::Read(const Platform& platform, const std::string& path) {
    InstallRecord record;
    record.ignoresCase_ = platform.folders.IgnoresCase();
    std::string text;
    std::uint32_t error = 0;
    std::vector<std::string_view> lines;
    if (ReadWhole(platform, path, &text, &error) != JournalRead::kRead || !Body(text, kRecordHeader, &lines)) {
        return record;
    }
    for (const std::string_view line : lines) {
        // "<size> <crc32 in hex> <path>"
        const char* const begin = line.data();
        const char* const end = begin + line.size();
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        const auto sized = std::from_chars(begin, end, size);
        if (sized.ec != std::errc() || sized.ptr == end || *sized.ptr != ' ') {
            return InstallRecord{};
        }
        const auto crced = std::from_chars(sized.ptr + 1, end, crc, 16);
        std::string relative;
        if (crced.ec != std::errc() || crced.ptr == end || *crced.ptr != ' ' ||
            !Unescape(line.substr(static_cast<std::size_t>(crced.ptr + 1 - begin)), &relative)) {
            return InstallRecord{};
        }
        const std::string_view trimmed = TrimTrailingSeparators(relative);
        record.files_[record.ignoresCase_ ? FoldName(trimmed) : std::string(trimmed)] =
            PackContents::File{size, crc, 0};
    }
    return record;
}

bool InstallRecord::Write(const Platform& platform, const std::string& path, const PackContents& pack) {
    std::string text(kRecordHeader);
    for (const auto& [relative, file] : pack.Files()) {
        char crc[8];
        const char* const end = std::to_chars(crc, crc + sizeof crc, file.crc32, 16).ptr;
        text += std::to_string(file.size);
        text += ' ';
        text.append(crc, static_cast<std::size_t>(end - crc));
        text += ' ';
        text += Escape(relative);
        text += '\n';
    }
    text += kEnd;
    std::uint32_t error = 0;
    // Not flushed: a record lost to a power cut only makes the next backup keep more.
    if (WriteHidden(platform, path, text, false, &error)) {
        return true;
    }
    (void)platform.folders.RemoveFile(path);  // better none than the one before
    return false;
}

bool InstallRecord::Wrote(std::string_view relative, std::uint64_t size, std::uint32_t crc32) const {
    const std::string_view trimmed = TrimTrailingSeparators(relative);
    const auto it = files_.find(ignoresCase_ ? FoldName(trimmed) : std::string(trimmed));
    return it != files_.end() && it->second.size == size && it->second.crc32 == crc32;
}

}  // namespace lumo
