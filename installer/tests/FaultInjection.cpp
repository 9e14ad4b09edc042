#include "FaultInjection.h"

namespace lumo::test {
namespace {

// Whether the last call on this thread was failed here, which then answers for LastError().
thread_local bool injected = false;

}  // namespace

void FaultInjection::FailOnly(std::size_t call) {
    FailThenDeadFrom(call, 0);
}

void FaultInjection::DeadFrom(std::size_t call) {
    FailThenDeadFrom(0, call);
}

void FaultInjection::FailThenDeadFrom(std::size_t first, std::size_t dead) {
    calls_ = 0;
    failAt_ = first;
    deadFrom_ = dead;
    const std::lock_guard<std::mutex> guard(traceMutex_);
    trace_.clear();
}

bool FaultInjection::Dead() const noexcept {
    return deadFrom_ != 0 && calls_ >= deadFrom_;
}

std::vector<std::string> FaultInjection::Trace() const {
    const std::lock_guard<std::mutex> guard(traceMutex_);
    return trace_;
}

bool FaultInjection::Fails(const char* what, std::string_view path, std::string_view other) {
    const std::size_t call = ++calls_;
    if (record) {
        std::string line = std::to_string(call) + " " + what + " " + std::string(path);
        if (!other.empty()) {
            line += " -> " + std::string(other);
        }
        const std::lock_guard<std::mutex> guard(traceMutex_);
        trace_.push_back(std::move(line));
    }
    injected = call == failAt_ || (deadFrom_ != 0 && call >= deadFrom_);
    return injected;
}

std::uint32_t FaultInjection::LastError() const noexcept {
    return injected ? kInjectedError : files_.LastError();
}

NativeFile FaultInjection::OpenForReading(std::string_view path) noexcept {
    return Fails("OpenForReading", path) ? kNoFile : files_.OpenForReading(path);
}

FsStatus FaultInjection::CreateForWriting(std::string_view path, NativeFile* file) noexcept {
    *file = kNoFile;
    return Fails("CreateForWriting", path) ? FsStatus::kFailed : files_.CreateForWriting(path, file);
}

bool FaultInjection::ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                            std::size_t* got) noexcept {
    *got = 0;
    return !Fails("ReadAt", {}) && files_.ReadAt(file, offset, buffer, size, got);
}

bool FaultInjection::FileSize(NativeFile file, std::uint64_t* size) noexcept {
    return !Fails("FileSize", {}) && files_.FileSize(file, size);
}

bool FaultInjection::Write(NativeFile file, const void* data, std::size_t size) noexcept {
    return !Fails("Write", {}) && files_.Write(file, data, size);
}

bool FaultInjection::Flush(NativeFile file) noexcept {
    return !Fails("Flush", {}) && files_.Flush(file);
}

bool FaultInjection::WriteOut(NativeFile file) noexcept {
    return !Fails("WriteOut", {}) && files_.WriteOut(file);
}

bool FaultInjection::Barrier(NativeFile file) noexcept {
    return !Fails("Barrier", {}) && files_.Barrier(file);
}

bool FaultInjection::Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept {
    return !Fails("Finish", {}) && files_.Finish(file, times, attributes);
}

void FaultInjection::Close(NativeFile file) noexcept {
    // A close is never refused; a dead process closes nothing (the system does, when it ends).
    if (!Fails("Close", {}) || !Dead()) {
        files_.Close(file);
    }
}

FsStatus FaultInjection::Query(std::string_view path, PathInfo* info) noexcept {
    return Fails("Query", path) ? FsStatus::kFailed : folders_.Query(path, info);
}

FsStatus FaultInjection::CreateFolder(std::string_view path) noexcept {
    return Fails("CreateFolder", path) ? FsStatus::kFailed : folders_.CreateFolder(path);
}

FsStatus FaultInjection::RemoveFile(std::string_view path) noexcept {
    return Fails("RemoveFile", path) ? FsStatus::kFailed : folders_.RemoveFile(path);
}

FsStatus FaultInjection::RemoveFolder(std::string_view path) noexcept {
    return Fails("RemoveFolder", path) ? FsStatus::kFailed : folders_.RemoveFolder(path);
}

FsStatus FaultInjection::Move(std::string_view from, std::string_view to, bool durable) noexcept {
    return Fails("Move", from, to) ? FsStatus::kFailed : folders_.Move(from, to, durable);
}

FsStatus FaultInjection::List(std::string_view folder, std::vector<FolderItem>* items) {
    items->clear();
    return Fails("List", folder) ? FsStatus::kFailed : folders_.List(folder, items);
}

bool FaultInjection::SetAttributes(std::string_view path, std::uint32_t attributes) noexcept {
    return !Fails("SetAttributes", path) && folders_.SetAttributes(path, attributes);
}

bool FaultInjection::SetTimesAndAttributes(std::string_view path, const FileTimes& times,
                                           std::uint32_t attributes) noexcept {
    return !Fails("SetTimesAndAttributes", path) && folders_.SetTimesAndAttributes(path, times, attributes);
}

}  // namespace lumo::test
