#include "sound/WaveFile.h"

#include <cstring>

#include "text/LittleEndian.h"

namespace lumo {

namespace {

constexpr std::uint32_t kMinimumFileSize = 36;
constexpr std::uint64_t kFirstChunk = 12;
constexpr std::uint64_t kChunkHeaderSize = 8;
constexpr std::uint16_t kFormatPcm = 1;
// A PCM format is read as its 16 fixed bytes; any other format also as the 16-bit size of the extra bytes
// that follow them (together 18 bytes), and those extra bytes.
constexpr std::uint32_t kPcmFormatSize = 16;
constexpr std::uint32_t kExtendedFormatSize = 18;

bool HasId(const std::uint8_t* p, const char (&id)[5]) noexcept {
    return std::memcmp(p, id, 4) == 0;
}

// Whether the device can read the whole format from the body without going past it.
bool FormatFits(const std::uint8_t* body, std::uint32_t size) noexcept {
    if (size < kPcmFormatSize) {
        return false;
    }
    if (ReadLe16(body) == kFormatPcm) {
        return true;
    }
    return size >= kExtendedFormatSize && kExtendedFormatSize + ReadLe16(body + 16) <= size;
}

}  // namespace

bool FindWaveChunks(const void* bytes, std::uint32_t length, WaveChunks& found) noexcept {
    if (bytes == nullptr || length < kMinimumFileSize) {
        return false;
    }
    const auto* file = static_cast<const std::uint8_t*>(bytes);
    if (!HasId(file, "RIFF") || !HasId(file + 8, "WAVE")) {
        return false;
    }
    const std::uint64_t riffSize = ReadLe32(file + 4);

    WaveChunks chunks;
    bool haveFormat = false;
    bool haveData = false;
    // 64-bit positions: a hostile chunk size cannot wrap the walk back into the file.
    for (std::uint64_t at = kFirstChunk; at - kFirstChunk < riffSize && !(haveFormat && haveData);) {
        if (at + kChunkHeaderSize > length) {
            break;
        }
        const std::uint8_t* chunk = file + at;
        const std::uint32_t size = ReadLe32(chunk + 4);
        if (size > length - at - kChunkHeaderSize) {
            break;
        }
        const std::uint8_t* body = chunk + kChunkHeaderSize;
        if (HasId(chunk, "fmt ")) {
            chunks.format = body;
            chunks.formatSize = size;
            haveFormat = true;
        } else if (HasId(chunk, "data")) {
            chunks.samples = body;
            chunks.sampleSize = size;
            haveData = true;
        }
        // RIFF keeps chunks on even offsets: an odd-sized body is followed by a pad byte its size leaves out.
        at += kChunkHeaderSize + size + (size & 1u);
    }
    if (!haveFormat || !haveData || chunks.sampleSize == 0 || !FormatFits(chunks.format, chunks.formatSize)) {
        return false;
    }
    found = chunks;
    return true;
}

}  // namespace lumo
