// What the install tells the user, in one place: every box's caption, icon and text, for every outcome.
// The table of them all is docs/BOXES.md.
#pragma once

#include <cstdint>

#include "install/InstallAction.h"
#include "platform/SystemServices.h"

namespace lumo {

// "安装完成" only when the pack is in place; otherwise what failed, where, that nothing was changed (when
// so), and what the user can do. `spaceNeeded`: what the install takes, for an outcome that does not say.
[[nodiscard]] InstallMessage DescribeOutcome(const InstallOutcome& outcome, const SystemServices& services,
                                             std::uint64_t spaceNeeded);

}  // namespace lumo
