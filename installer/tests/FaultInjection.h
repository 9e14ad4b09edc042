// File and folder operations that fail on request, for the fault-injection tests: the k-th call alone
// (a disk that fails once), or every call from the k-th on without touching anything (a process killed
// at that moment: nothing it would still have done happens). Calls are counted across all operations
// and threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace lumo::test {

class FaultInjection final : public FileOperations, public FolderOperations {
  public:
    static constexpr std::uint32_t kInjectedError = 5;  // "access denied" / EIO, whichever it reads as

    FaultInjection(FileOperations& files, FolderOperations& folders) noexcept : files_(files), folders_(folders) {}

    // Counting restarts with each of these.
    void FailOnly(std::size_t call);
    void DeadFrom(std::size_t call);
    // A failure at `first`, then death from `dead` on (an undo cut short, say).
    void FailThenDeadFrom(std::size_t first, std::size_t dead);
    [[nodiscard]] std::size_t Calls() const noexcept { return calls_.load(); }
    [[nodiscard]] bool Dead() const noexcept;
    // What each call was, "Move a -> b", while recording.
    bool record = false;
    [[nodiscard]] std::vector<std::string> Trace() const;

    NativeFile OpenForReading(std::string_view path) noexcept override;
    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override;
    bool ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override;
    bool FileSize(NativeFile file, std::uint64_t* size) noexcept override;
    bool Write(NativeFile file, const void* data, std::size_t size) noexcept override;
    bool Flush(NativeFile file) noexcept override;
    bool WriteOut(NativeFile file) noexcept override;
    bool Barrier(NativeFile file) noexcept override;
    bool Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept override;
    void Close(NativeFile file) noexcept override;

    FsStatus Query(std::string_view path, PathInfo* info) noexcept override;
    FsStatus CreateFolder(std::string_view path) noexcept override;
    FsStatus RemoveFile(std::string_view path) noexcept override;
    FsStatus RemoveFolder(std::string_view path) noexcept override;
    FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept override;
    FsStatus List(std::string_view folder, std::vector<FolderItem>* items) override;
    bool SetAttributes(std::string_view path, std::uint32_t attributes) noexcept override;
    bool SetTimesAndAttributes(std::string_view path, const FileTimes& times,
                               std::uint32_t attributes) noexcept override;
    bool IgnoresCase() const noexcept override { return folders_.IgnoresCase(); }

    std::uint32_t LastError() const noexcept override;

  private:
    // Counts the call; true when it is to fail.
    bool Fails(const char* what, std::string_view path, std::string_view other = {});

    FileOperations& files_;
    FolderOperations& folders_;
    std::atomic<std::size_t> calls_{0};
    std::atomic<std::size_t> failAt_{0};
    std::atomic<std::size_t> deadFrom_{0};
    mutable std::mutex traceMutex_;
    std::vector<std::string> trace_;
};

}  // namespace lumo::test
