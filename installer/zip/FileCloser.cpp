/*
 * Moves each finished file through queues until it is closed: from incoming_ to a write-out, then
 * either closed at once or on through held_, flushing_ and closing_. A thread in Work, or the
 * caller itself, takes an item out under mutex_, runs Process on it unlocked, then queues it for
 * its next step or counts it as closed. busy_ counts the items that the threads or Settle have in
 * hand, and open_ counts by key the files not yet closed, which is what Settle waits on.
 */
#include "zip/FileCloser.h"

#include <algorithm>
#include <utility>

#include "platform/ThreadStart.h"

namespace lumo {

FileCloser::FileCloser(FileOperations& files, bool flush, unsigned threads) : files_(files), flush_(flush) {
    threads_.reserve(threads);
    // Starting stops at the first thread refused. Those already running do the work; with none,
    // threads_ is empty and the caller does it.
    for (unsigned i = 0; i < threads && TryStartThread(threads_, [this] { Work(); }); ++i) {
    }
}

// Finish needs the threads still running, so it comes first. ending_ is set under the mutex so
// that a thread between testing its condition and going to sleep cannot miss the wake-up.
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

FileCloser::After FileCloser::Process(const Item& item, Step step) {
    switch (step) {
        case Step::kWriteOut:
            // Without flush_ the file goes straight to Close. Relaxed order is enough for the
            // flag: a thread that sees it late merely tries WriteOut for itself.
            if (flush_ && (writeOutRefused_.load(std::memory_order_relaxed) || !files_.WriteOut(item.file))) {
                writeOutRefused_.store(true, std::memory_order_relaxed);
                return After::kHeld;
            }
            break;
        case Step::kFlush:
            // A failed flush still gives kFlushed, because the file has to be closed either way.
            // The error is fetched before the mutex is taken, so that nothing in between can
            // replace it.
            if (!files_.Flush(item.file)) {
                const std::uint32_t error = files_.LastError();
                const std::lock_guard<Mutex> guard(mutex_);
                Failed(item.entry, error);
            }
            return After::kFlushed;
        case Step::kClose:
            break;
    }
    files_.Close(item.file);
    return After::kClosed;
}

void FileCloser::Done(const Item& item) {
    // Settle tests only whether the key is present, so the element must go when its count reaches
    // zero.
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
    // Threads fail in any order: failures of entries 7, 3 and 5 leave 3.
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
            // With 3 threads, at most 12 files wait in incoming_. Files in held_ cannot block this
            // for good: a full group moves on to flushing_, so fewer than one group stays behind.
            return incoming_.size() < 4 * threads_.size() &&
                   held_.size() + flushing_.size() + closing_.size() < 2 * kMaxFilesHeldForFlush;
        });
        incoming_.push_back(std::move(item));
        work_.notify_one();
        return;
    }
    lock.unlock();
    const After after = Process(item, Step::kWriteOut);
    lock.lock();
    if (after == After::kClosed) {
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
    // Process takes mutex_ itself to record a failed flush, so calling it with the lock held would
    // deadlock.
    lock.unlock();
    for (const Step step : {Step::kFlush, Step::kClose}) {
        for (const Item& each : group) {
            (void)Process(each, step);
        }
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
        Step step = Step::kFlush;
        const auto take = [&](auto& from) {
            const auto it = std::find_if(from.begin(), from.end(), [&key](const Item& i) { return i.key == key; });
            if (it != from.end()) {
                found = std::move(*it);
                from.erase(it);
            }
            return found.has_value();
        };
        if (take(incoming_)) {
            step = Step::kWriteOut;
        } else if (take(closing_)) {
            step = Step::kClose;
        } else if (!take(held_) && !take(flushing_)) {
            // The file is in another thread's hands and may come back into held_ or closing_, so
            // all the queues are searched again after a wake-up.
            idle_.wait(lock);
            continue;
        }
        ++busy_;
        lock.unlock();
        // Carries the file through its remaining steps here: one from incoming_ whose write-out is
        // refused goes kHeld, kFlushed, kClosed.
        for (After after = Process(*found, step); after != After::kClosed;) {
            after = Process(*found, after == After::kHeld ? Step::kFlush : Step::kClose);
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
    // Idle does not count held_. Released any earlier, the group could miss a file still in
    // incoming_, which would then be held and left open.
    ReleaseHeld();
    idle_.wait(lock, [this] { return Idle(); });
    return failure_;
}

void FileCloser::Work() {
    std::unique_lock<Mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return ending_ || !flushing_.empty() || !incoming_.empty() || !closing_.empty(); });
        // A held group's flushes first, all threads at them together; then new files (once WriteOut is
        // refused, taking one only holds it); then the closes of flushed files, where a scanner takes its
        // look, so that the writers go on meanwhile.
        std::deque<Item>* from = !flushing_.empty() ? &flushing_ : !incoming_.empty() ? &incoming_ : &closing_;
        // closing_ is the last choice, so if it is empty all three are, and only ending_ can have
        // ended the wait. Work still queued when ending_ is set gets done first.
        if (from->empty()) {
            return;
        }
        const Step step = from == &flushing_ ? Step::kFlush : from == &incoming_ ? Step::kWriteOut : Step::kClose;
        Item item = std::move(from->front());
        from->pop_front();
        ++busy_;
        lock.unlock();
        const After after = Process(item, step);
        lock.lock();
        --busy_;
        switch (after) {
            case After::kClosed:
                Done(item);
                break;
            case After::kHeld:
                held_.push_back(std::move(item));
                if (held_.size() >= kMaxFilesHeldForFlush) {
                    ReleaseHeld();
                }
                // Done is not called on this path, yet Finish may be waiting for busy_ to reach 0,
                // and Settle for this very file to turn up in held_.
                idle_.notify_all();
                break;
            case After::kFlushed:
                closing_.push_back(std::move(item));
                work_.notify_one();
                break;
        }
    }
}

}  // namespace lumo
