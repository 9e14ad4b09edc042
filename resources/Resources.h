// The one way to the data embedded in the program: read-only views straight into the loaded image.
#pragma once

#include <cstdint>

namespace lumo {

struct ByteView {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;

    [[nodiscard]] bool empty() const noexcept { return size == 0; }
};

enum class Resource {
    BackgroundPicture,
    InstallPicture,
    GroupLinkPicture,
    PauseIcon,
    PlayIcon,
    BackgroundMusic,
    PayloadArchive,
};

// The bytes of an embedded resource, valid for the whole life of the process; empty when the program
// carries no such resource. Nothing is copied or decoded.
[[nodiscard]] ByteView EmbeddedData(Resource resource) noexcept;

}  // namespace lumo
