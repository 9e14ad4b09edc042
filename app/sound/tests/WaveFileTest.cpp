// The chunk walk of RIFF/WAVE files, each case read from the end of a page that has no access after it.
#include "sound/WaveFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;

void PutU32(Bytes& out, std::uint32_t value) {
    // Lowest byte first, as RIFF stores its numbers: 44100 (0xAC44) becomes 44 AC 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The declared size is written as given and not checked against the body, so a case can announce
// far more bytes than follow. No pad byte is added here.
Bytes Chunk(const char* id, const Bytes& body, std::uint32_t declaredSize) {
    // Exactly four characters are taken, which leaves out the literal's terminating zero.
    Bytes chunk(id, id + 4);
    PutU32(chunk, declaredSize);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// A well-formed chunk: its true size, and the pad byte after an odd-sized body.
Bytes Chunk(const char* id, const Bytes& body) {
    Bytes chunk = Chunk(id, body, static_cast<std::uint32_t>(body.size()));
    if (body.size() % 2 != 0) {
        // The pad byte is not counted in the declared size: a 3-byte body declares 3 but the chunk
        // takes 8 + 3 + 1 = 12 bytes.
        chunk.push_back(0);
    }
    return chunk;
}

// Builds 18 bytes, ending with the count of extra format bytes, then cuts or zero-fills them to
// the wanted size. At 16 the count is dropped, at 14 the bits per sample go too, and at 40 there
// is room for the 22 extra bytes that the count announces (18 + 22).
Bytes Format(std::uint16_t tag = 1, std::size_t size = 16, std::uint16_t extra = 0) {
    Bytes body = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8), 2, 0};
    PutU32(body, 44100);
    PutU32(body, 176400);
    body.insert(body.end(), {4, 0, 16, 0, static_cast<std::uint8_t>(extra), static_cast<std::uint8_t>(extra >> 8)});
    body.resize(size, 0);
    return body;
}

Bytes Samples(std::size_t size, std::uint8_t value = 0x5A) {
    return Bytes(size, value);
}

// A RIFF/WAVE file of these chunks; riffSize 0 stands for the true one.
Bytes File(const std::vector<Bytes>& chunks, std::uint32_t riffSize = 0) {
    Bytes file = {'R', 'I', 'F', 'F'};
    Bytes rest = {'W', 'A', 'V', 'E'};
    for (const Bytes& chunk : chunks) {
        rest.insert(rest.end(), chunk.begin(), chunk.end());
    }
    // The RIFF size counts "WAVE" and the chunks but not the 8 bytes before them, so the body is
    // gathered first. The shipped layout declares 170 in a file of 178 bytes.
    PutU32(file, riffSize != 0 ? riffSize : static_cast<std::uint32_t>(rest.size()));
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

// Works on its own copy and leaves the sizes in the headers alone, so they still announce the full
// length.
Bytes Cut(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// Two pages, the second one out of bounds: a file copied to the end of the first faults on any read past it.
class GuardedCopy {
  public:
    // The bytes must fit in one page, as they are laid out backwards from the boundary between the
    // two.
    explicit GuardedCopy(const Bytes& bytes) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        page_ = system.dwPageSize;
        base_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * page_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        // VirtualProtect fails without a place to store the old protection, even though it is not
        // used afterwards.
        DWORD old;
        VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
        data_ = base_ + page_ - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    // A second owner would release the same pages again.
    GuardedCopy(const GuardedCopy&) = delete;
    GuardedCopy& operator=(const GuardedCopy&) = delete;
    // MEM_RELEASE takes the address VirtualAlloc returned, not data_, and a size of 0.
    ~GuardedCopy() { VirtualFree(base_, 0, MEM_RELEASE); }

    [[nodiscard]] const std::uint8_t* data() const { return data_; }

  private:
    std::size_t page_ = 0;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

// Where found is false, the offsets and sizes stay 0 and are not compared.
struct Case {
    const char* name;
    Bytes file;
    bool found;
    std::size_t formatAt = 0;  // offsets from the file's first byte
    std::uint32_t formatSize = 0;
    std::size_t samplesAt = 0;
    std::uint32_t sampleSize = 0;
};

TEST(WaveFileTest, FindsFormatAndSamplesAndNeverReadsPastTheEnd) {
    const Bytes fmt = Chunk("fmt ", Format());
    const Bytes info = Chunk("LIST", Bytes(26, 'i'));
    const Bytes data = Chunk("data", Samples(100));
    const Bytes shipped = File({fmt, info, data});
    // Offsets add up from the 12-byte RIFF header and 8 bytes per chunk header. In the shipped
    // layout the format body is at 12 + 8 = 20 and ends at 36, the list takes 8 + 26 and ends at
    // 70, and the samples start at 78.
    const Case cases[] = {
        {"the shipped layout", shipped, true, 20, 16, 78, 100},
        {"ten bytes", Cut(shipped, 10), false},
        {"cut off in the middle of the samples", Cut(shipped, 120), false},
        {"not RIFF",
         [&] {
             Bytes b = shipped;
             b[3] = 'X';
             return b;
         }(),
         false},
        {"not WAVE",
         [&] {
             Bytes b = shipped;
             b[8] = 'A';
             return b;
         }(),
         false},
        {"no format", File({info, data}), false},
        {"no samples", File({fmt, info}), false},
        {"empty samples", File({fmt, Chunk("data", {})}), false},
        {"a later chunk replaces an earlier one", File({data, Chunk("data", Samples(8)), fmt}), true, 144, 16, 128, 8},
        {"the walk stops once both are found", File({fmt, data, Chunk("data", Samples(8))}), true, 20, 16, 44, 100},
        {"a pad byte follows an odd-sized chunk", File({fmt, Chunk("junk", Bytes(3, 'j')), data}), true, 20, 16, 56,
         100},
        {"an odd-sized sample body", File({fmt, Chunk("data", Samples(5))}), true, 20, 16, 44, 5},
        {"a chunk size near 4 GiB", File({fmt, Chunk("junk", Bytes(4, 'j'), 0xFFFFFFF8u), data}), false},
        {"a chunk header cut off by the end", File({fmt, Cut(data, 6)}), false},
        {"a chunk at the RIFF size from offset 12 is not read", File({fmt, data}, 24), false},
        {"a chunk short of the RIFF size from offset 12 is read", File({fmt, data}, 25), true, 20, 16, 44, 100},
        {"a RIFF size beyond the file", File({fmt, data}, 0xFFFFFFFFu), true, 20, 16, 44, 100},
        {"a PCM format shorter than 16 bytes", File({Chunk("fmt ", Format(1, 14)), data}), false},
        {"extra format bytes beyond the format body", File({Chunk("fmt ", Format(0xFFFE, 18, 22)), data}), false},
        {"extra format bytes inside the format body", File({Chunk("fmt ", Format(0xFFFE, 40, 22)), data}), true, 20, 40,
         68, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GuardedCopy copy(c.file);
        WaveChunks chunks;
        const bool found = FindWaveChunks(copy.data(), static_cast<std::uint32_t>(c.file.size()), chunks);
        // A wrong answer ends the whole test here, before the pointers of a failed search could be
        // compared.
        ASSERT_EQ(found, c.found);
        if (found) {
            // The results must point into the guarded bytes themselves, so addresses are compared
            // and not contents.
            EXPECT_EQ(chunks.format, copy.data() + c.formatAt);
            EXPECT_EQ(chunks.formatSize, c.formatSize);
            EXPECT_EQ(chunks.samples, copy.data() + c.samplesAt);
            EXPECT_EQ(chunks.sampleSize, c.sampleSize);
        }
    }
    // A null file is refused even when the size given with it is not zero.
    WaveChunks none;
    EXPECT_FALSE(FindWaveChunks(nullptr, 100, none));
}

}  // namespace
}  // namespace lumo
