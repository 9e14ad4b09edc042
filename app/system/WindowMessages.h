// The program's own window messages, all in one place so that no two share a number. Each is posted to
// the main window and handled by it.
#pragma once

#include <windows.h>

namespace lumo {

// From the install's thread (InstallRunner): something new to show (at most one such message waits at a
// time).
inline constexpr UINT kInstallProgressMessage = WM_APP + 1;
// From the install's thread when the steps are over; the window calls InstallRunner::Finish() then.
inline constexpr UINT kInstallDoneMessage = WM_APP + 2;
// From the accessible object's default action: the press runs after the caller has its answer.
inline constexpr UINT kAccessiblePressMessage = WM_APP + 20;
// When a box has closed: the activation is taken back once the system is done with the box's.
inline constexpr UINT kRegainActivationMessage = WM_APP + 21;

}  // namespace lumo
