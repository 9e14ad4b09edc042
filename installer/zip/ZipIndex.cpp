/*
 * Walks an archive once through ZipReader and keeps a copy of each entry, so later steps need not
 * parse the directory again. An archive in memory is wrapped as a file and takes the same path, so
 * both sources meet the same checks.
 */
#include "zip/ZipIndex.h"

#include "zip/PayloadFile.h"

namespace lumo {

std::optional<ZipIndex> ZipIndex::Read(FileOperations& files, const SystemServices& services, std::string_view path,
                                       ReadError* error) {
    ZipReader reader(files, services);
    // Written only on failure: after a success `error` still holds what the caller put there.
    const auto fail = [&]() -> std::optional<ZipIndex> {
        if (error != nullptr) {
            *error = reader.Error();
        }
        return std::nullopt;
    };
    if (!reader.Open(path)) {
        return fail();
    }
    ZipIndex index;
    index.archiveSize_ = reader.ArchiveSize();
    const std::uint32_t count = reader.EntryCount();
    // Open has already matched this count to the directory's records, each at least 46 bytes, so a
    // lying count cannot inflate the reservation.
    index.entries_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const ZipEntry* entry = reader.GetEntry(i);
        if (entry == nullptr) {
            return fail();
        }
        // Copied because the reader has a single entry, which the next GetEntry overwrites.
        index.entries_.push_back(*entry);
    }
    return index;
}

std::optional<ZipIndex> ZipIndex::Read(std::span<const std::uint8_t> bytes, const SystemServices& services,
                                       ReadError* error) {
    PayloadFile file(bytes);
    return Read(file, services, PayloadFile::kPath, error);
}

PackSize ZipIndex::Size() const noexcept {
    PackSize size;
    for (const ZipEntry& entry : entries_) {
        if (!entry.IsFolder()) {
            ++size.files;
            size.bytes += entry.uncompressedSize;
            // Rounded per file, not on the sum: two 1-byte files take 8192 bytes, an empty one 0.
            size.onDisk += ClusterRounded(entry.uncompressedSize);
        }
    }
    return size;
}

bool SameEntry(const ZipEntry& read, const ZipEntry& indexed) noexcept {
    // Both must come from GetEntry: GetCentralEntry leaves out the local header's times, so an
    // unchanged entry could differ.
    return read.index == indexed.index && read.storedName == indexed.storedName && read.flags == indexed.flags &&
           read.method == indexed.method && read.crc32 == indexed.crc32 &&
           read.compressedSize == indexed.compressedSize && read.uncompressedSize == indexed.uncompressedSize &&
           read.externalAttributes == indexed.externalAttributes && read.times == indexed.times;
}

}  // namespace lumo
