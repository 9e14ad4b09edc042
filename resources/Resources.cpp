#include "Resources.h"

#include <windows.h>

#include "ResourceIds.h"

namespace lumo {

namespace {

int ResourceNumber(Resource resource) noexcept {
    switch (resource) {
        case Resource::BackgroundPicture:
            return LUMO_RES_BACKGROUND_PICTURE;
        case Resource::InstallPicture:
            return LUMO_RES_INSTALL_PICTURE;
        case Resource::GroupLinkPicture:
            return LUMO_RES_GROUP_LINK_PICTURE;
        case Resource::PauseIcon:
            return LUMO_RES_PAUSE_ICON;
        case Resource::PlayIcon:
            return LUMO_RES_PLAY_ICON;
        case Resource::BackgroundMusic:
            return LUMO_RES_BACKGROUND_MUSIC;
        case Resource::PayloadArchive:
            return LUMO_RES_PAYLOAD_ARCHIVE;
    }
    return 0;
}

}  // namespace

ByteView EmbeddedData(Resource resource) noexcept {
    // Resources of the executable itself: LockResource hands back a pointer into the mapped image, so
    // even the 46 MB payload costs nothing until its pages are read.
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(ResourceNumber(resource)), RT_RCDATA);
    if (info == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(module, info);
    DWORD size = SizeofResource(module, info);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr || size == 0) {
        return {};
    }
    return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace lumo
