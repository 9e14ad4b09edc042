#include "system/SystemLibrary.h"

#include <cstddef>
#include <span>

namespace lumo {

namespace {

// System DLLs that Windows' own code (or Wine's) loads by bare name on the program's behalf, after start:
// a delay load, a LoadLibrary inside a system DLL, a driver or a COM server. Such a load may search the
// program's folder first (Wine always does for delay loads; Windows 7 without KB2533623 does for every
// load), which for a program run from Downloads means whatever lies beside it. Once a DLL is in memory,
// any load by its name finds the loaded module, so these are loaded from System32 before they are needed.

// Those that showing the window may bring in (its frame and theme, the pictures, the music): at entry.
constexpr const wchar_t* kNeededToShow[] = {
    L"uxtheme.dll",        // themed windows and message boxes
    L"dwmapi.dll",         // desktop composition, asked for by uxtheme and the window frame
    L"version.dll",        // imported by Wine's user32; the shell reads version resources with it
    L"winmm.dll",          // the background music
    L"msacm32.dll",        // sound format conversion, loaded by winmm when the music starts
    L"mmdevapi.dll",       // the audio endpoints, loaded by winmm when the music starts
    L"propsys.dll",        // the shell's property system, loaded with the shell and the imaging component
    L"windowscodecs.dll",  // the imaging component that decodes the pictures
    L"cryptbase.dll",      // loaded by advapi32 for its random numbers and crypto
    L"textshaping.dll",    // text layout, loaded by user32 on Windows 11
};

// Those needed only once the user acts (a box, the shell, the install, a screen reader): as soon as the
// window has been painted, before its first input is taken, so that they do not hold up the first frame.
constexpr const wchar_t* kNeededLater[] = {
    L"msimg32.dll",   // delay-loaded by uxtheme when a themed message box is drawn
    L"comctl32.dll",  // common controls, loaded by message boxes and the shell
    L"oleacc.dll",    // Active Accessibility: the window's accessible object, for screen readers
    L"userenv.dll",   // user profile folders, asked for by the shell's folder lookup
    L"apphelp.dll",   // the compatibility engine, loaded by the shell when it hands on an address
    L"profapi.dll",   // user profile helpers, loaded by userenv and the shell
    L"ntmarta.dll",   // file and folder security, loaded when the install creates its files
};

// "<System32>\<name>" into out; false when it does not fit.
bool System32Path(const wchar_t* dllName, wchar_t (&out)[MAX_PATH]) noexcept {
    const UINT length = GetSystemDirectoryW(out, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    std::size_t at = length;
    if (out[at - 1] != L'\\') {
        out[at++] = L'\\';
    }
    for (const wchar_t* p = dllName; *p != L'\0'; ++p) {
        if (at + 1 >= MAX_PATH) {
            return false;
        }
        out[at++] = *p;
    }
    out[at] = L'\0';
    return true;
}

// Loads a DLL by its full System32 path; what it imports is taken from System32 too.
HMODULE LoadFromSystem32(const wchar_t* dllName) noexcept {
    wchar_t path[MAX_PATH];
    if (!System32Path(dllName, path)) {
        return nullptr;
    }
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) {
        return module;
    }
    // Windows 7 without KB2533623 knows no LOAD_LIBRARY_SEARCH_* flags: the altered search then looks
    // for the DLL's own imports in its folder, System32, first.
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

void RestrictDllSearchToSystem32() noexcept {
    // Looked up by name: Windows 7 has it only with KB2533623.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
            reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")))) {
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    SetDllDirectoryW(L"");
}

HMODULE SystemLibrary(const wchar_t* dllName) noexcept {
    // LoadLibraryEx counts references, so asking again for a loaded DLL is cheap and never loads a
    // second copy; the program never frees these.
    HMODULE module = LoadLibraryExW(dllName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) {
        return module;
    }
    // Windows 7 without KB2533623: a full System32 path keeps the search away from the program's folder
    // just as well.
    return LoadFromSystem32(dllName);
}

void PreloadSystemLibraries(PreloadStage stage) noexcept {
    // Each one that this Windows has; one it lacks (textshaping before Windows 11) is skipped, as there
    // is nothing to load in its place.
    const auto& names = stage == PreloadStage::kAtEntry ? std::span<const wchar_t* const>(kNeededToShow)
                                                        : std::span<const wchar_t* const>(kNeededLater);
    for (const wchar_t* name : names) {
        wchar_t path[MAX_PATH];
        if (System32Path(name, path) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
            (void)LoadFromSystem32(name);
        }
    }
}

}  // namespace lumo
