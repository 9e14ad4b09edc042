// The real entry point of LumoInstaller.exe, ahead of the C runtime's: the DLL search is restricted to
// System32 first, the system DLLs that showing the window may bring in are loaded from there (MainWindow
// loads the rest once it is painted), then the program's imports are bound, and only then does anything
// else run. The import table holds kernel32 and msvcrt only, so the loader itself loads nothing a planted
// file could replace (README.md here says why that matters).
#include <windows.h>

#include "FatalError.h"
#include "imports/BoundImports.h"
#include "system/SystemLibrary.h"

extern "C" int WinMainCRTStartup();
extern "C" int LumoEntry();

namespace {

bool BindImports() noexcept {
    HMODULE modules[16] = {};
    if (lumo::kBoundDllCount > sizeof modules / sizeof modules[0]) {
        return false;
    }
    for (std::size_t i = 0; i < lumo::kBoundDllCount; ++i) {
        modules[i] = lumo::SystemLibrary(lumo::kBoundDlls[i]);
        if (modules[i] == nullptr) {
            return false;
        }
    }
    for (std::size_t i = 0; i < lumo::kBoundImportCount; ++i) {
        const lumo::BoundImport& import = lumo::kBoundImports[i];
        FARPROC function = GetProcAddress(modules[import.dll], import.name);
        if (function == nullptr) {
            return false;
        }
        *import.slot = reinterpret_cast<void*>(function);
    }
    return true;
}

}  // namespace

extern "C" int LumoEntry() {
    lumo::RestrictDllSearchToSystem32();
    lumo::PreloadSystemLibraries(lumo::PreloadStage::kAtEntry);
    // Without its system DLLs the program cannot even show a box; it can only end.
    if (!BindImports()) {
        ExitProcess(lumo::kFatalExitCode);
    }
    return WinMainCRTStartup();
}
