// A tiny Windows program for checking the Wine runner: what it exits with, that a hang is ended, that
// every run starts from a clean prefix, and what sound devices the run offers.
#include <windows.h>

#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const wchar_t* MarkerPath() {
    static wchar_t path[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"USERPROFILE", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH - 32) {
        return L"C:\\runner-marker.txt";
    }
    wcscat(path, L"\\runner-marker.txt");
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: runner-probe exit N | hang | write-marker | has-marker | wave-devices\n", stderr);
        return 64;
    }
    if (std::strcmp(argv[1], "exit") == 0 && argc == 3) {
        return std::atoi(argv[2]);
    }
    if (std::strcmp(argv[1], "hang") == 0) {
        for (;;) {
            Sleep(1000);
        }
    }
    if (std::strcmp(argv[1], "write-marker") == 0) {
        HANDLE h = CreateFileW(MarkerPath(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return 1;
        }
        CloseHandle(h);
        return 0;
    }
    if (std::strcmp(argv[1], "has-marker") == 0) {
        return GetFileAttributesW(MarkerPath()) == INVALID_FILE_ATTRIBUTES ? 0 : 1;
    }
    if (std::strcmp(argv[1], "wave-devices") == 0) {
        // waveOut lives in winmm.dll, which is loaded here at run time as the installer itself does.
        HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (winmm == nullptr) {
            return 100;
        }
        using GetNumDevs = UINT(WINAPI*)();
        auto count = reinterpret_cast<GetNumDevs>(reinterpret_cast<void*>(GetProcAddress(winmm, "waveOutGetNumDevs")));
        return count == nullptr ? 101 : static_cast<int>(count());
    }
    return 64;
}
