// Little-endian integers read from bytes, as ZIP and RIFF store them: one way, for every reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumo {

[[nodiscard]] constexpr std::uint16_t ReadLe16(const unsigned char* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

[[nodiscard]] constexpr std::uint32_t ReadLe32(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(ReadLe16(p)) | (static_cast<std::uint32_t>(ReadLe16(p + 2)) << 16);
}

[[nodiscard]] constexpr std::uint64_t ReadLe64(const unsigned char* p) noexcept {
    return static_cast<std::uint64_t>(ReadLe32(p)) | (static_cast<std::uint64_t>(ReadLe32(p + 4)) << 32);
}

// The same at offset `at` of bytes held as text (extra fields); the caller keeps `at` inside them.
[[nodiscard]] inline std::uint16_t ReadLe16(std::string_view bytes, std::size_t at) noexcept {
    return ReadLe16(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

[[nodiscard]] inline std::uint32_t ReadLe32(std::string_view bytes, std::size_t at) noexcept {
    return ReadLe32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

}  // namespace lumo
