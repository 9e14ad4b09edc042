// The life of the process: start-up, the message loop, the quit rule and shutdown.
#pragma once

namespace lumo {

// Runs the program on the calling (user-interface) thread; returns the process exit code.
int RunProgram() noexcept;

// Tells the program that MainWindow's system window is gone.
void OnMainWindowDestroyed() noexcept;

// Releases what the program holds and stops every sound, waiting for the sound threads. Runs after the
// message loop and at the end of a fatal error.
void ShutdownSequence() noexcept;

}  // namespace lumo
