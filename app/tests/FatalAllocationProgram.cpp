// A program built from the installer's own start-up pieces whose memory request fails, to show the fatal
// error box and exit code end to end. "huge" asks the real allocator for more than a 32-bit process can
// have; "hundred" reports a failed request of 100 bytes, which no real heap refuses on demand; "hooked
// PATH" does the same with a shutdown hook registered, as the program registers its own, which writes
// PATH when it runs.
#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <new>

#include "FatalError.h"

namespace {

// Stands for the program's shutdown: it leaves a file behind, so that the test sees it ran, and when.
class MarkerHook final : public lumo::FatalShutdownHook {
  public:
    explicit MarkerHook(const wchar_t* path) noexcept : path_(path) {}

    void OnFatalError() noexcept override {
        HANDLE file = CreateFileW(path_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            static constexpr char kText[] = "shut down";
            DWORD written = 0;
            WriteFile(file, kText, sizeof kText - 1, &written, nullptr);
            CloseHandle(file);
        }
    }

  private:
    const wchar_t* path_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args != nullptr && count == 3 && std::wcscmp(args[1], L"hooked") == 0) {
        MarkerHook hook(args[2]);
        lumo::SetFatalShutdownHook(&hook);
        lumo::AllocationFailed(100);
    }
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
