// The click handlers bound in the window description, and the sound's part in shutdown.
#pragma once

#include <string_view>

#include "MainWindow.h"
#include "WindowDescription.h"

namespace lumo {

// The routine a binding names, or nullptr for Handler::None and for handlers the program lacks.
[[nodiscard]] ClickHandler ResolveHandler(Handler handler) noexcept;

// Asks the shell to open an address with its default handler ("open", normal window).
void OpenLink(std::string_view address) noexcept;

// Stops every sound; waits for the sound threads when `wait` is true.
void StopSoundsForShutdown(bool wait) noexcept;

}  // namespace lumo
