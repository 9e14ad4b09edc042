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
            static_cast<void>(device->close());
        }
    }

    // Members that own something are declared in the reverse order of the player's end: destruction closes
    // the device (above) before the buffers it reads are freed, and deletes the lock last.
    CriticalSection lock;  // guards freeBuffers, and the loop restart's writes
    ScopedHandle thread;
    ScopedHandle semaphore;  // one count for every buffer the device gave back
    ScopedHandle stopEvent;  // manual-reset, so that a stop is never missed whatever the feeder is doing
    Block ring;              // the headers, then the buffers
    Block samples;
    std::unique_ptr<WaveDevice> device;
    bool deviceOpen = false;

    WAVEHDR* headers = nullptr;
    std::uint32_t sampleSize = 0;
    std::uint32_t readPosition = 0;  // bytes handed to the device in this pass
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

// The device's completion routine, on its own thread, where wave calls are forbidden: it only counts the
// returned buffer and wakes the feeder.
void CALLBACK OnDeviceMessage(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (message != WOM_DONE) {
        return;
    }
    auto* player = reinterpret_cast<WavePlayer*>(instance);
    {
        CriticalSectionLock hold(player->lock);
        ++player->freeBuffers;
    }
    ReleaseSemaphore(player->semaphore.Get(), 1, nullptr);
}

void UnprepareAll(WavePlayer& player) noexcept {
    for (unsigned i = 0; i < kWaveBufferCount; ++i) {
        WAVEHDR& header = player.headers[i];
        if ((header.dwFlags & WHDR_PREPARED) != 0) {
            static_cast<void>(player.device->unprepareHeader(&header));
        }
    }
}

enum class Turn { Again, Finished };

// One turn of the feeder after the semaphore woke it: refill the next buffer, wait for the device to
// drain, or at the end of a pass restart the loop or finish.
Turn FeedNextBuffer(WavePlayer& player) noexcept {
    LONG freeBuffers;
    {
        CriticalSectionLock hold(player.lock);
        freeBuffers = player.freeBuffers;
    }
    if (freeBuffers < 1) {
        return Turn::Again;
    }
    WAVEHDR& header = player.headers[player.nextBuffer];
    if ((header.dwFlags & WHDR_PREPARED) != 0) {
        static_cast<void>(player.device->unprepareHeader(&header));
    }
    const DWORD length = std::min<DWORD>(player.sampleSize - player.readPosition, kWaveBufferSize);
    if (length > 0) {
        std::memcpy(header.lpData, player.samples.get() + player.readPosition, length);
        header.dwBufferLength = length;
        header.dwFlags = 0;  // as waveOutPrepareHeader wants it
        player.readPosition += length;
        static_cast<void>(player.device->prepareHeader(&header));
        static_cast<void>(player.device->write(&header));
        {
            CriticalSectionLock hold(player.lock);
            --player.freeBuffers;
        }
        player.nextBuffer = (player.nextBuffer + 1) % kWaveBufferCount;
        return Turn::Again;
    }
    if (freeBuffers < static_cast<LONG>(kWaveBufferCount)) {
        return Turn::Again;  // the device still holds buffers of this pass
    }
    if (!player.loop) {
        return Turn::Finished;
    }
    // Every buffer of the pass has been played: the next pass starts from the first sample.
    {
        CriticalSectionLock hold(player.lock);
        player.readPosition = 0;
        player.nextBuffer = 0;
        player.freeBuffers = kWaveBufferCount;
    }
    // One count at a time: a single release of 20 would be refused whole if a count were still pending,
    // while these saturate at the maximum.
    for (unsigned i = 0; i < kWaveBufferCount; ++i) {
        ReleaseSemaphore(player.semaphore.Get(), 1, nullptr);
    }
    return Turn::Again;
}

void FeedUntilDone(WavePlayer& player) noexcept {
    // The stop event comes first: of several signalled objects the wait reports the first, so a stop wins
    // over returned buffers even when the device gives them back as fast as they are written.
    const HANDLE signals[] = {player.stopEvent.Get(), player.semaphore.Get()};
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, signals, FALSE, player.stallTimeoutMs);
        if (woken == WAIT_OBJECT_0 + 1) {
            if (FeedNextBuffer(player) == Turn::Finished) {
                // Once through: the device has given every buffer back, so there is nothing to silence.
                UnprepareAll(player);
                return;
            }
        } else if (woken == WAIT_OBJECT_0 || woken == WAIT_TIMEOUT) {
            // Told to stop, or the device stalled: silence it now and take every queued buffer back.
            static_cast<void>(player.device->pause());
            static_cast<void>(player.device->reset());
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

void* allocateWaveMemory(std::size_t bytes) noexcept {
    return std::malloc(bytes);
}

void releaseWaveMemory(void* block) noexcept {
    std::free(block);
}

void setWavePlayerSetup(const WavePlayerSetup& setup) noexcept {
    currentSetup = setup;
}

bool playWave(const void* bytes, std::uint32_t length, bool loop) noexcept {
    WaveChunks chunks;
    if (!findWaveChunks(bytes, length, chunks)) {
        return false;
    }
    const WavePlayerSetup setup = currentSetup;

    void* memory = setup.allocate(sizeof(WavePlayer));
    if (memory == nullptr) {
        return false;
    }
    PlayerOwner player(new (memory) WavePlayer(setup, loop));
    player->samples = Block(setup.allocate(chunks.sampleSize), setup.release);
    if (!player->samples) {
        return false;
    }
    std::memcpy(player->samples.get(), chunks.samples, chunks.sampleSize);
    player->sampleSize = chunks.sampleSize;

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
    player->semaphore.Attach(
        CreateSemaphoreW(nullptr, static_cast<LONG>(kWaveBufferCount), static_cast<LONG>(kWaveBufferCount), nullptr));
    if (!player->stopEvent || !player->semaphore) {
        return false;
    }

    player->device = setup.makeDevice();
    if (player->device == nullptr || player->device->getNumDevs() == 0) {
        return false;
    }
    // The device reads the format during the call only. A 16-byte PCM body lacks the size field of the
    // extra bytes that the device may read as well: it gets a copy that ends in a zero one.
    WAVEFORMATEX shortFormat{};
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(chunks.format);
    if (chunks.formatSize < sizeof(WAVEFORMATEX)) {
        std::memcpy(&shortFormat, chunks.format, chunks.formatSize);
        format = &shortFormat;
    }
    if (player->device->open(format, OnDeviceMessage, reinterpret_cast<DWORD_PTR>(player.get())) != MMSYSERR_NOERROR) {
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

std::size_t runningWavePlayers() noexcept {
    AcquireSRWLockShared(&registryLock);
    const std::size_t count = registryCount;
    ReleaseSRWLockShared(&registryLock);
    return count;
}

}  // namespace lumo
