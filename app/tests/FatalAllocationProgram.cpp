// A program built from the installer's own start-up pieces whose memory request fails, to show the fatal
// error box and exit code end to end. "huge" asks the real allocator for more than a 32-bit process can have; "hundred" reports a failed request of 100 bytes, which no real heap refuses on
// demand.
#include <windows.h>

#include <cstring>
#include <new>

#include "FatalError.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    if (std::wcsstr(commandLine, L"hundred") != nullptr) {
        lumo::AllocationFailed(100);
    }
    // Blocks of 2,000,000,000 bytes from the global allocation function itself, until one is refused: a
    // 32-bit process has room for one at most. (An array new this large could be refused as a bad length
    // before the allocator is asked.) The size is read through a volatile so nothing is folded away.
    volatile std::size_t size = 2000000000u;
    for (int i = 0; i < 3; ++i) {
        static_cast<char*>(::operator new(size))[0] = 1;
    }
    return 2;
}
