// Decorators of the platform's file operations for the tests, the benchmarks and the slowed test build:
// never part of the shipped program's install path.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"

namespace lumo {

// File operations that hand every call to other ones: the base of a decorator that changes a few calls
// and passes the rest on unchanged.
class ForwardingFiles : public FileOperations {
  public:
    explicit ForwardingFiles(FileOperations& real) noexcept : real_(real) {}

    NativeFile OpenForReading(std::string_view path) noexcept override { return real_.OpenForReading(path); }
    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override {
        return real_.CreateForWriting(path, file);
    }
    bool ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override {
        return real_.ReadAt(file, offset, buffer, size, got);
    }
    bool FileSize(NativeFile file, std::uint64_t* size) noexcept override { return real_.FileSize(file, size); }
    bool Write(NativeFile file, const void* data, std::size_t size) noexcept override {
        return real_.Write(file, data, size);
    }
    bool Flush(NativeFile file) noexcept override { return real_.Flush(file); }
    bool WriteOut(NativeFile file) noexcept override { return real_.WriteOut(file); }
    bool Barrier(NativeFile file) noexcept override { return real_.Barrier(file); }
    bool Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept override {
        return real_.Finish(file, times, attributes);
    }
    void Close(NativeFile file) noexcept override { real_.Close(file); }
    std::uint32_t LastError() const noexcept override { return real_.LastError(); }

  protected:
    FileOperations& real_;
};

// File operations that pause for a fixed time after every close (or, with `writtenOnly`, after closing a
// file opened for writing), as a virus scanner that looks at each file written does on a user's machine:
// for the benchmarks and the slowed test build.
class DelayedCloseFiles final : public ForwardingFiles {
  public:
    DelayedCloseFiles(FileOperations& real, std::chrono::microseconds delay, bool writtenOnly = false) noexcept
        : ForwardingFiles(real), delay_(delay), writtenOnly_(writtenOnly) {}

    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override {
        const FsStatus status = real_.CreateForWriting(path, file);
        if (writtenOnly_ && status == FsStatus::kOk) {
            const std::lock_guard<std::mutex> guard(mutex_);
            written_.push_back(*file);
        }
        return status;
    }

    void Close(NativeFile file) noexcept override {
        bool pause = !writtenOnly_;
        if (writtenOnly_) {
            const std::lock_guard<std::mutex> guard(mutex_);
            const auto it = std::find(written_.begin(), written_.end(), file);
            if (it != written_.end()) {
                written_.erase(it);
                pause = true;
            }
        }
        real_.Close(file);
        if (pause) {
            std::this_thread::sleep_for(delay_);
        }
    }

  private:
    std::chrono::microseconds delay_;
    bool writtenOnly_;
    std::mutex mutex_;
    std::vector<NativeFile> written_;  // open for writing; a handful at a time
};

}  // namespace lumo
