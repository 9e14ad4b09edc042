// The in-memory platform's system services.
#include "testing/MemoryServices.h"

#include "platform/PathRules.h"

namespace lumo {

class MemoryServices::Lock final : public InstallLock {
  public:
    Lock(MemoryServices& services, std::string key) : services_(services), key_(std::move(key)) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() override {
        {
            const std::lock_guard<std::mutex> guard(services_.lockMutex_);
            services_.locked_.erase(key_);
        }
        services_.lockReleased_.notify_all();
    }

  private:
    MemoryServices& services_;
    std::string key_;
};

void MemoryServices::ResetServices() {
    const std::lock_guard<std::mutex> guard(messagesMutex_);
    freeSpace = std::numeric_limits<std::uint64_t>::max();
    appDataFolder.clear();
    ansiDecoder = nullptr;
    clock = kFirstClock;
    messages.clear();
}

void MemoryServices::ShowMessage(std::string_view text, std::string_view caption, MessageIcon /*icon*/) noexcept {
    const std::lock_guard<std::mutex> guard(messagesMutex_);
    messages.push_back(std::string(caption) + ": " + std::string(text));
}

bool MemoryServices::AnsiToUtf8(std::string_view bytes, std::string* utf8) const {
    if (ansiDecoder) {
        return ansiDecoder(bytes, utf8);
    }
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else if (b < 0xA0) {
            return false;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    *utf8 = std::move(out);
    return true;
}

std::string MemoryServices::ErrorText(std::uint32_t code) const {
    return "memory file system error " + std::to_string(code);
}

ErrorKind MemoryServices::KindOf(std::uint32_t code) const noexcept {
    switch (code) {
        case kNoSpace:
            return ErrorKind::kNoSpace;
        case kInUse:
            return ErrorKind::kInUse;
        case kAccessDenied:
            return ErrorKind::kDenied;
        default:
            return ErrorKind::kOther;
    }
}

std::unique_ptr<InstallLock> MemoryServices::LockInstallTarget(std::string_view scriptsDir,
                                                               const std::function<void()>& waiting) {
    const std::string_view trimmed = TrimTrailingSeparators(scriptsDir);
    std::string key = ignoresCase_ ? FoldName(trimmed) : std::string(trimmed);
    std::unique_lock<std::mutex> guard(lockMutex_);
    if (locked_.count(key) != 0) {
        if (waiting) {
            guard.unlock();
            waiting();
            guard.lock();
        }
        lockReleased_.wait(guard, [&] { return locked_.count(key) == 0; });
    }
    locked_.insert(key);
    return std::make_unique<Lock>(*this, std::move(key));
}

bool MemoryServices::FreeSpace(std::string_view /*folder*/, std::uint64_t* bytes) {
    if (freeSpace == 0) {
        return false;
    }
    *bytes = freeSpace;
    return true;
}

}  // namespace lumo
