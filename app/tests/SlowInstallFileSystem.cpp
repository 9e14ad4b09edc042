// For a test build of the installer whose install lasts long enough to watch: the system's file system,
// slowed down by a fixed pause for every file it creates, as a virus scanner that looks at each new file
// does on a user's machine.
#include <windows.h>

#include "InstallFileSystem.h"

namespace lumo {

namespace {

constexpr DWORD kPausePerFileMs = 3;

class SlowFileSystem final : public FileSystem {
public:
    explicit SlowFileSystem(FileSystem& real) noexcept : real_(real) {}

    bool Query(std::string_view path, PathInfo* info) noexcept override { return real_.Query(path, info); }
    FsStatus CreateFolder(std::string_view path) noexcept override { return real_.CreateFolder(path); }
    NativeFile OpenForReading(std::string_view path) noexcept override { return real_.OpenForReading(path); }
    FsStatus CreateForWriting(std::string_view path, std::uint32_t attributes, NativeFile* file) noexcept override {
        Sleep(kPausePerFileMs);
        return real_.CreateForWriting(path, attributes, file);
    }
    bool ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override {
        return real_.ReadAt(file, offset, buffer, size, got);
    }
    bool FileSize(NativeFile file, std::uint64_t* size) noexcept override { return real_.FileSize(file, size); }
    bool Write(NativeFile file, const void* data, std::size_t size) noexcept override {
        return real_.Write(file, data, size);
    }
    bool FinishExtractedFile(NativeFile file, const FileTimes& times) noexcept override {
        return real_.FinishExtractedFile(file, times);
    }
    void Close(NativeFile file) noexcept override { real_.Close(file); }
    bool RemoveFile(std::string_view path) noexcept override { return real_.RemoveFile(path); }
    std::uint32_t LastError() const noexcept override { return real_.LastError(); }
    std::string ErrorText(std::uint32_t code) const override { return real_.ErrorText(code); }
    std::string AppDataFolder() override { return real_.AppDataFolder(); }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) noexcept override {
        real_.ShowMessage(text, caption, icon);
    }
    bool AnsiToUtf8(std::string_view bytes, std::string* utf8) const override { return real_.AnsiToUtf8(bytes, utf8); }

private:
    FileSystem& real_;
};

}  // namespace

FileSystem& InstallFileSystem() noexcept {
    static SlowFileSystem slow(SystemFileSystem());
    return slow;
}

}  // namespace lumo
