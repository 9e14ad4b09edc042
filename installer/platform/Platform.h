// The platform as the installer's components take it: file operations, folder operations and system
// services together, the real ones of this system or a test double's.
#pragma once

#include <type_traits>

#include "platform/FileSystem.h"
#include "platform/SystemServices.h"

namespace lumo {

class Platform {
  public:
    Platform(FileOperations& fileOps, FolderOperations& folderOps, SystemServices& systemServices) noexcept
        : files(fileOps), folders(folderOps), services(systemServices) {}
    // Anything that provides all three, such as a test double.
    template <typename All>
    requires(std::is_base_of_v<FileOperations, All>&& std::is_base_of_v<FolderOperations, All>&&
                 std::is_base_of_v<SystemServices, All>) Platform(All& all)
    noexcept  // NOLINT(google-explicit-constructor): a double stands for the platform
        : Platform(static_cast<FileOperations&>(all), static_cast<FolderOperations&>(all),
                   static_cast<SystemServices&>(all)) {}

    FileOperations& files;
    FolderOperations& folders;
    SystemServices& services;
};

// The real platform of this system, its folder operations patient (PatientFolders).
[[nodiscard]] Platform SystemPlatform() noexcept;

}  // namespace lumo
