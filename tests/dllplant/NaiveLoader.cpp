// The weakness itself, for comparison: a program that loads the DLLs named on its command line by bare
// name, as a program that does not restrict its DLL search would. Planted copies beside it are then loaded.
#include <windows.h>

int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
    int missing = 0;
    for (int i = 1; i < argc; ++i) {
        if (LoadLibraryW(argv[i]) == nullptr) {
            ++missing;
        }
    }
    return argc > 1 && missing == 0 ? 0 : 1;
}
