#include "WavePlayer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ScopedWin.h"
#include "WaveFile.h"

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

struct WavePlayer {
    WavePlayer(const WavePlayerSetup& setup, bool loopSound) noexcept
        : loop(loopSound), stallTimeoutMs(setup.stallTimeoutMs), release(setup.release) {}
    WavePlayer(const WavePlayer&) = delete;
    WavePlayer& operator=(const WavePlayer&) = delete;
    ~WavePlayer() {
        if (deviceOpen) {
            static_cast<void>(device->Close());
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
    void (*const release)(void*) noexcept;  // frees the player itself

    // The registry's links, guarded by its lock.
    WavePlayer* previous = nullptr;
    WavePlayer* next = nullptr;
};

void DestroyPlayer(WavePlayer* player) noexcept {
    auto* release = player->release;
    player->~WavePlayer();
    release(player);
}

struct PlayerDeleter {
    void operator()(WavePlayer* player) const noexcept { DestroyPlayer(player); }
};
using PlayerOwner = std::unique_ptr<WavePlayer, PlayerDeleter>;

WavePlayerSetup currentSetup;

// The running players. An SRWLOCK needs no set-up and no teardown, so the registry works from the first
// playWave to the last moment of the process.
SRWLOCK registryLock = SRWLOCK_INIT;
WavePlayer* registryFirst = nullptr;
std::size_t registryCount = 0;

void Register(WavePlayer* player) noexcept {
    AcquireSRWLockExclusive(&registryLock);
    player->next = registryFirst;
    if (registryFirst != nullptr) {
        registryFirst->previous = player;
    }
    registryFirst = player;
    ++registryCount;
    ReleaseSRWLockExclusive(&registryLock);
}

void Unregister(WavePlayer* player) noexcept {
    AcquireSRWLockExclusive(&registryLock);
    if (player->previous != nullptr) {
        player->previous->next = player->next;
    } else {
        registryFirst = player->next;
    }
    if (player->next != nullptr) {
        player->next->previous = player->previous;
    }
    player->previous = player->next = nullptr;
    --registryCount;
    ReleaseSRWLockExclusive(&registryLock);
}

// The device's completion routine, on its own thread, where only a few calls are allowed (no wave calls, and
// of the synchronisation ones critical sections and SetEvent): it counts the returned buffer and wakes the
// feeder.
void CALLBACK OnDeviceMessage(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (message != WOM_DONE) {
        return;
    }
    auto* player = reinterpret_cast<WavePlayer*>(instance);
    // Both under the lock: once the feeder has counted the last buffer back, this routine is done with the
    // player, which the feeder may then free.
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

// The player's thread owns the player: it feeds the device, leaves the registry and frees everything.
DWORD WINAPI RunPlayer(void* parameter) {
    auto* player = static_cast<WavePlayer*>(parameter);
    FeedUntilDone(*player);
    Unregister(player);
    DestroyPlayer(player);
    return 0;
}

}  // namespace

void* AllocateWaveMemory(std::size_t bytes) noexcept {
    return std::malloc(bytes);
}

void ReleaseWaveMemory(void* block) noexcept {
    std::free(block);
}

void SetWavePlayerSetup(const WavePlayerSetup& setup) noexcept {
    currentSetup = setup;
}

bool playWave(const void* bytes, std::uint32_t length, bool loop) noexcept {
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
    const WavePlayerSetup setup = currentSetup;

    void* memory = setup.allocate(sizeof(WavePlayer));
    if (memory == nullptr) {
        return false;
    }
    PlayerOwner player(new (memory) WavePlayer(setup, loop));
    player->samples = Block(setup.allocate(sampleSize), setup.release);
    if (!player->samples) {
        return false;
    }
    std::memcpy(player->samples.get(), chunks.samples, sampleSize);
    player->sampleSize = sampleSize;
    player->bufferBytes = bufferBytes;

    player->ring = Block(setup.allocate(kRingBytes), setup.release);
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

    player->device = setup.makeDevice();
    if (player->device == nullptr || player->device->GetNumDevs() == 0) {
        return false;
    }
    if (player->device->Open(format, OnDeviceMessage, reinterpret_cast<DWORD_PTR>(player.get())) != MMSYSERR_NOERROR) {
        return false;
    }
    player->deviceOpen = true;

    const HANDLE thread = CreateThread(nullptr, 0, RunPlayer, player.get(), CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) {
        return false;
    }
    player->thread.Attach(thread);
    Register(player.get());
    if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
        // Never seen with a handle CreateThread has just given us; the thread has run nothing yet.
        Unregister(player.get());
        TerminateThread(thread, 0);
        WaitForSingleObject(thread, INFINITE);
        return false;
    }
    // From here on the thread owns the player and may already have freed it.
    static_cast<void>(player.release());
    return true;
}

void stopAllWaves(bool wait) noexcept {
    // Each player's thread handle, noted before the stop: the handle is signalled only once the thread
    // has released everything, after it left the registry. (A player whose handle cannot be duplicated, for
    // want of handles, is stopped but not waited for.)
    std::vector<ScopedHandle> noted;
    if (wait) {
        for (;;) {
            std::size_t room = noted.capacity();
            AcquireSRWLockShared(&registryLock);
            const std::size_t count = registryCount;
            if (count <= room) {
                for (WavePlayer* player = registryFirst; player != nullptr; player = player->next) {
                    HANDLE own = nullptr;
                    if (DuplicateHandle(GetCurrentProcess(), player->thread.Get(), GetCurrentProcess(), &own,
                                        SYNCHRONIZE, FALSE, 0)) {
                        noted.emplace_back(own);
                    }
                }
            }
            ReleaseSRWLockShared(&registryLock);
            if (count <= room) {
                break;
            }
            // Memory is taken outside the lock, which every ending player needs.
            noted.reserve(count);
        }
    }

    AcquireSRWLockShared(&registryLock);
    for (WavePlayer* player = registryFirst; player != nullptr; player = player->next) {
        SetEvent(player->stopEvent.Get());
    }
    ReleaseSRWLockShared(&registryLock);

    for (const ScopedHandle& thread : noted) {
        WaitForSingleObject(thread.Get(), INFINITE);
    }
}

std::size_t RunningWavePlayers() noexcept {
    AcquireSRWLockShared(&registryLock);
    const std::size_t count = registryCount;
    ReleaseSRWLockShared(&registryLock);
    return count;
}

}  // namespace lumo
