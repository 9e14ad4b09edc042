// The pack rule: the archive's start, each entry's central record, and the names of all of them.
#include "zip/PackRule.h"

#include <vector>

#include "platform/PathRules.h"
#include "text/LittleEndian.h"
#include "zip/EntryName.h"
#include "zip/ZipReader.h"

namespace lumo {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
// The record without an archive comment, which would follow these 22 bytes.
constexpr std::size_t kEndRecordSize = 22;

// Lets a folder entry "a/b/" and a file entry "a/b" compare as one name.
std::string_view WithoutFolderSlash(std::string_view name) noexcept {
    return !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
}

bool Refuse(ExtractFailure* failure, ExtractStep step, NameProblem name = NameProblem::kNone,
            ReadError read = ReadError::kNone) {
    // All three fields are set, so no detail of an earlier failure stays behind. The entry's index
    // and name are left to the caller.
    failure->step = step;
    failure->nameProblem = name;
    failure->readError = read;
    return false;
}

}  // namespace

bool IsZipFile(FileOperations& files, std::string_view path) noexcept {
    ScopedFile file(files, files.OpenForReading(path));
    if (!file) {
        return false;
    }
    unsigned char head[32];
    std::size_t got = 0;
    if (!files.ReadAt(file.Get(), 0, head, sizeof head, &got) || got != sizeof head) {
        return false;
    }
    // The value at offset 24 is compared as signed: 0 fails, and so does anything from 0x80000000
    // up.
    return ReadLe32(head) == kLocalHeaderSignature && static_cast<std::int32_t>(ReadLe32(head + 24)) >= 1;
}

// Meant for a file that IsZipFile has turned down: one that does start with a local header gets
// kNotZipFile here, without a closer look.
ExtractStep WhyNotZipFile(FileOperations& files, const SystemServices& services, std::string_view path) noexcept {
    {
        ScopedFile file(files, files.OpenForReading(path));
        unsigned char head[kEndRecordSize];
        std::size_t got = 0;
        // With fewer than 4 bytes read, the signature would come partly from bytes never filled.
        if (!file || !files.ReadAt(file.Get(), 0, head, sizeof head, &got) || got < 4 ||
            ReadLe32(head) == kLocalHeaderSignature) {
            return ExtractStep::kNotZipFile;
        }
        // What zip tools write for an archive of nothing: the end record alone, counting no entries.
        if (got == sizeof head && ReadLe32(head) == kEndRecordSignature && ReadLe16(head + 8) == 0 &&
            ReadLe16(head + 10) == 0) {
            return ExtractStep::kEmptyArchive;
        }
    }
    // The block above has closed its own handle by now. If the reader finds entries although the
    // file does not start with a local header, something else must stand in front of them.
    ZipReader reader(files, services);
    return reader.Open(path) && reader.EntryCount() > 0 ? ExtractStep::kDataBeforeArchive : ExtractStep::kNotZipFile;
}

// The first check to fail names the step, so the order decides what is reported: encryption comes
// before the method, or a WinZip AES entry (method 99) would be called unsupported. Decoding is
// checked before the other name checks, since those read entry.name.
bool AdmitsEntry(const ZipEntry& entry, ReservedNameCheck reserved, ExtractFailure* failure) {
    if (IsEncrypted(entry.flags, entry.method)) {
        return Refuse(failure, ExtractStep::kEntryEncrypted);
    }
    if (entry.method != 0 && entry.method != 8) {
        return Refuse(failure, ExtractStep::kEntryUnsupported, NameProblem::kNone, ReadError::kUnsupportedMethod);
    }
    switch (entry.kind) {
        case EntryKind::kLink:
            return Refuse(failure, ExtractStep::kLinkEntry);
        case EntryKind::kSpecial:
            return Refuse(failure, ExtractStep::kSpecialEntry);
        case EntryKind::kFile:
        case EntryKind::kFolder:
            break;
    }
    if (FolderCarriesData(entry)) {
        return Refuse(failure, ExtractStep::kEntryHeaderBad, NameProblem::kNone, ReadError::kFolderWithData);
    }
    if (!entry.nameDecoded) {
        return Refuse(failure, ExtractStep::kNameRefused, NameProblem::kUndecodable);
    }
    if (const NameProblem problem = CheckPackName(entry.name); problem != NameProblem::kNone) {
        return Refuse(failure, ExtractStep::kNameRefused, problem);
    }
    if (reserved != nullptr && reserved(entry.name)) {
        return Refuse(failure, ExtractStep::kNameReserved);
    }
    return true;
}

std::string ShownName(const ZipEntry& entry) {
    return PrintableName(entry.nameDecoded ? entry.name : entry.storedName);
}

PackRule::PackRule(std::uint32_t entries, ReservedNameCheck reserved) : reserved_(reserved) {
    entries_.reserve(entries);
}

// All names lie in one string, each ended by a zero byte. Seen keeps an offset, which stays right
// when the string moves as it grows: after "a/x" alone, the next name starts at 4.
PackRule::Seen PackRule::Remember(const ZipEntry& entry, bool file) {
    const Seen seen{entry.index, names_.size(), file};
    names_.append(entry.name).push_back('\0');
    return seen;
}

bool PackRule::Admits(const ZipEntry& entry, ExtractFailure* failure) {
    if (!AdmitsEntry(entry, reserved_, failure)) {
        failure->entryIndex = entry.index;
        failure->entryName = ShownName(entry);
        return false;
    }
    const auto refuse = [this, &entry, failure](ExtractStep step, const Seen& other) {
        failure->entryIndex = entry.index;
        failure->entryName = ShownName(entry);
        failure->step = step;
        failure->otherIndex = other.index;
        failure->otherName = PrintableName(names_.c_str() + other.name);
        return false;
    };
    // The names passed CheckPackName: no empty or "." segment, no backslash, nothing Windows would drop,
    // so that folded names are equal exactly when Windows takes them for one. The entry is kept at once
    // (one hashing of its name), and let go again if a folder refuses it.
    const bool file = !entry.IsFolder();
    // The empty Seen holds the place until the entry is admitted. Nothing else is inserted into
    // entries_ before then, so the iterator and the views into its key stay valid.
    const auto [it, added] = entries_.try_emplace(FoldName(WithoutFolderSlash(entry.name)), Seen{});
    if (!added) {
        // The map compares folded names, so the names as written tell the two cases apart: after
        // "a/b", another "a/b" is kDuplicateName and "A/b" is kNameDiffersOnlyInCase.
        const bool exact =
            WithoutFolderSlash(std::string_view(names_.c_str() + it->second.name)) == WithoutFolderSlash(entry.name);
        return refuse(exact ? ExtractStep::kDuplicateName : ExtractStep::kNameDiffersOnlyInCase, it->second);
    }
    const std::string_view name(it->first);
    const auto refuseFor = [&](const Seen& other) {
        const Seen kept = other;
        // Left in place, the empty record would make a later entry clash with one that was
        // refused. The views name and parent point into the erased key and must not be used after
        // this.
        entries_.erase(it);
        return refuse(ExtractStep::kNameNeededAsFolder, kept);
    };
    // Catches a file "a/b" that comes after "a/b/c.txt"; the loop below catches the opposite
    // order.
    if (const auto folder = folders_.find(name); file && folder != folders_.end()) {
        return refuseFor(folder->second);
    }
    // A folder already known has no file of its name: that file would have been refused. Entries come
    // mostly folder by folder, so the last one's folder is one look.
    const std::size_t cut = name.rfind('/');
    const std::string_view parent = cut == std::string_view::npos ? std::string_view() : name.substr(0, cut);
    if (parent != lastParent_) {
        std::vector<std::string_view> newFolders;
        // For "a/b/c.txt" this visits "a", then "a/b". New folders are gathered first and added
        // only when none clashes, so a refused entry leaves folders_ as it was.
        for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
            const std::string_view folder = name.substr(0, slash);
            if (folders_.find(folder) != folders_.end()) {
                continue;
            }
            // Only a file named "a" stands in the way of "a/b"; an entry for the folder "a/" does
            // not.
            if (const auto other = entries_.find(folder); other != entries_.end() && other->second.file) {
                return refuseFor(other->second);
            }
            newFolders.push_back(folder);
        }
        // This is the offset where Remember will put the entry's name below, so nothing may be
        // appended to names_ in between. A later file that clashes with one of these folders is
        // told this entry's name.
        const std::size_t at = names_.size();
        for (const std::string_view folder : newFolders) {
            folders_.emplace(std::string(folder), Seen{entry.index, at, false});
        }
        lastParent_.assign(parent);
    }
    it->second = Remember(entry, file);
    return true;
}

}  // namespace lumo
