#include "sound/WavePlayer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/ScopedWin.h"
#include "sound/WaveFile.h"

namespace lumo {

namespace {

static_assert(sizeof(WAVEFORMATEX) == 18, "the format is handed to the device as the file stores it");

constexpr std::size_t kRingBytes = kWaveBufferCount * (sizeof(WAVEHDR) + kWaveBufferSize);

// A block from the setup's allocator, given back through the matching release function.
class Block {
  public:
    Block() noexcept = default;
    Block(void* block, void (*release)(void*) noexcept) noexcept
        : block_(static_cast<std::uint8_t*>(block)), release_(release) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block& operator=(Block&& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(release_, other.release_);
        return *this;
    }
    ~Block() {
        if (block_ != nullptr) {
            release_(block_);
        }
    }

    [[nodiscard]] std::uint8_t* get() const noexcept { return block_; }
    explicit operator bool() const noexcept { return block_ != nullptr; }

  private:
    std::uint8_t* block_ = nullptr;
    void (*release_)(void*) noexcept = nullptr;
};

}  // namespace

// One sound on one device. Its thread feeds the device until the sound ends or is stopped, then closes the
// device; the registry that started it frees it once that thread has ended.
class WavePlayer {
  public:
    WavePlayer(const WavePlayerSetup& setup, bool loopSound) noexcept
        : loop(loopSound), stallTimeoutMs(setup.stallTimeoutMs), release(setup.release) {}
    WavePlayer(const WavePlayer&) = delete;
    WavePlayer& operator=(const WavePlayer&) = delete;
    // Only a start that failed after the open finds the device open here: a thread closes its own.
    ~WavePlayer() { CloseDevice(); }

    void CloseDevice() noexcept {
        if (deviceOpen) {
            static_cast<void>(device->Close());
            deviceOpen = false;
        }
    }

    // Members that own something are declared in the reverse order of the player's end: destruction closes
    // the device (above) before the buffers it reads are freed, and deletes the lock last.
    CriticalSection lock;  // guards freeBuffers
    ScopedHandle thread;
    ScopedHandle bufferReturned;  // auto-reset: set after each buffer the device gave back
    ScopedHandle stopEvent;       // manual-reset, so that a stop is never missed whatever the feeder is doing
    Block ring;                   // the headers, then the buffers
    Block samples;
    std::unique_ptr<WaveDevice> device;
    bool deviceOpen = false;

    WAVEHDR* headers = nullptr;
    std::uint32_t sampleSize = 0;    // whole blocks of the format only
    DWORD bufferBytes = 0;           // what a buffer takes: whole blocks, at most kWaveBufferSize
    std::uint32_t readPosition = 0;  // the next byte to hand to the device
    unsigned nextBuffer = 0;
    LONG freeBuffers = kWaveBufferCount;
    const bool loop;
    const DWORD stallTimeoutMs;
    void (*const release)(void*) noexcept;  // gives the player's own memory back

    WavePlayer* next = nullptr;  // the registry's list, guarded by its lock
};

namespace {

// Ends a player whose thread has ended or never started, and gives its memory back.
void DestroyPlayer(WavePlayer* player) noexcept {
    auto* release = player->release;
    player->~WavePlayer();
    release(player);
}

struct PlayerDeleter {
    void operator()(WavePlayer* player) const noexcept { DestroyPlayer(player); }
};
using PlayerOwner = std::unique_ptr<WavePlayer, PlayerDeleter>;

// The device's completion routine, on its own thread, where only a few calls are allowed (no wave calls, and
// of the synchronisation ones critical sections and SetEvent): it counts the returned buffer and wakes the
// feeder.
void CALLBACK OnDeviceMessage(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (message != WOM_DONE) {
        return;
    }
    auto* player = reinterpret_cast<WavePlayer*>(instance);
    // Both under the lock: once the feeder has counted the last buffer back, this routine is done with the
    // player, and the feeder may close the device and end.
    CriticalSectionLock hold(player->lock);
    ++player->freeBuffers;
    SetEvent(player->bufferReturned.Get());
}

LONG FreeBuffers(WavePlayer& player) noexcept {
    CriticalSectionLock hold(player.lock);
    return player.freeBuffers;
}

void UnprepareAll(WavePlayer& player) noexcept {
    for (unsigned i = 0; i < kWaveBufferCount; ++i) {
        WAVEHDR& header = player.headers[i];
        if ((header.dwFlags & WHDR_PREPARED) != 0) {
            static_cast<void>(player.device->UnprepareHeader(&header));
        }
    }
}

// Copies the next samples into a buffer and returns how many bytes it holds. A loop runs from the last
// byte straight into the first, within the same buffer: the device never waits at the seam. Played once,
// the last buffer is short and the one after it empty.
DWORD FillBuffer(WavePlayer& player, std::uint8_t* buffer) noexcept {
    DWORD filled = 0;
    while (filled < player.bufferBytes) {
        if (player.readPosition == player.sampleSize) {
            if (!player.loop) {
                break;
            }
            player.readPosition = 0;
        }
        const DWORD length = std::min<DWORD>(player.bufferBytes - filled, player.sampleSize - player.readPosition);
        std::memcpy(buffer + filled, player.samples.get() + player.readPosition, length);
        filled += length;
        player.readPosition += length;
    }
    return filled;
}

enum class Turn { kAgain, kFinished };

// Refills every buffer the device has given back, in ring order.
Turn Refill(WavePlayer& player) noexcept {
    for (LONG free = FreeBuffers(player); free > 0; --free) {
        WAVEHDR& header = player.headers[player.nextBuffer];
        if ((header.dwFlags & WHDR_PREPARED) != 0) {
            static_cast<void>(player.device->UnprepareHeader(&header));
        }
        const DWORD length = FillBuffer(player, reinterpret_cast<std::uint8_t*>(header.lpData));
        if (length == 0) {
            break;
        }
        header.dwBufferLength = length;
        header.dwFlags = 0;  // as waveOutPrepareHeader wants it
        static_cast<void>(player.device->PrepareHeader(&header));
        static_cast<void>(player.device->Write(&header));
        {
            CriticalSectionLock hold(player.lock);
            --player.freeBuffers;
        }
        player.nextBuffer = (player.nextBuffer + 1) % kWaveBufferCount;
    }
    const bool playedOnce = !player.loop && player.readPosition == player.sampleSize;
    return playedOnce && FreeBuffers(player) == static_cast<LONG>(kWaveBufferCount) ? Turn::kFinished : Turn::kAgain;
}

void FeedUntilDone(WavePlayer& player) noexcept {
    // The stop event comes first: of several signalled objects the wait reports the first, so a stop wins
    // over returned buffers even when the device gives them back as fast as they are written.
    const HANDLE signals[] = {player.stopEvent.Get(), player.bufferReturned.Get()};
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, signals, FALSE, player.stallTimeoutMs);
        if (woken == WAIT_OBJECT_0 + 1) {
            if (Refill(player) == Turn::kFinished) {
                // Once through: the device has given every buffer back, so there is nothing to silence.
                UnprepareAll(player);
                return;
            }
        } else if (woken == WAIT_OBJECT_0 || woken == WAIT_TIMEOUT) {
            // Told to stop, or the device stalled: silence it now and take every queued buffer back.
            static_cast<void>(player.device->Pause());
            static_cast<void>(player.device->Reset());
            UnprepareAll(player);
            return;
        }
    }
}

// The player's thread: it plays, then closes the device, so that the device is free as soon as the sound
// has ended. It touches nothing but its player, which the registry frees after the thread has ended.
DWORD WINAPI RunPlayer(void* parameter) {
    auto* player = static_cast<WavePlayer*>(parameter);
    FeedUntilDone(*player);
    player->CloseDevice();
    return 0;
}

}  // namespace

void* AllocateWaveMemory(std::size_t bytes) noexcept {
    return std::malloc(bytes);
}

void ReleaseWaveMemory(void* block) noexcept {
    std::free(block);
}

WavePlayerRegistry::~WavePlayerRegistry() {
    StopAll(true);
}

bool WavePlayerRegistry::Play(const void* bytes, std::uint32_t length, bool loop) noexcept {
    WaveChunks chunks;
    if (!FindWaveChunks(bytes, length, chunks)) {
        return false;
    }
    // The device reads the format during the open call only. A 16-byte PCM body lacks the size field of the
    // extra bytes that the device may read as well: it gets a copy that ends in a zero one.
    WAVEFORMATEX shortFormat{};
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(chunks.format);
    if (chunks.formatSize < sizeof(WAVEFORMATEX)) {
        std::memcpy(&shortFormat, chunks.format, chunks.formatSize);
        format = &shortFormat;
    }
    // Only whole blocks are played and buffered: a loop that ran into its first byte from within a block
    // would put the channels out of step for every pass after it.
    const DWORD blockAlign = std::max<DWORD>(format->nBlockAlign, 1);
    const std::uint32_t sampleSize = chunks.sampleSize - chunks.sampleSize % blockAlign;
    const DWORD bufferBytes = kWaveBufferSize - kWaveBufferSize % blockAlign;
    if (sampleSize == 0 || bufferBytes == 0) {
        return false;
    }

    void* memory = setup_.allocate(sizeof(WavePlayer));
    if (memory == nullptr) {
        return false;
    }
    PlayerOwner player(new (memory) WavePlayer(setup_, loop));
    player->samples = Block(setup_.allocate(sampleSize), setup_.release);
    if (!player->samples) {
        return false;
    }
    std::memcpy(player->samples.get(), chunks.samples, sampleSize);
    player->sampleSize = sampleSize;
    player->bufferBytes = bufferBytes;

    player->ring = Block(setup_.allocate(kRingBytes), setup_.release);
    if (!player->ring) {
        return false;
    }
    std::memset(player->ring.get(), 0, kRingBytes);
    player->headers = reinterpret_cast<WAVEHDR*>(player->ring.get());
    std::uint8_t* buffers = player->ring.get() + kWaveBufferCount * sizeof(WAVEHDR);
    for (unsigned i = 0; i < kWaveBufferCount; ++i) {
        player->headers[i].lpData = reinterpret_cast<LPSTR>(buffers + i * kWaveBufferSize);
    }
    player->stopEvent.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Set from the start: the feeder's first wake-up fills the whole ring.
    player->bufferReturned.Attach(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    if (!player->stopEvent || !player->bufferReturned) {
        return false;
    }

    player->device = setup_.makeDevice();
    if (player->device == nullptr || player->device->GetNumDevs() == 0) {
        return false;
    }
    if (player->device->Open(format, OnDeviceMessage, reinterpret_cast<DWORD_PTR>(player.get())) != MMSYSERR_NOERROR) {
        return false;
    }
    player->deviceOpen = true;

    // Started at once, not suspended: the thread never looks at the list, so it may run, and even end,
    // before the player is in it, and nothing is left to undo once it exists.
    player->thread.Attach(CreateThread(nullptr, 0, RunPlayer, player.get(), 0, nullptr));
    if (!player->thread) {
        return false;
    }
    const ExclusiveLock hold(lock_);
    Reap();
    player->next = first_;
    first_ = player.release();
    return true;
}

void WavePlayerRegistry::StopAll(bool wait) noexcept {
    // To wait, the players leave the list first and are waited for outside the lock: a player's thread that
    // ends the program after a fatal error stops the sounds too, and must not find the lock held for it.
    WavePlayer* stopping = nullptr;
    {
        const ExclusiveLock hold(lock_);
        for (WavePlayer* player = first_; player != nullptr; player = player->next) {
            SetEvent(player->stopEvent.Get());
        }
        if (wait) {
            stopping = first_;
            first_ = nullptr;
        } else {
            Reap();
        }
    }
    while (stopping != nullptr) {
        WavePlayer* player = stopping;
        stopping = player->next;
        WaitForSingleObject(player->thread.Get(), INFINITE);
        DestroyPlayer(player);
    }
}

std::size_t WavePlayerRegistry::Running() noexcept {
    const ExclusiveLock hold(lock_);
    Reap();
    std::size_t count = 0;
    for (const WavePlayer* player = first_; player != nullptr; player = player->next) {
        ++count;
    }
    return count;
}

void WavePlayerRegistry::Reap() noexcept {
    for (WavePlayer** link = &first_; *link != nullptr;) {
        WavePlayer* player = *link;
        if (WaitForSingleObject(player->thread.Get(), 0) == WAIT_OBJECT_0) {
            *link = player->next;
            DestroyPlayer(player);
        } else {
            link = &player->next;
        }
    }
}

WavePlayerRegistry& SystemWavePlayers() noexcept {
    alignas(WavePlayerRegistry) static unsigned char storage[sizeof(WavePlayerRegistry)];
    static WavePlayerRegistry* const players = new (storage) WavePlayerRegistry();
    return *players;
}

bool PlayWave(const void* bytes, std::uint32_t length, bool loop) noexcept {
    return SystemWavePlayers().Play(bytes, length, loop);
}

void StopAllWaves(bool wait) noexcept {
    SystemWavePlayers().StopAll(wait);
}

std::size_t RunningWaves() noexcept {
    return SystemWavePlayers().Running();
}

}  // namespace lumo
