// Finds the format and the samples of a RIFF/WAVE file held in memory, without reading past its end.
#pragma once

#include <cstdint>

namespace lumo {

// Views into the file's own bytes.
struct WaveChunks {
    const std::uint8_t* format = nullptr;  // the "fmt " body, as the device takes it
    std::uint32_t formatSize = 0;
    const std::uint8_t* samples = nullptr;  // the "data" body
    std::uint32_t sampleSize = 0;
};

// Walks the chunks after the RIFF header until both a "fmt " and a "data" chunk are found (a later chunk
// replaces an earlier one of the same kind until then). false for a file that is not RIFF/WAVE, shorter
// than 36 bytes, lacks either chunk, has an empty "data" chunk or a "fmt " body too short for its format.
// A chunk whose body runs past `length` ends the walk unread.
[[nodiscard]] bool FindWaveChunks(const void* bytes, std::uint32_t length, WaveChunks& found) noexcept;

}  // namespace lumo
