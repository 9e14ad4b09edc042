// The weakness itself, for comparison: a program that loads winmm.dll and version.dll by bare name, as a
// program that does not restrict its DLL search would. Planted copies beside it are then loaded.
#include <windows.h>

int main() {
    const bool winmm = LoadLibraryW(L"winmm.dll") != nullptr;
    const bool version = LoadLibraryW(L"version.dll") != nullptr;
    return winmm && version ? 0 : 1;
}
