// Loads the system DLLs that the program does not import, from System32 only, so that a file of the
// same name in the Downloads folder or the current folder is never picked up.
#pragma once

#include <windows.h>

namespace lumo {

// Makes System32 the only place the process loads DLLs from by default, for the program's own loads and
// for every load the system makes on its behalf; the current folder is dropped from the search as well.
void RestrictDllSearchToSystem32() noexcept;

// Loads, from System32 by full path, each system DLL that system code may later load by bare name on the
// program's behalf (the lists and the reasons are in SystemLibrary.cpp), so that such a load finds the
// module in memory instead of searching the program's folder: at entry those that showing the window may
// bring in, and once the window has been painted the ones needed only when the user acts.
enum class PreloadStage { kAtEntry, kOnceShown };
void PreloadSystemLibraries(PreloadStage stage) noexcept;

// The module of a system DLL, loaded from System32 on first use and kept until the process ends;
// nullptr when it cannot be loaded.
HMODULE SystemLibrary(const wchar_t* dllName) noexcept;

// Looks up a function of a system DLL by name and gives it the caller's type; nullptr when the DLL or
// the function is missing.
template <typename Function>
Function SystemFunction(const wchar_t* dllName, const char* functionName) noexcept {
    HMODULE module = SystemLibrary(dllName);
    if (module == nullptr) {
        return nullptr;
    }
    // GetProcAddress hands out a generic pointer; the caller names the real signature.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, functionName)));
}

}  // namespace lumo
