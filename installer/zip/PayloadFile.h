// Bytes in memory (the payload) as the one file a reader opens, whatever its name, for reading only: what
// the pack holds is read from it before anything is written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/FileSystem.h"

namespace lumo {

class PayloadFile final : public FileOperations {
  public:
    static constexpr std::string_view kPath = "payload";

    explicit PayloadFile(std::span<const std::uint8_t> payload) noexcept : payload_(payload) {}

    NativeFile OpenForReading(std::string_view /*path*/) noexcept override { return 1; }
    FsStatus CreateForWriting(std::string_view /*path*/, NativeFile* file) noexcept override {
        *file = kNoFile;
        return FsStatus::kFailed;
    }
    bool ReadAt(NativeFile /*file*/, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override {
        *got = offset < payload_.size()
                   ? static_cast<std::size_t>(std::min<std::uint64_t>(size, payload_.size() - offset))
                   : 0;
        if (*got > 0) {
            std::memcpy(buffer, payload_.data() + offset, *got);
        }
        return true;
    }
    bool FileSize(NativeFile /*file*/, std::uint64_t* size) noexcept override {
        *size = payload_.size();
        return true;
    }
    bool Write(NativeFile /*file*/, const void* /*data*/, std::size_t /*size*/) noexcept override { return false; }
    bool Flush(NativeFile /*file*/) noexcept override { return false; }
    bool WriteOut(NativeFile /*file*/) noexcept override { return false; }
    bool Barrier(NativeFile /*file*/) noexcept override { return false; }
    bool Finish(NativeFile /*file*/, const FileTimes& /*times*/, std::uint32_t /*attributes*/) noexcept override {
        return false;
    }
    void Close(NativeFile /*file*/) noexcept override {}
    std::uint32_t LastError() const noexcept override { return 0; }

  private:
    std::span<const std::uint8_t> payload_;
};

}  // namespace lumo
