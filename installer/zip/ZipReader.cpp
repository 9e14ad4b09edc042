// minizip over the platform layer. minizip parses records a byte or two per callback, so the archive
// stream keeps two cached blocks (one follows the central directory, one the local headers and small
// entries); bulk data reads go straight to the file.
#include "zip/ZipReader.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "text/LittleEndian.h"

namespace lumo {
namespace {

// Open refuses a larger count, which is why the entry count fits 32 bits and every index also fits
// the signed position fields.
constexpr std::uint64_t kMaxEntries = 0x7FFFFFFF;

class ArchiveStream {
  public:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    static constexpr std::size_t kDirectRead = 16 * 1024;
    static constexpr std::size_t kSmallRead = 8;

    void Attach(FileOperations& files, NativeFile file, std::uint64_t size) noexcept {
        fs_ = &files;
        file_ = file;
        size_ = size;
        position_ = 0;
        failed_ = false;
        systemError_ = 0;
        // Cached bytes belong to the file attached before, so both blocks are marked empty. Their
        // buffers are kept and reused when the reader opens another archive.
        for (Block& block : blocks_) {
            block.length = 0;
            if (!block.data) {
                block.data = std::make_unique<unsigned char[]>(kBlockSize);
            }
        }
    }

    std::size_t Read(void* out, std::size_t size) noexcept {
        auto* destination = static_cast<unsigned char*>(out);
        // minizip reads its records a field at a time: nearly every call lies inside the block used last.
        // Checked without a sum that could wrap: minizip seeks wherever an archive's fields point.
        if (const Block& last = blocks_[current_]; position_ >= last.start && position_ - last.start <= last.length &&
                                                   size <= last.length - (position_ - last.start)) {
            const unsigned char* from = last.data.get() + (position_ - last.start);
            // Mostly a byte at a time (minizip's getByte): a call to memcpy would cost more than the copy.
            if (size <= kSmallRead) {
                for (std::size_t i = 0; i < size; ++i) {
                    destination[i] = from[i];
                }
            } else {
                std::memcpy(destination, from, size);
            }
            position_ += size;
            return size;
        }
        std::size_t done = 0;
        while (done < size && position_ < size_) {
            const std::size_t wanted = size - done;
            if (const int index = Find(position_); index >= 0) {
                Block& block = blocks_[index];
                const auto offset = static_cast<std::size_t>(position_ - block.start);
                const std::size_t n = std::min(wanted, block.length - offset);
                std::memcpy(destination + done, block.data.get() + offset, n);
                current_ = index;
                position_ += n;
                done += n;
                continue;
            }
            if (wanted >= kDirectRead) {
                std::size_t got = 0;
                const bool ok = fs_->ReadAt(file_, position_, destination + done, wanted, &got);
                position_ += got;
                done += got;
                if (!ok) {
                    Fail();
                }
                break;
            }
            // Two blocks, so the least recently used one is simply the other one.
            Block& block = blocks_[1 - current_];
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size_ - position_));
            std::size_t got = 0;
            block.start = position_;
            if (!fs_->ReadAt(file_, position_, block.data.get(), length, &got)) {
                block.length = 0;
                Fail();
                break;
            }
            block.length = got;
            if (got == 0) {
                break;
            }
        }
        return done;
    }

    // No target is range-checked: a position at or beyond the end simply makes Read return 0. A
    // step back of 4 from 100 arrives as 2^64 - 4, and the unsigned sum wraps to 96.
    bool Seek(std::uint64_t offset, int origin) noexcept {
        switch (origin) {
            case ZLIB_FILEFUNC_SEEK_SET:
                position_ = offset;
                return true;
            case ZLIB_FILEFUNC_SEEK_CUR:
                position_ += offset;  // minizip passes backward steps as wrapped values
                return true;
            case ZLIB_FILEFUNC_SEEK_END:
                position_ = size_ + offset;
                return true;
            default:
                return false;
        }
    }

    // Exactly `size` bytes at `offset`, or false.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) noexcept {
        // Moves the same position that minizip's callbacks use, and leaves it behind the bytes
        // read.
        position_ = offset;
        return Read(out, size) == size;
    }

    [[nodiscard]] std::uint64_t Size() const noexcept { return size_; }
    [[nodiscard]] std::uint64_t Tell() const noexcept { return position_; }
    [[nodiscard]] bool Failed() const noexcept { return failed_; }
    [[nodiscard]] std::uint32_t SystemError() const noexcept { return systemError_; }

  private:
    // Holds the file's bytes from start up to, but not including, start + length. A length of 0
    // means that it holds nothing.
    struct Block {
        std::unique_ptr<unsigned char[]> data;
        std::uint64_t start = 0;
        std::size_t length = 0;
    };

    // The two blocks may overlap, since a fill starts wherever the position happens to be. Either
    // one may answer, because both hold bytes of the same file.
    int Find(std::uint64_t position) const noexcept {
        for (int i = 0; i < 2; ++i) {
            const Block& block = blocks_[i];
            if (block.length != 0 && position >= block.start && position - block.start < block.length) {
                return i;
            }
        }
        return -1;
    }

    // Has to run right after the failing call, before another file operation can replace the
    // system's last error. Later failures keep the first code, which is the one that explains the
    // rest.
    void Fail() noexcept {
        if (!failed_) {
            failed_ = true;
            systemError_ = fs_->LastError();
        }
    }

    FileOperations* fs_ = nullptr;
    NativeFile file_ = kNoFile;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    int current_ = 0;  // the block used last
    bool failed_ = false;
    std::uint32_t systemError_ = 0;
    Block blocks_[2];
};

constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralRecordSignature = 0x02014b50;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

// The central directory as minizip finds it: the end record, or the ZIP64 end record its locator names,
// ends it, and the directory's stated size reaches back from there. Anything before the stated offset
// is a prefix (a self-extractor stub, say) that every offset in the archive skips.
struct CentralDirectory {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t entries = 0;
    // Added to each offset the directory states to get the real position in the file.
    std::uint64_t prefix = 0;
};

// The highest position of `signature` in the archive's last 64 KiB, as minizip searches for it; 0 when
// there is none (minizip takes a record at offset 0 for none as well).
std::uint64_t FindLastSignature(ArchiveStream& stream, std::uint32_t signature) noexcept {
    const std::uint64_t size = stream.Size();
    const std::uint64_t window = std::min<std::uint64_t>(0xFFFF, size);
    // Also keeps size - 4 below from wrapping in a tiny file.
    if (window <= 4) {
        return 0;
    }
    const std::uint64_t lowest = size - window;
    constexpr std::uint64_t kStep = 1024;
    unsigned char buffer[kStep + 3];
    for (std::uint64_t top = size - 4;;) {
        // Each round tests the start positions from `from` to `top` and reads 3 bytes past the
        // last, so a signature across a chunk border is still found. In a file of 100,000 bytes,
        // lowest is 34,465; the first round covers 98,973 to 99,996 with 1,027 bytes, which fills
        // the buffer exactly, and the next begins at 98,972.
        const std::uint64_t from = top - lowest >= kStep ? top - (kStep - 1) : lowest;
        const auto length = static_cast<std::size_t>(top - from + 4);
        if (!stream.ReadAt(from, buffer, length)) {
            return 0;
        }
        // Goes downwards so that the last occurrence wins. The index is unsigned, so the loop has
        // to leave at 0 from inside rather than by a test for a negative value.
        for (std::size_t i = length - 4;; --i) {
            if (ReadLe32(buffer + i) == signature) {
                return from + i;
            }
            if (i == 0) {
                break;
            }
        }
        if (from == lowest) {
            return 0;
        }
        // Cannot wrap or pass below lowest, because from is greater than lowest here.
        top = from - 1;
    }
}

// The ZIP64 end record the locator names, when minizip would take it: one disk, and the record's
// signature where the locator says.
std::uint64_t FindZip64EndRecord(ArchiveStream& stream) noexcept {
    const std::uint64_t locator = FindLastSignature(stream, kZip64LocatorSignature);
    unsigned char field[20];
    if (locator == 0 || !stream.ReadAt(locator, field, sizeof field) || ReadLe32(field + 4) != 0 ||
        ReadLe32(field + 16) != 1) {
        return 0;
    }
    // Taken as an absolute file position, with no prefix added. If the signature is not found
    // there, the caller falls back to the ordinary end record.
    const std::uint64_t record = ReadLe64(field + 8);
    unsigned char signature[4];
    if (!stream.ReadAt(record, signature, sizeof signature) || ReadLe32(signature) != kZip64EndRecordSignature) {
        return 0;
    }
    return record;
}

// A central record's sizes and local-header offset: the 32-bit fields, or for those that hold the
// marker the values of its ZIP64 field, which lists them in this order, each only where there is one.
struct RecordSizes {
    std::uint64_t uncompressed;
    std::uint64_t compressed;
    std::uint64_t offset;
};

RecordSizes SizesOf(const unsigned char* record, std::string_view extra) noexcept {
    RecordSizes sizes{ReadLe32(record + 24), ReadLe32(record + 20), ReadLe32(record + 42)};
    const auto zip64 = FindExtraBlock(extra, 0x0001);
    if (!zip64) {
        return sizes;
    }
    std::size_t at = 0;
    for (std::uint64_t* value : {&sizes.uncompressed, &sizes.compressed, &sizes.offset}) {
        if (*value != kZip64Marker) {
            continue;
        }
        if (zip64->size() < at + 8) {
            break;
        }
        *value = ReadLe64(reinterpret_cast<const unsigned char*>(zip64->data()) + at);
        at += 8;
    }
    return sizes;
}

bool LocateCentralDirectory(ArchiveStream& stream, CentralDirectory* cd) noexcept {
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    // A usable ZIP64 record takes precedence, because the ordinary end record has only 16 bits for
    // the count and 32 bits for the size and offset.
    if (const std::uint64_t record = FindZip64EndRecord(stream); record != 0) {
        unsigned char field[56];
        if (!stream.ReadAt(record, field, sizeof field)) {
            return false;
        }
        cd->end = record;
        cd->entries = ReadLe64(field + 24);
        size = ReadLe64(field + 40);
        offset = ReadLe64(field + 48);
    } else {
        const std::uint64_t endRecord = FindLastSignature(stream, kEndRecordSignature);
        unsigned char field[22];
        if (endRecord == 0 || !stream.ReadAt(endRecord, field, sizeof field)) {
            return false;
        }
        cd->end = endRecord;
        cd->entries = ReadLe16(field + 8);
        size = ReadLe32(field + 12);
        offset = ReadLe32(field + 16);
    }
    // The order of the tests matters: once size is known to fit, cd->end - size cannot wrap, and
    // the second test keeps the prefix from going negative. On false, part of *cd may already be
    // filled in.
    if (size > cd->end || offset > cd->end - size) {
        return false;
    }
    // With the end record at 51,000, a size of 1,000 and a stated offset of 40,000, the directory
    // starts at 50,000 and the prefix is 10,000. A local header stated at 0 then really lies at
    // 10,000.
    cd->start = cd->end - size;
    cd->prefix = cd->start - offset;
    return true;
}

// minizip's file callbacks; `stream` is the ArchiveStream that Open hands back.
voidpf ZCALLBACK StreamOpen(voidpf opaque, const void* /*filename*/, int /*mode*/) {
    return opaque;
}

uLong ZCALLBACK StreamRead(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size) {
    // Read returns no more than it was asked for, so the cast back to uLong loses nothing even
    // where uLong has 32 bits.
    return static_cast<uLong>(static_cast<ArchiveStream*>(stream)->Read(buffer, size));
}

uLong ZCALLBACK StreamWrite(voidpf /*opaque*/, voidpf /*stream*/, const void* /*buffer*/, uLong /*size*/) {
    return 0;
}

ZPOS64_T ZCALLBACK StreamTell(voidpf /*opaque*/, voidpf stream) {
    return static_cast<ArchiveStream*>(stream)->Tell();
}

long ZCALLBACK StreamSeek(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
    return static_cast<ArchiveStream*>(stream)->Seek(offset, origin) ? 0 : -1;
}

// The file belongs to the reader, which closes it after minizip lets go of it.
int ZCALLBACK StreamClose(voidpf /*opaque*/, voidpf /*stream*/) {
    return 0;
}

// Lets minizip tell a failed read from the end of the file after a short count. It keeps answering
// 1 until the stream is attached again.
int ZCALLBACK StreamError(voidpf /*opaque*/, voidpf stream) {
    return static_cast<ArchiveStream*>(stream)->Failed() ? 1 : 0;
}

struct UnzCloser {
    void operator()(std::remove_pointer_t<unzFile>* file) const noexcept { unzClose(file); }
};
// Owns a minizip archive handle.
using ScopedUnzFile = std::unique_ptr<std::remove_pointer_t<unzFile>, UnzCloser>;

}  // namespace

struct ZipReader::State {
    ArchiveStream stream;
    ScopedFile file;
    ScopedUnzFile unz;
    std::uint32_t entryCount = 0;
    std::int64_t cachedIndex = -1;  // the entry held in `entry`
    bool dataOpen = false;
    std::uint64_t dataRead = 0;
    ZipEntry entry;
    CentralDirectory directory;
    std::vector<std::uint64_t> localHeaders;  // every entry's local-header offset in the file, sorted
    std::vector<std::uint64_t> records;       // where each entry's central record is, in archive order
    std::string errorEntryName;
    std::vector<char> name = std::vector<char>(kMaxFieldSize + 1);
    std::vector<char> centralExtra = std::vector<char>(kMaxFieldSize + 1);
    std::vector<char> localExtra = std::vector<char>(kMaxFieldSize + 1);
    std::size_t centralExtraSize = 0;
    ReadError error = ReadError::kNone;
    std::uint32_t systemError = 0;
};

ZipReader::ZipReader(FileOperations& files, const SystemServices& services) noexcept
    : files_(files), services_(services), state_(std::make_unique<State>()) {}

ZipReader::~ZipReader() {
    Close();
}

bool ZipReader::Open(std::string_view archivePath) noexcept {
    Close();
    State& s = *state_;
    s.error = ReadError::kNone;
    s.systemError = 0;
    s.file = ScopedFile(files_, files_.OpenForReading(archivePath));
    std::uint64_t size = 0;
    if (!s.file || !files_.FileSize(s.file.Get(), &size)) {
        s.error = ReadError::kCannotOpen;
        s.systemError = files_.LastError();
        s.file.Close();
        return false;
    }
    s.stream.Attach(files_, s.file.Get(), size);

    zlib_filefunc64_def callbacks{};
    callbacks.zopen64_file = StreamOpen;
    callbacks.zread_file = StreamRead;
    callbacks.zwrite_file = StreamWrite;
    callbacks.ztell64_file = StreamTell;
    callbacks.zseek64_file = StreamSeek;
    callbacks.zclose_file = StreamClose;
    callbacks.zerror_file = StreamError;
    callbacks.opaque = &s.stream;
    s.unz.reset(unzOpen2_64("archive", &callbacks));

    unz_global_info64 info{};
    ReadError error = ReadError::kNoCentralDirectory;
    if (s.unz && unzGetGlobalInfo64(s.unz.get(), &info) == UNZ_OK && info.number_entry <= kMaxEntries) {
        error = ScanCentralDirectory(info.number_entry);
    }
    if (error != ReadError::kNone) {
        s.error = s.stream.Failed() ? ReadError::kReadFailed : error;
        s.systemError = s.stream.SystemError();
        s.unz.reset();
        s.file.Close();
        s.localHeaders.clear();
        s.records.clear();
        return false;
    }
    s.entryCount = static_cast<std::uint32_t>(info.number_entry);
    s.cachedIndex = -1;
    s.dataOpen = false;
    return true;
}

ReadError ZipReader::ScanCentralDirectory(std::uint64_t entries) noexcept {
    State& s = *state_;
    CentralDirectory& cd = s.directory;
    if (!LocateCentralDirectory(s.stream, &cd) || cd.entries != entries) {
        return ReadError::kNoCentralDirectory;
    }
    // Every record takes at least 46 bytes, which bounds what a lying count can make us hold.
    const auto most = static_cast<std::size_t>(std::min(entries, (cd.end - cd.start) / kCentralRecordSize));
    s.localHeaders.clear();
    s.localHeaders.reserve(most);
    s.records.clear();
    s.records.reserve(most);
    std::uint64_t at = cd.start;
    unsigned char record[kCentralRecordSize];
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (cd.end - at < kCentralRecordSize) {
            return ReadError::kCountMismatch;  // more entries counted than the directory holds
        }
        if (!s.stream.ReadAt(at, record, sizeof record)) {
            return ReadError::kBadCentralRecord;
        }
        if (ReadLe32(record) != kCentralRecordSignature) {
            return ReadError::kBadCentralRecord;
        }
        const std::size_t nameSize = ReadLe16(record + 28);
        const std::size_t extraSize = ReadLe16(record + 30);
        const std::size_t commentSize = ReadLe16(record + 32);
        const std::uint64_t recordSize = kCentralRecordSize + nameSize + extraSize + commentSize;
        if (recordSize > cd.end - at) {
            return ReadError::kCountMismatch;
        }
        std::uint64_t offset = ReadLe32(record + 42);
        if (offset == kZip64Marker && extraSize > 0) {
            if (!s.stream.ReadAt(at + kCentralRecordSize + nameSize, s.centralExtra.data(), extraSize)) {
                return ReadError::kBadCentralRecord;
            }
            offset = SizesOf(record, std::string_view(s.centralExtra.data(), extraSize)).offset;
        }
        s.localHeaders.push_back(cd.prefix + offset);  // wraps for nonsense, as minizip's own sum does
        s.records.push_back(at);
        at += recordSize;
    }
    if (at != cd.end) {
        return ReadError::kCountMismatch;  // records left over: the count is too low
    }
    std::sort(s.localHeaders.begin(), s.localHeaders.end());
    return ReadError::kNone;
}

ReadError ZipReader::CheckDataSpan(std::uint64_t nameSize, std::uint64_t localExtraSize, std::uint64_t compressedSize,
                                   std::uint64_t* localHeader) noexcept {
    State& s = *state_;
    // Where minizip found this entry's data, and so its local header.
    const std::uint64_t data = unzGetCurrentFileZStreamPos64(s.unz.get());
    const std::uint64_t header = data - kLocalHeaderSize - nameSize - localExtraSize;
    *localHeader = header;
    const auto& headers = s.localHeaders;
    const auto it = std::lower_bound(headers.begin(), headers.end(), header);
    if (it == headers.end() || *it != header) {
        return ReadError::kBadCentralRecord;  // not a header the directory lists
    }
    const auto next = std::next(it);
    if (next != headers.end() && *next == header) {
        return ReadError::kOverlap;  // another record shares this local header
    }
    // The data must end before the next local header and before the central directory.
    const std::uint64_t limit = std::min(next == headers.end() ? s.directory.start : *next, s.directory.start);
    if (header >= limit || data > limit || compressedSize > limit - data) {
        return ReadError::kOverlap;
    }
    return ReadError::kNone;
}

void ZipReader::Close() noexcept {
    State& s = *state_;
    if (s.dataOpen) {
        unzCloseCurrentFile(s.unz.get());
        s.dataOpen = false;
    }
    s.unz.reset();
    s.file.Close();
    s.entryCount = 0;
    s.cachedIndex = -1;
    s.localHeaders.clear();
    s.localHeaders.shrink_to_fit();
    s.records.clear();
    s.records.shrink_to_fit();
}

bool ZipReader::IsOpen() const noexcept {
    return state_->unz != nullptr;
}

std::uint32_t ZipReader::EntryCount() const noexcept {
    return state_->entryCount;
}

std::uint64_t ZipReader::ArchiveSize() const noexcept {
    return state_->unz ? state_->stream.Size() : 0;
}

ReadError ZipReader::ReadCentralRecord(std::uint32_t index) noexcept {
    State& s = *state_;
    s.error = ReadError::kNone;
    s.systemError = 0;
    s.errorEntryName.clear();
    s.cachedIndex = -1;
    if (!s.unz) {
        return ReadError::kNotOpen;
    }
    if (index >= s.entryCount) {
        return ReadError::kBadIndex;
    }
    if (s.dataOpen) {
        unzCloseCurrentFile(s.unz.get());
        s.dataOpen = false;
    }
    // Read here rather than through minizip, which parses a record a byte at a time, twice: every
    // record was found and sized when the archive was opened.
    const std::uint64_t at = s.records[index];
    unsigned char record[kCentralRecordSize];
    if (!s.stream.ReadAt(at, record, sizeof record) || ReadLe32(record) != kCentralRecordSignature) {
        return ReadError::kBadCentralRecord;
    }
    const std::size_t nameSize = ReadLe16(record + 28);
    const std::size_t extraSize = ReadLe16(record + 30);
    if (!s.stream.ReadAt(at + kCentralRecordSize, s.name.data(), nameSize) ||
        !s.stream.ReadAt(at + kCentralRecordSize + nameSize, s.centralExtra.data(), extraSize)) {
        return ReadError::kBadCentralRecord;
    }
    ZipEntry& e = s.entry;
    e.index = index;
    e.storedName.assign(s.name.data(), nameSize);
    s.centralExtraSize = extraSize;
    const std::string_view extra(s.centralExtra.data(), extraSize);
    e.versionMadeBy = ReadLe16(record + 4);
    e.flags = ReadLe16(record + 8);
    e.method = ReadLe16(record + 10);
    e.nameDecoded = DecodeEntryName(e.storedName, e.flags, e.versionMadeBy, extra, services_, &e.name, &e.nameSource);
    if (!e.nameDecoded) {
        e.name.clear();
    }
    e.crc32 = ReadLe32(record + 16);
    const RecordSizes sizes = SizesOf(record, extra);
    e.compressedSize = sizes.compressed;
    e.uncompressedSize = sizes.uncompressed;
    e.externalAttributes = ReadLe32(record + 38);
    e.kind = KindOfEntry(e.externalAttributes, e.name);
    e.attributes = (EntryAttributes(e.externalAttributes) & ~kAttrDirectory) | (e.IsFolder() ? kAttrDirectory : 0);
    const std::uint64_t dosTime = DosTimeToFileTime(ReadLe32(record + 12));
    e.times = FileTimes{dosTime, dosTime, dosTime};
    return ReadError::kNone;
}

const ZipEntry* ZipReader::Fail(ReadError error, bool named) noexcept {
    State& s = *state_;
    // A read the system refused explains more than the record it left unparsed.
    if (s.stream.Failed()) {
        s.error = ReadError::kReadFailed;
        s.systemError = s.stream.SystemError();
    } else {
        s.error = error;
    }
    if (named) {
        s.errorEntryName = s.entry.nameDecoded ? s.entry.name : PrintableName(s.entry.storedName);
    }
    s.cachedIndex = -1;
    return nullptr;
}

bool ZipReader::ReadCentral(std::uint32_t index) noexcept {
    const ReadError error = ReadCentralRecord(index);
    if (error == ReadError::kNone) {
        return true;
    }
    // No record, no name; a call that could not even look is no read failure.
    if (error == ReadError::kNotOpen || error == ReadError::kBadIndex) {
        state_->error = error;
    } else {
        (void)Fail(error, false);
    }
    return false;
}

const ZipEntry* ZipReader::GetCentralEntry(std::uint32_t index) noexcept {
    return ReadCentral(index) ? &state_->entry : nullptr;
}

const ZipEntry* ZipReader::GetEntry(std::uint32_t index) noexcept {
    State& s = *state_;
    if (s.unz && s.cachedIndex == static_cast<std::int64_t>(index) && index < s.entryCount) {
        if (s.dataOpen) {
            unzCloseCurrentFile(s.unz.get());
            s.dataOpen = false;
        }
        s.error = ReadError::kNone;
        s.systemError = 0;
        s.errorEntryName.clear();
        if (unzOpenCurrentFile(s.unz.get()) != UNZ_OK) {
            return Fail(ReadError::kBadLocalHeader, true);
        }
        s.dataOpen = true;
        s.dataRead = 0;
        return &s.entry;
    }
    if (!ReadCentral(index)) {
        return nullptr;
    }
    // minizip goes straight to the record, and reads its local header and data from there.
    const unz64_file_pos position{s.records[index] - s.directory.prefix, index};
    if (unzGoToFilePos64(s.unz.get(), &position) != UNZ_OK) {
        return Fail(ReadError::kBadCentralRecord, false);
    }
    ZipEntry& e = s.entry;
    if (IsEncrypted(e.flags, e.method)) {
        return Fail(ReadError::kEncrypted, true);
    }
    if (e.method != 0 && e.method != Z_DEFLATED) {
        return Fail(ReadError::kUnsupportedMethod, true);
    }
    if (unzOpenCurrentFile(s.unz.get()) != UNZ_OK) {
        return Fail(ReadError::kBadLocalHeader, true);
    }
    s.dataOpen = true;
    s.dataRead = 0;
    const auto closeAndFail = [&](ReadError error) {
        unzCloseCurrentFile(s.unz.get());
        s.dataOpen = false;
        return Fail(error, true);
    };
    const int localExtraSize = unzGetLocalExtrafield(s.unz.get(), nullptr, 0);
    if (localExtraSize < 0 ||
        (localExtraSize > 0 && unzGetLocalExtrafield(s.unz.get(), s.localExtra.data(),
                                                     static_cast<unsigned>(localExtraSize)) != localExtraSize)) {
        return closeAndFail(ReadError::kBadLocalHeader);
    }
    // Entries whose data overlap would let a small archive write without end ("overlapped components").
    std::uint64_t header = 0;
    if (const ReadError span =
            CheckDataSpan(e.storedName.size(), static_cast<std::uint64_t>(localExtraSize), e.compressedSize, &header);
        span != ReadError::kNone) {
        return closeAndFail(span);
    }
    // minizip compares only the local name's length: tools that read the local header would write another
    // file than the one the directory lists.
    const std::string_view localExtra(s.localExtra.data(), static_cast<std::size_t>(localExtraSize));
    if (!e.storedName.empty() && !s.stream.ReadAt(header + kLocalHeaderSize, s.name.data(), e.storedName.size())) {
        return closeAndFail(ReadError::kBadLocalHeader);
    }
    if (!LocalNameAgrees(e.storedName, e.name, std::string_view(s.name.data(), e.storedName.size()), localExtra)) {
        return closeAndFail(ReadError::kLocalNameDiffers);
    }
    ApplyExtendedTimestamp(localExtra, &e.times);
    if (FolderCarriesData(e)) {
        return closeAndFail(ReadError::kFolderWithData);
    }
    s.cachedIndex = index;
    return &e;
}

// Returns the number of bytes delivered, 0 at the end of the entry, or -1. An error leaves the
// data open; FinishData, the next GetEntry or Close closes it.
int ZipReader::ReadData(void* buffer, unsigned size) noexcept {
    State& s = *state_;
    if (!s.dataOpen) {
        s.error = ReadError::kNotOpen;
        return -1;
    }
    const int n = unzReadCurrentFile(s.unz.get(), buffer, size);
    if (n < 0) {
        if (s.stream.Failed()) {
            s.error = ReadError::kReadFailed;
            s.systemError = s.stream.SystemError();
        } else {
            s.error = ReadError::kDataCorrupt;
        }
        return -1;
    }
    s.dataRead += static_cast<unsigned>(n);
    return n;
}

// Ends the entry's data whatever the outcome, so a second call answers kNotOpen. An empty entry
// counts as complete without any read, since 0 equals 0.
bool ZipReader::FinishData() noexcept {
    State& s = *state_;
    if (!s.dataOpen) {
        s.error = ReadError::kNotOpen;
        return false;
    }
    // minizip stops at the stated size but compares the CRC-32 only when the data reached it.
    const bool complete = s.dataRead == s.entry.uncompressedSize;
    const int closed = unzCloseCurrentFile(s.unz.get());
    s.dataOpen = false;
    // Has to be asked separately, because closing early reports no CRC error: an entry of 1,000
    // bytes of which 600 were read would otherwise pass.
    if (!complete) {
        s.error = ReadError::kSizeMismatch;
        return false;
    }
    if (closed == UNZ_CRCERROR) {
        s.error = ReadError::kCrcMismatch;
        return false;
    }
    if (closed != UNZ_OK) {
        s.error = ReadError::kDataCorrupt;
        return false;
    }
    return true;
}

// Holds the latest recorded error. ReadData and FinishData don't clear it when they succeed, and
// FinishData after a failed ReadData can replace the read error with kSizeMismatch, so read it
// before going on.
ReadError ZipReader::Error() const noexcept {
    return state_->error;
}

const std::string& ZipReader::ErrorEntryName() const noexcept {
    return state_->errorEntryName;
}

// Goes with kCannotOpen and kReadFailed. Open and GetEntry set it back to 0 when they start.
std::uint32_t ZipReader::SystemError() const noexcept {
    return state_->systemError;
}

}  // namespace lumo
