// The pack's files and folders from the payload in memory, and the proof that a file holds their bytes.
#include "install/PackContents.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/PathRules.h"
#include "zip/EntryName.h"
#include "zip/PayloadFile.h"
#include "zip/ZipReader.h"

namespace lumo {
namespace {

// Turns the payload's index into lookup tables, then tells whether a file on the disk matches an
// entry. Read fills the tables together: files_ under the pack's own spelling, fileKeys_ from the
// comparison key to that spelling, folders_ with keys alone. Lookups build their key with the same
// Key, so both sides agree. The payload bytes are only referred to, so they must outlive the
// object.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

// Size and CRC come from one pass over the same bytes, so they belong together. The outputs are
// set only on success; an empty file gives 0 and 0.
bool MeasureFile(FileOperations& files, std::string_view path, std::uint64_t* size, std::uint32_t* crc32) {
    ScopedFile file(files, files.OpenForReading(path));
    if (!file) {
        return false;
    }
    const auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::uint64_t at = 0;
    for (;;) {
        std::size_t got = 0;
        if (!files.ReadAt(file.Get(), at, buffer.get(), kChunk, &got)) {
            return false;
        }
        if (got == 0) {
            break;
        }
        crc = ::crc32(crc, buffer.get(), static_cast<uInt>(got));
        at += got;
    }
    *size = at;
    *crc32 = static_cast<std::uint32_t>(crc);
    return true;
}

// A trailing separator is dropped, so "a/" and "a" share one key.
std::string PackContents::Key(std::string_view relative) const {
    const std::string_view trimmed = TrimTrailingSeparators(relative);
    return ignoresCase_ ? FoldName(trimmed) : std::string(trimmed);
}

std::optional<PackContents> PackContents::Read(const ZipIndex& index, std::span<const std::uint8_t> payload,
                                               const SystemServices& services, bool ignoresCase) {
    PackContents pack(payload, services, ignoresCase);
    for (const ZipEntry& entry : index.Entries()) {
        if (entry.name.empty()) {
            return std::nullopt;
        }
        const std::string relative(TrimTrailingSeparators(ToOutputPath("", entry.name)));
        // Every folder on the way is the pack's too.
        for (std::size_t at = relative.find(kPathSeparator); at != std::string::npos;
             at = relative.find(kPathSeparator, at + 1)) {
            // For a/b/c.lua this adds a and a/b, so a folder without an entry of its own is known
            // too.
            pack.folders_.insert(pack.Key(relative.substr(0, at)));
        }
        if (entry.IsFolder()) {
            pack.folders_.insert(pack.Key(relative));
            continue;
        }
        // The last entry of a name is the one the extraction leaves.
        std::string key = pack.Key(relative);
        // Ignoring case, A.lua followed by a.lua gives one key: the old spelling must leave
        // files_, or Files() would list both.
        if (const auto old = pack.fileKeys_.find(key); old != pack.fileKeys_.end()) {
            pack.files_.erase(old->second);
        }
        pack.files_[relative] = File{entry.uncompressedSize, entry.crc32, entry.index};
        pack.fileKeys_[std::move(key)] = relative;
    }
    return pack;
}

const PackContents::File* PackContents::FindFile(std::string_view relative) const {
    const auto key = fileKeys_.find(Key(relative));
    // at() finds its path because Read changes both maps together. The pointer leads into files_
    // and lives no longer than it.
    return key == fileKeys_.end() ? nullptr : &files_.at(key->second);
}

bool PackContents::HasFolder(std::string_view relative) const {
    return folders_.count(Key(relative)) != 0;
}

bool PackContents::Holds(FileOperations& files, std::string_view path, std::string_view relative, bool orStart) const {
    const File* entry = FindFile(relative);
    if (entry == nullptr) {
        return false;
    }
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    // A file longer than the entry can be neither the whole nor a beginning of it.
    if (!MeasureFile(files, path, &size, &crc) || size > entry->size) {
        return false;
    }
    if (size == entry->size) {
        return crc == entry->crc32;
    }
    if (!orStart) {
        return false;
    }
    // The beginning only: the entry's data up to the file's size, compared byte for byte.
    PayloadFile payload(payload_);
    ZipReader reader(payload, *services_);
    ScopedFile file(files, files.OpenForReading(path));
    if (!file || !reader.Open("payload") || reader.GetEntry(entry->index) == nullptr) {
        return false;
    }
    const auto ours = std::make_unique<std::uint8_t[]>(kChunk);
    const auto theirs = std::make_unique<std::uint8_t[]>(kChunk);
    // A file of 100000 bytes is compared as 65536, then 34464. An empty file skips the loop and
    // counts as a beginning.
    for (std::uint64_t at = 0; at < size;) {
        const auto want = static_cast<unsigned>(std::min<std::uint64_t>(kChunk, size - at));
        std::size_t got = 0;
        // ReadData may give less than asked, so the block is filled before it is compared.
        for (unsigned filled = 0; filled < want;) {
            const int read = reader.ReadData(ours.get() + filled, want - filled);
            if (read <= 0) {
                return false;
            }
            filled += static_cast<unsigned>(read);
        }
        if (!files.ReadAt(file.Get(), at, theirs.get(), want, &got) || got != want ||
            std::memcmp(ours.get(), theirs.get(), want) != 0) {
            return false;
        }
        at += want;
    }
    return true;
}

}  // namespace lumo
