/*
 * Copies the text into a movable global block before opening the clipboard, which is then held
 * open only for the handover.
 */
#include "system/Clipboard.h"

#include <cstring>

namespace lumo {

bool CopyToClipboard(HWND owner, const std::wstring& text) noexcept {
    // The closing zero counts too: "ab" takes 3 units, 6 bytes.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) {
        return false;
    }
    if (void* at = GlobalLock(memory)) {
        std::memcpy(at, text.c_str(), bytes);
        GlobalUnlock(memory);
    }
    if (!OpenClipboard(owner)) {
        GlobalFree(memory);
        return false;
    }
    // From here the old contents are gone, even if setting the new fails.
    EmptyClipboard();
    // Once set, the memory is the clipboard's.
    const bool set = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    // A refused block still belongs to this function.
    if (!set) {
        GlobalFree(memory);
    }
    return set;
}

}  // namespace lumo
