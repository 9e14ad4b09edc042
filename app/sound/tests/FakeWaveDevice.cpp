/*
 * Simulates a wave output device in memory and judges how it is used. MakeDevice pairs each
 * Device, which the player drives, with a shared Record, which the test reads even after the
 * device is gone. Written buffers queue in the Record until GiveBack returns them, called by the
 * test, by Reset or by the device's own thread. Broken calling rules are collected as faults.
 * Where both locks are needed, deliveryMutex_ is taken before mutex_, and the completion routine
 * runs with mutex_ free.
 */
#include "FakeWaveDevice.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sound/WavePlayer.h"

namespace lumo::fake {

namespace {

// Writes little-endian fields into a block of known size, one after another.
class Writer {
  public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    Writer& U16(std::uint16_t value) {
        // The low byte goes first: 176400 is 0x0002B110, so U32 writes 10 B1 02 00. Nothing checks
        // at_ against the size, so the vector must already be large enough for all that is
        // written.
        out_[at_++] = static_cast<std::uint8_t>(value);
        out_[at_++] = static_cast<std::uint8_t>(value >> 8);
        return *this;
    }
    Writer& U32(std::uint32_t value) {
        return U16(static_cast<std::uint16_t>(value)).U16(static_cast<std::uint16_t>(value >> 16));
    }
    Writer& Text(const char* text, std::size_t length) {
        std::memcpy(out_.data() + at_, text, length);
        at_ += length;
        return *this;
    }
    Writer& Id(const char (&id)[5]) { return Text(id, 4); }

  private:
    std::vector<std::uint8_t>& out_;
    std::size_t at_ = 0;
};

// Copies the bytes because a frame need not be aligned. The value is in the machine's own byte
// order, as CountingWave stores it.
std::uint32_t FrameAt(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

struct World {
    SlimMutex mutex;
    Script script;
    std::vector<std::shared_ptr<Record>> records;
};

World& TheWorld() {
    static World world;
    return world;
}

}  // namespace

// Builds a 16-bit stereo PCM file in which each 4-byte frame holds its own index, so a frame found
// in a buffer tells where in the sound it came from: frame 5 stands for byte 20. A remainder of
// dataBytes below 4 stays zero.
std::vector<std::uint8_t> CountingWave(std::uint32_t dataBytes) {
    // The bytes before the samples: 12 for the RIFF header, 24 for the format chunk, 34 for the
    // LIST chunk and 8 for the data header. The RIFF size leaves out the first 8 of them.
    constexpr std::uint32_t kHeaders = 78;
    // The terminating zero counts as text, making 14 bytes. With INFO, ISFT and the inner size, 4
    // bytes each, that gives the LIST size of 26, so a change here must change that number too.
    static const char encoder[] = "Lavf58.76.100";
    std::vector<std::uint8_t> file(kHeaders + dataBytes);
    Writer(file)
        .Id("RIFF")
        .U32(kHeaders - 8 + dataBytes)
        .Id("WAVE")
        .Id("fmt ")
        .U32(16)
        .U16(1)
        .U16(2)
        .U32(44100)
        .U32(176400)
        .U16(4)
        .U16(16)
        .Id("LIST")
        .U32(26)
        .Id("INFO")
        .Id("ISFT")
        .U32(sizeof encoder)
        .Text(encoder, sizeof encoder)
        .Id("data")
        .U32(dataBytes);
    for (std::uint32_t frame = 0; frame < dataBytes / 4; ++frame) {
        std::memcpy(file.data() + kHeaders + 4 * frame, &frame, 4);
    }
    return file;
}

// Takes no lock of its own: the caller holds mutex_.
void Record::Fault(std::string what) {
    faults_.push_back(std::move(what));
}

// Runs with deliveryMutex_ held and mutex_ free, because a wave call made from inside the routine
// locks mutex_ to note its fault. The thread id is kept just for the length of the call, to mark
// that thread as being in the routine.
void Record::Deliver(UINT message, WAVEHDR* header) {
    deliveringThread_ = GetCurrentThreadId();
    routine_(reinterpret_cast<HWAVEOUT>(this), message, instance_, reinterpret_cast<DWORD_PTR>(header), 0);
    deliveringThread_ = 0;
}

// Returns up to count buffers, oldest first; an empty queue ends it early, so SIZE_MAX means all.
// Holding deliveryMutex_ throughout keeps the messages of competing callers in queue order.
void Record::GiveBack(std::size_t count) {
    std::lock_guard delivering(deliveryMutex_);
    std::vector<WAVEHDR*> done;
    {
        std::lock_guard hold(mutex_);
        while (count-- > 0 && !queue_.empty()) {
            WAVEHDR* header = queue_.front();
            queue_.pop_front();
            header->dwFlags = (header->dwFlags & ~static_cast<DWORD>(WHDR_INQUEUE)) | WHDR_DONE;
            if (!resetting_) {
                // The bytes are copied when the buffer comes back, not when it was written, so a
                // fade put into a queued buffer shows here. Buffers returned by a reset count as
                // unheard.
                heard_.insert(heard_.end(), header->lpData, header->lpData + header->dwBufferLength);
            }
            done.push_back(header);
        }
    }
    // Delivered after mutex_ is released: the routine takes the player's lock, and the woken
    // feeder may call the device at once.
    for (WAVEHDR* header : done) {
        Deliver(WOM_DONE, header);
    }
    changed_.NotifyAll();
}

// count is the total since the device was made, not the number of new writes: 20 waits for the
// first full ring, 21 for the first refill. Refused writes are not counted.
bool Record::WaitForWrites(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock hold(mutex_);
    return changed_.WaitFor(hold, limit, [&] { return writes_.size() >= count; });
}

bool Record::WaitUntilClosed(std::chrono::milliseconds limit) {
    std::unique_lock hold(mutex_);
    return changed_.WaitFor(hold, limit, [&] { return closed_; });
}

// A copy, since the feeder may still be adding writes. The header pointers in it dangle once the
// player has freed its ring, so they serve for comparison only.
std::vector<Write> Record::Writes() const {
    std::lock_guard hold(mutex_);
    return writes_;
}

std::string Record::Calls() const {
    std::lock_guard hold(mutex_);
    return calls_;
}

std::vector<std::string> Record::Faults() const {
    std::lock_guard hold(mutex_);
    return faults_;
}

std::size_t Record::Queued() const {
    std::lock_guard hold(mutex_);
    return queue_.size();
}

bool Record::Open() const {
    std::lock_guard hold(mutex_);
    return open_;
}

bool Record::Closed() const {
    std::lock_guard hold(mutex_);
    return closed_;
}

std::chrono::steady_clock::time_point Record::LastWriteTime() const {
    std::lock_guard hold(mutex_);
    return lastWrite_;
}

std::chrono::steady_clock::time_point Record::PauseTime() const {
    std::lock_guard hold(mutex_);
    return pause_;
}

std::vector<std::uint8_t> Record::Heard() const {
    std::lock_guard hold(mutex_);
    return heard_;
}

class Device final : public WaveDevice {
  public:
    Device(std::shared_ptr<Record> record, const Script& script) : record_(std::move(record)), script_(script) {}

    ~Device() override {
        // Must come before the lock below, as StopPlaying locks mutex_ itself.
        StopPlaying();
        std::lock_guard hold(record_->mutex_);
        if (record_->open_) {
            record_->Fault("device deleted while open");
        }
    }

    // Leaves no letter in the call string, unlike the other calls, so it has to check for the
    // completion routine itself.
    UINT GetNumDevs() noexcept override {
        std::lock_guard hold(record_->mutex_);
        if (record_->InCompletionRoutine()) {
            record_->Fault("wave call from the completion routine: GetNumDevs");
        }
        return script_.devices;
    }

    MMRESULT Open(const WAVEFORMATEX* format, WaveOutProc routine, DWORD_PTR instance) noexcept override {
        {
            std::lock_guard hold(record_->mutex_);
            // Note and not Enter, because the device is not open yet.
            Note('o');
            if (record_->open_ || record_->closed_) {
                record_->Fault("opened twice");
            }
            if (script_.devices == 0) {
                record_->Fault("opened with no device");
            }
            if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels != 2 || format->nSamplesPerSec != 44100 ||
                format->nBlockAlign != 4 || format->wBitsPerSample != 16) {
                record_->Fault("opened for another format than the file's");
            }
            // A scripted failure returns before the routine is stored: no message is delivered and
            // the device stays closed, so a later Close would be a fault.
            if (script_.openResult != MMSYSERR_NOERROR) {
                return script_.openResult;
            }
            record_->routine_ = routine;
            record_->instance_ = instance;
            record_->open_ = true;
        }
        {
            std::lock_guard delivering(record_->deliveryMutex_);
            // Sent before the playing thread exists, so that thread cannot deliver a finished
            // buffer ahead of WOM_OPEN.
            record_->Deliver(WOM_OPEN, nullptr);
        }
        // With a negative playMs no thread is started, and buffers come back only through GiveBack
        // or Reset.
        if (script_.playMs >= 0) {
            player_ = std::make_unique<Thread>([this] { Play(); });
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT PrepareHeader(WAVEHDR* header) noexcept override {
        std::lock_guard hold(record_->mutex_);
        if (!Enter('p')) {
            return MMSYSERR_INVALHANDLE;
        }
        if (header->dwFlags != 0) {
            record_->Fault("prepared with flags set");
        }
        header->dwFlags |= WHDR_PREPARED;
        record_->prepared_.push_back(header);
        return MMSYSERR_NOERROR;
    }

    MMRESULT UnprepareHeader(WAVEHDR* header) noexcept override {
        std::lock_guard hold(record_->mutex_);
        if (!Enter('u')) {
            return MMSYSERR_INVALHANDLE;
        }
        if ((header->dwFlags & WHDR_INQUEUE) != 0) {
            record_->Fault("unprepared while the device holds it");
            return WAVERR_STILLPLAYING;
        }
        auto& prepared = record_->prepared_;
        const auto found = std::find(prepared.begin(), prepared.end(), header);
        if (found == prepared.end() || (header->dwFlags & WHDR_PREPARED) == 0) {
            record_->Fault("unprepared a header that was not prepared");
        } else {
            prepared.erase(found);
        }
        header->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Write(WAVEHDR* header) noexcept override {
        bool gated;
        {
            std::lock_guard hold(record_->mutex_);
            if (!Enter('w')) {
                return MMSYSERR_INVALHANDLE;
            }
            if ((header->dwFlags & WHDR_PREPARED) == 0) {
                record_->Fault("wrote an unprepared header");
                return WAVERR_UNPREPARED;
            }
            if ((header->dwFlags & WHDR_INQUEUE) != 0) {
                record_->Fault("wrote a header the device still holds");
                return WAVERR_STILLPLAYING;
            }
            const std::uint32_t length = header->dwBufferLength;
            // Also protects what follows: at least one whole frame is present, so runs cannot be
            // empty when its front is read.
            if (length == 0 || length > kWaveBufferSize || length % 4 != 0) {
                record_->Fault("wrote a buffer of " + std::to_string(length) + " bytes");
                return MMSYSERR_INVALPARAM;
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
            std::vector<Run> runs;
            for (std::uint32_t i = 0; i < length / 4; ++i) {
                const std::uint32_t frame = FrameAt(bytes + 4 * i);
                // Splits the buffer wherever the frames stop counting on. A looped sound of 12
                // bytes in a 20-byte buffer holds frames 0 1 2 0 1, which gives the runs {0, 12}
                // and {0, 8}. Faded samples are scaled and break the count as well.
                if (runs.empty() || frame * 4 != runs.back().offset + runs.back().length) {
                    runs.push_back({frame * 4, 0});
                }
                runs.back().length += 4;
            }
            const std::uint32_t first = runs.front().offset;
            const bool countsOn = runs.size() == 1;
            // The queue size is taken before this buffer joins, so it tells how many were still
            // waiting: 0 for the first write.
            record_->writes_.push_back({header, first, length, record_->queue_.size(), countsOn, std::move(runs)});
            header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~static_cast<DWORD>(WHDR_DONE);
            record_->queue_.push_back(header);
            record_->lastWrite_ = std::chrono::steady_clock::now();
            // Counted from 1, as the write is already in the list. The wait itself comes after the
            // lock is released, so the test can look at the record and return buffers while the
            // feeder is held inside Write.
            gated = script_.writeGate != nullptr && record_->writes_.size() == script_.gatedWrite;
        }
        record_->changed_.NotifyAll();
        if (gated) {
            WaitForSingleObject(script_.writeGate, INFINITE);
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT GetPosition(MMTIME* time) noexcept override {
        std::lock_guard hold(record_->mutex_);
        if (!Enter('g')) {
            return MMSYSERR_INVALHANDLE;
        }
        if (!script_.tellsPosition) {
            return MMSYSERR_NOTSUPPORTED;
        }
        time->wType = TIME_BYTES;
        // The position moves by whole returned buffers: it stays 0 while the first one plays and
        // is 30720 after two full ones of 15360 bytes.
        time->u.cb = static_cast<DWORD>(record_->heard_.size());
        return MMSYSERR_NOERROR;
    }

    MMRESULT Pause() noexcept override {
        std::lock_guard hold(record_->mutex_);
        if (!Enter('z')) {
            return MMSYSERR_INVALHANDLE;
        }
        // Holds back only the device's own thread; a test can still return buffers through
        // GiveBack.
        record_->paused_ = true;
        record_->pause_ = std::chrono::steady_clock::now();
        return MMSYSERR_NOERROR;
    }

    MMRESULT Reset() noexcept override {
        {
            std::lock_guard hold(record_->mutex_);
            if (!Enter('r')) {
                return MMSYSERR_INVALHANDLE;
            }
            record_->paused_ = false;
            // Set before the lock is released for GiveBack, which takes mutex_ itself, so that no
            // buffer returned from here on is added to what was heard.
            record_->resetting_ = true;
        }
        // Every queued buffer comes back before reset returns.
        record_->GiveBack(SIZE_MAX);
        std::lock_guard hold(record_->mutex_);
        record_->resetting_ = false;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close() noexcept override {
        {
            std::lock_guard hold(record_->mutex_);
            if (!Enter('c')) {
                return MMSYSERR_INVALHANDLE;
            }
            // Queued buffers refuse the close and leave the device open; headers left prepared are
            // noted, but the close goes on.
            if (!record_->queue_.empty()) {
                record_->Fault("closed while the device holds buffers");
                return WAVERR_STILLPLAYING;
            }
            if (!record_->prepared_.empty()) {
                record_->Fault("closed with prepared headers");
            }
        }
        // Waited for without mutex_, so a test can inspect a device that is held half closed.
        if (script_.closeGate != nullptr) {
            WaitForSingleObject(script_.closeGate, INFINITE);
        }
        StopPlaying();
        {
            std::lock_guard delivering(record_->deliveryMutex_);
            record_->Deliver(WOM_CLOSE, nullptr);
        }
        {
            std::lock_guard hold(record_->mutex_);
            record_->open_ = false;
            record_->closed_ = true;
        }
        record_->changed_.NotifyAll();
        return MMSYSERR_NOERROR;
    }

  private:
    // Notes a call; with the record's mutex held.
    void Note(char call) {
        record_->calls_ += call;
        if (record_->InCompletionRoutine()) {
            record_->Fault(std::string("wave call from the completion routine: ") + call);
        }
    }

    // Notes a call that needs an open device, and whether it is open; with the record's mutex held.
    bool Enter(char call) {
        Note(call);
        if (!record_->open_) {
            record_->Fault(std::string("call on a device that is not open: ") + call);
            return false;
        }
        return true;
    }

    // The device's own thread: plays the oldest buffer for playMs, then gives it back, up to playLimit.
    void Play() {
        const auto playTime = std::chrono::milliseconds(script_.playMs);
        std::size_t played = 0;
        while (played < script_.playLimit) {
            {
                std::unique_lock hold(record_->mutex_);
                record_->changed_.Wait(
                    hold, [&] { return record_->closing_ || (!record_->queue_.empty() && !record_->paused_); });
                // The playing time is spent waiting on the condition, so closing cuts it short
                // instead of lasting out the buffer.
                if (record_->closing_ || record_->changed_.WaitFor(hold, playTime, [&] { return record_->closing_; })) {
                    return;
                }
                // Paused while the buffer was playing: it stays queued, and would get its full
                // playMs again after the pause.
                if (record_->paused_) {
                    continue;
                }
            }
            record_->GiveBack(1);
            ++played;
        }
    }

    void StopPlaying() {
        // Makes a second call harmless: the destructor comes here again after Close has already
        // ended the thread.
        if (player_ == nullptr) {
            return;
        }
        {
            std::lock_guard hold(record_->mutex_);
            record_->closing_ = true;
        }
        record_->changed_.NotifyAll();
        // Done without mutex_, which the thread needs to wake up and see closing_.
        player_.reset();
    }

    std::shared_ptr<Record> record_;
    const Script script_;
    std::unique_ptr<Thread> player_;
};

// Forgets the earlier records for a new test. A device that still exists keeps its own record and
// its own copy of the script.
void Reset(const Script& script) {
    World& world = TheWorld();
    std::lock_guard hold(world.mutex);
    world.script = script;
    world.records.clear();
}

// Affects only devices made from now on and keeps the records, so one test can give successive
// players different devices.
void UseScript(const Script& script) {
    World& world = TheWorld();
    std::lock_guard hold(world.mutex);
    world.script = script;
}

std::unique_ptr<WaveDevice> MakeDevice() noexcept {
    World& world = TheWorld();
    std::lock_guard hold(world.mutex);
    auto record = std::make_shared<Record>();
    // Listed before the device is handed out, so the test finds the record even when the open then
    // fails.
    world.records.push_back(record);
    return std::make_unique<Device>(std::move(record), world.script);
}

// In the order the devices were made. The list is a copy, but its records are shared and go on
// changing while their players run.
std::vector<std::shared_ptr<Record>> Devices() {
    World& world = TheWorld();
    std::lock_guard hold(world.mutex);
    return world.records;
}

}  // namespace lumo::fake
