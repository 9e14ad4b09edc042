// The real platform, put together once for both systems from the pieces each one defines.
#include "platform/Platform.h"

namespace lumo {

Platform SystemPlatform() noexcept {
    static PatientFolders patient(SystemFoldersAtOnce(), IsTransientRefusal);
    return Platform(SystemFiles(), patient, TheSystemServices());
}

}  // namespace lumo
