#include "Handlers.h"

namespace lumo {

ClickHandler ResolveHandler(Handler handler) noexcept {
    switch (handler) {
        case Handler::None:
        case Handler::Mute:
        case Handler::Unmute:
        case Handler::OpenGroupLink:
        case Handler::Install:
            return nullptr;
    }
    return nullptr;
}

void StopSoundsForShutdown(bool) noexcept {}

}  // namespace lumo
