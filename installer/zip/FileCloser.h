// Takes the files the writers have finished off their hands: each is written out (WriteOut) and closed
// on threads of its own, so that a virus scanner's look at each file closed (on Windows it runs inside
// CloseHandle, 1 to 10 ms) does not hold up the next file. Where WriteOut cannot be done, the files are
// held open in groups of kMaxFilesHeldForFlush and flushed together by all the threads, each group once
// it is full (while the next one gathers), the rest at Finish; their closes come after the new files
// taken meanwhile, so that a scanner's look at each does not hold up the writers. Without threads
// everything happens on the caller's thread, in the order handed over (a group's flushes, then its
// closes). A flush that fails is the failure of its entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Sync.h"

namespace lumo {

class FileCloser {
  public:
    struct Failure {
        std::uint32_t entry = 0;
        std::uint32_t systemError = 0;
    };

    // `flush`: make each file durable (else only close it); `threads` 0: on the caller's thread.
    FileCloser(FileOperations& files, bool flush, unsigned threads);
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser();

    // Takes over a finished file, the entry's with the key (ConflictKey) of its path.
    void Hand(NativeFile file, std::uint32_t entry, const std::string& key);
    // Before a path is written again: whatever was handed over under its key is closed when this returns.
    void Settle(const std::string& key);
    // Every file handed over written out or flushed, and closed; the failure of the lowest entry whose
    // data could not be put on the disk, if any.
    [[nodiscard]] std::optional<Failure> Finish();

  private:
    struct Item {
        NativeFile file = kNoFile;
        std::uint32_t entry = 0;
        std::string key;
    };
    enum class Step { kWriteOut, kFlush, kClose };
    enum class After { kClosed, kHeld, kFlushed };

    void Work();
    // Without the lock: the step done, what became of the file.
    After Process(const Item& item, Step step);
    // Under the lock.
    void Done(const Item& item);
    void ReleaseHeld();
    // Without threads: the held files flushed and closed on this thread, in order; the lock held on
    // entry and on return.
    void FlushHeldHere(std::unique_lock<Mutex>& lock);
    void Failed(std::uint32_t entry, std::uint32_t error);
    [[nodiscard]] bool Idle() const noexcept {
        return incoming_.empty() && flushing_.empty() && closing_.empty() && busy_ == 0;
    }

    FileOperations& files_;
    const bool flush_;
    std::atomic<bool> writeOutRefused_{false};  // once refused, the rest of the run is flushed (one volume)
    std::vector<std::thread> threads_;

    Mutex mutex_;
    ConditionVariable work_;
    ConditionVariable idle_;
    std::deque<Item> incoming_;
    std::vector<Item> held_;
    std::deque<Item> flushing_;
    std::deque<Item> closing_;  // flushed, to be closed
    std::size_t busy_ = 0;
    bool ending_ = false;
    std::unordered_map<std::string, unsigned> open_;  // by key: handed over and not yet closed
    std::optional<Failure> failure_;
};

}  // namespace lumo
