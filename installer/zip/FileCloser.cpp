#include "zip/FileCloser.h"

#include <algorithm>
#include <utility>

#include "platform/ThreadStart.h"

namespace lumo {

FileCloser::FileCloser(FileOperations& files, bool flush, unsigned threads) : files_(files), flush_(flush) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads && TryStartThread(threads_, [this] { Work(); }); ++i) {
    }
}

FileCloser::~FileCloser() {
    (void)Finish();
    {
        const std::lock_guard<Mutex> guard(mutex_);
        ending_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

bool FileCloser::Process(const Item& item, Step step) {
    if (step == Step::kWriteOut) {
        if (flush_ && (writeOutRefused_.load(std::memory_order_relaxed) || !files_.WriteOut(item.file))) {
            writeOutRefused_.store(true, std::memory_order_relaxed);
            return false;
        }
        files_.Close(item.file);
        return true;
    }
    const bool flushed = files_.Flush(item.file);
    const std::uint32_t error = flushed ? 0 : files_.LastError();
    files_.Close(item.file);
    if (!flushed) {
        const std::lock_guard<Mutex> guard(mutex_);
        Failed(item.entry, error);
    }
    return true;
}

void FileCloser::Done(const Item& item) {
    const auto it = open_.find(item.key);
    if (it != open_.end() && --it->second == 0) {
        open_.erase(it);
    }
    idle_.notify_all();
}

void FileCloser::ReleaseHeld() {
    for (Item& item : held_) {
        flushing_.push_back(std::move(item));
    }
    held_.clear();
    work_.notify_all();
}

void FileCloser::Failed(std::uint32_t entry, std::uint32_t error) {
    if (!failure_.has_value() || entry < failure_->entry) {
        failure_ = Failure{entry, error};
    }
}

void FileCloser::Hand(NativeFile file, std::uint32_t entry, const std::string& key) {
    Item item{file, entry, key};
    std::unique_lock<Mutex> lock(mutex_);
    ++open_[key];
    if (!threads_.empty()) {
        // A few files ahead at most, and two groups held for their flush: a closer slower than the writers
        // holds them up rather than gathering open files without end.
        idle_.wait(lock, [this] {
            return incoming_.size() < 4 * threads_.size() &&
                   held_.size() + flushing_.size() < 2 * kMaxFilesHeldForFlush;
        });
        incoming_.push_back(std::move(item));
        work_.notify_one();
        return;
    }
    lock.unlock();
    const bool closed = Process(item, Step::kWriteOut);
    lock.lock();
    if (closed) {
        Done(item);
        return;
    }
    held_.push_back(std::move(item));
    if (held_.size() < kMaxFilesHeldForFlush) {
        return;
    }
    FlushHeldHere(lock);
}

void FileCloser::FlushHeldHere(std::unique_lock<Mutex>& lock) {
    std::vector<Item> group = std::exchange(held_, {});
    lock.unlock();
    for (const Item& each : group) {
        (void)Process(each, Step::kFlush);
    }
    lock.lock();
    for (const Item& each : group) {
        Done(each);
    }
}

void FileCloser::Settle(const std::string& key) {
    std::unique_lock<Mutex> lock(mutex_);
    while (open_.contains(key)) {
        // Taken from wherever it waits and done here; one a thread has in hand is waited for.
        std::optional<Item> found;
        bool writtenOut = false;
        const auto take = [&](auto& from) {
            const auto it = std::find_if(from.begin(), from.end(), [&key](const Item& i) { return i.key == key; });
            if (it != from.end()) {
                found = std::move(*it);
                from.erase(it);
            }
            return found.has_value();
        };
        if (take(incoming_)) {
            writtenOut = true;
        } else if (!take(held_) && !take(flushing_)) {
            idle_.wait(lock);
            continue;
        }
        ++busy_;
        lock.unlock();
        if (!writtenOut || !Process(*found, Step::kWriteOut)) {
            (void)Process(*found, Step::kFlush);
        }
        lock.lock();
        --busy_;
        Done(*found);
    }
}

std::optional<FileCloser::Failure> FileCloser::Finish() {
    std::unique_lock<Mutex> lock(mutex_);
    if (threads_.empty()) {
        FlushHeldHere(lock);
        return failure_;
    }
    // Everything written out or held; then the held ones flushed by all the threads together.
    idle_.wait(lock, [this] { return incoming_.empty() && busy_ == 0; });
    ReleaseHeld();
    idle_.wait(lock, [this] { return Idle(); });
    return failure_;
}

void FileCloser::Work() {
    std::unique_lock<Mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return ending_ || !flushing_.empty() || !incoming_.empty(); });
        Item item;
        Step step = Step::kFlush;
        // Once WriteOut is refused, taking a new file only holds it: that comes first, so that the writers
        // go on while a group is flushed.
        if (!incoming_.empty() && (flushing_.empty() || writeOutRefused_.load(std::memory_order_relaxed))) {
            item = std::move(incoming_.front());
            incoming_.pop_front();
            step = Step::kWriteOut;
        } else if (!flushing_.empty()) {
            item = std::move(flushing_.front());
            flushing_.pop_front();
        } else {
            return;
        }
        ++busy_;
        lock.unlock();
        const bool closed = Process(item, step);
        lock.lock();
        --busy_;
        if (closed) {
            Done(item);
        } else {
            held_.push_back(std::move(item));
            if (held_.size() >= kMaxFilesHeldForFlush) {
                ReleaseHeld();
            }
            idle_.notify_all();
        }
    }
}

}  // namespace lumo
