#include "FatalError.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "window/WindowDescription.h"

namespace lumo {

namespace {

// Set on the user-interface thread while the program runs, read by a fatal error on any thread.
std::atomic<FatalShutdownHook*> shutdownHook{nullptr};

// Appends into a fixed buffer, cutting off (never overrunning) when it is full.
class FixedText {
  public:
    FixedText(wchar_t* out, std::size_t capacity) noexcept : out_(out), capacity_(capacity) {
        if (capacity_ > 0) {
            out_[0] = L'\0';
        }
    }

    void AppendUtf8(std::string_view utf8) noexcept {
        if (utf8.empty() || length_ + 1 >= capacity_) {
            return;
        }
        const int room = static_cast<int>(capacity_ - length_ - 1);
        const int written =
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out_ + length_, room);
        if (written > 0) {
            length_ += static_cast<std::size_t>(written);
        } else {
            // Too long for what is left: take what fits, character by character.
            for (char c : utf8) {
                if (length_ + 1 >= capacity_) {
                    break;
                }
                out_[length_++] = static_cast<wchar_t>(static_cast<unsigned char>(c));
            }
        }
        out_[length_] = L'\0';
    }

    void AppendNumber(std::int32_t value) noexcept {
        char digits[16];
        const int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
        AppendUtf8(std::string_view(digits, n > 0 ? static_cast<std::size_t>(n) : 0));
    }

    [[nodiscard]] std::size_t Length() const noexcept { return length_; }

  private:
    wchar_t* out_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

void AppendQuotedName(FixedText& text, const char* name) noexcept {
    text.AppendUtf8("\r\n\"");
    text.AppendUtf8(name);
    text.AppendUtf8("\"");
}

}  // namespace

std::size_t FormatFatalErrorText(std::string_view text, std::int32_t code, std::int32_t windowId,
                                 std::int32_t controlId, wchar_t* out, std::size_t capacity) noexcept {
    FixedText box(out, capacity);
    box.AppendUtf8("运行时出错!\r\n");
    if (code != 0) {
        box.AppendUtf8("\r\n错误代码：");
        box.AppendNumber(code);
        box.AppendUtf8("\r\n");
    }
    if (!text.empty()) {
        box.AppendUtf8("\r\n错误信息：");
        box.AppendUtf8(text);
        box.AppendUtf8("\r\n");
    }
    box.AppendUtf8("\r\n");
    box.AppendNumber(windowId);
    box.AppendUtf8(", ");
    box.AppendNumber(controlId);
    if (windowId != 0) {
        const WindowDescription& window = MainWindowDescription();
        if (window.id != windowId) {
            box.AppendUtf8("\r\n未找到所指定的窗口");
        } else {
            AppendQuotedName(box, window.storedName);
            if (controlId == 0 || controlId == window.id) {
                AppendQuotedName(box, window.storedName);
            } else if (const ControlDescription* control = window.FindById(controlId)) {
                AppendQuotedName(box, control->storedName);
            } else {
                box.AppendUtf8("\r\n未找到所指定的窗口组件");
            }
        }
    }
    box.AppendUtf8("\r\n");
    return box.Length();
}

void SetFatalShutdownHook(FatalShutdownHook* hook) noexcept {
    shutdownHook.store(hook);
}

void FatalError(std::string_view text, std::int32_t code, std::int32_t windowId, std::int32_t controlId) noexcept {
    // A second fatal error while the first is being reported (say, memory running out during shutdown)
    // ends the process at once.
    static volatile LONG reporting = 0;
    if (InterlockedExchange(&reporting, 1) != 0) {
        ExitProcess(kFatalExitCode);
    }
    static wchar_t message[4096];
    FormatFatalErrorText(text, code, windowId, controlId, message, sizeof message / sizeof message[0]);
    MessageBoxW(nullptr, message, L"错误", MB_OK | MB_ICONERROR);
    if (FatalShutdownHook* hook = shutdownHook.load()) {
        hook->OnFatalError();
    }
    ExitProcess(kFatalExitCode);
}

void AllocationFailed(std::size_t size) noexcept {
    // The message prints the size with %d: a signed 32-bit number, whatever the request was.
    char text[64];
    std::snprintf(text, sizeof text, "分配 %d 字节内存失败!", static_cast<int>(static_cast<std::int32_t>(size)));
    FatalError(text, 0, 0, 0);
}

}  // namespace lumo
