// The click handlers bound in the window description.
#pragma once

#include <string_view>

#include "window/MainWindow.h"
#include "window/WindowDescription.h"

namespace lumo {

// The routine a binding names, or nullptr for Handler::kNone and for handlers the program lacks.
[[nodiscard]] ClickHandler ResolveHandler(Handler handler) noexcept;

// Asks the shell to open an address with its default handler ("open", normal window); false when the
// shell started nothing.
[[nodiscard]] bool OpenLink(std::string_view address) noexcept;

}  // namespace lumo
