#include "sound/WavePlayer.h"

#include <algorithm>
#include <cmath>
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

// How far ahead of the device's position a stop's fade begins: past what the device may already have
// taken from its queued buffers. Under Wine the position counts what winmm has handed on, so even none
// would do there; Windows reports nearer to what is heard.
constexpr DWORD kFadeLeadMs = 30;
// How much of the silence after the fade the device plays before it is reset: under Wine what it has
// handed on is heard about 100 ms later, and a reset silences at once what is still on its way.
constexpr DWORD kFadeTailMs = 200;
// The longest a stop waits for the device to play its fade before it silences the device anyway.
constexpr DWORD kFadeWaitMs = 1000;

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
    std::uint64_t bufferAt[kWaveBufferCount] = {};  // where in the stream handed over each buffer's bytes begin
    std::uint64_t handedOver = 0;                   // bytes handed to the device since it was opened
    std::uint32_t sampleSize = 0;                   // whole blocks of the format only
    DWORD bufferBytes = 0;                          // what a buffer takes: whole blocks, at most kWaveBufferSize
    std::uint32_t readPosition = 0;                 // the next byte to hand to the device
    unsigned nextBuffer = 0;
    LONG freeBuffers = kWaveBufferCount;
    DWORD blockAlign = 1;
    DWORD bytesPerSecond = 0;
    DWORD rampBytes = 0;   // the fades' length, whole blocks; 0 where the samples are not 16-bit PCM
    bool fadedIn = false;  // the first buffer has had its fade-in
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

// The raised-cosine gain `step` blocks into a fade of `steps`: from 0 up to 1 fading in, from 1 down to 0
// fading out, with no corner at either end, so that no sample steps further than the music's own.
double FadeGain(std::uint64_t step, std::uint64_t steps, bool in) noexcept {
    constexpr double kPi = 3.14159265358979323846;
    const double down = 0.5 + 0.5 * std::cos(kPi * static_cast<double>(step) / static_cast<double>(steps));
    return in ? 1.0 - down : down;
}

// Scales the 16-bit samples of `length` bytes that lie `at` bytes into a fade.
void Fade(WavePlayer& player, std::uint8_t* bytes, DWORD length, std::uint64_t at, bool in) noexcept {
    const std::uint64_t steps = player.rampBytes / player.blockAlign;
    for (DWORD i = 0; i + 1 < length; i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, bytes + i, sizeof sample);
        const double gain = FadeGain((at + i) / player.blockAlign, steps, in);
        sample = static_cast<std::int16_t>(std::lround(sample * gain));
        std::memcpy(bytes + i, &sample, sizeof sample);
    }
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
        if (!player.fadedIn) {
            // The sound's first bytes, from its first sample: the start fades in.
            Fade(player, reinterpret_cast<std::uint8_t*>(header.lpData), std::min(length, player.rampBytes), 0, true);
            player.fadedIn = true;
        }
        header.dwBufferLength = length;
        player.bufferAt[player.nextBuffer] = player.handedOver;
        player.handedOver += length;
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

// Where the device is playing, in bytes of the stream handed over; false when it cannot tell.
bool PlayedBytes(WavePlayer& player, std::uint64_t* played) noexcept {
    MMTIME time{};
    time.wType = TIME_BYTES;
    if (player.device->GetPosition(&time) != MMSYSERR_NOERROR || time.wType != TIME_BYTES) {
        return false;
    }
    // The device counts in 32 bits: 6.7 hours of this format.
    const DWORD behind = static_cast<DWORD>(player.handedOver) - time.u.cb;
    if (behind > player.handedOver) {
        return false;
    }
    *played = player.handedOver - behind;
    return true;
}

// A stop fades out what the device is about to play, instead of cutting the wave wherever it is: the
// fade goes into the queued buffers a little ahead of the device's position, past what the device has
// already taken from them, and all after it is made silence; then the device is left to play the fade.
// A device plays its buffers in order and reads each as it plays it, so the bytes changed are the ones it
// is still to take. False when the device cannot say where it is, or too little is queued for the fade:
// the stop then silences the device at once.
bool FadeOut(WavePlayer& player) noexcept {
    std::uint64_t played = 0;
    if (player.rampBytes == 0 || !PlayedBytes(player, &played)) {
        return false;
    }
    std::uint64_t from = played + static_cast<std::uint64_t>(player.bytesPerSecond) * kFadeLeadMs / 1000;
    from -= from % player.blockAlign;
    const std::uint64_t to = from + player.rampBytes;
    if (to > player.handedOver) {
        return false;
    }
    for (unsigned i = 0; i < kWaveBufferCount; ++i) {
        WAVEHDR& header = player.headers[i];
        const std::uint64_t start = player.bufferAt[i];
        const std::uint64_t end = start + header.dwBufferLength;
        if (header.dwBufferLength == 0 || end <= from) {
            continue;  // played already, or never used
        }
        auto* bytes = reinterpret_cast<std::uint8_t*>(header.lpData);
        const std::uint64_t fadeStart = std::max(start, from);
        const std::uint64_t fadeEnd = std::min(end, to);
        if (fadeStart < fadeEnd) {
            Fade(player, bytes + (fadeStart - start), static_cast<DWORD>(fadeEnd - fadeStart), fadeStart - from, false);
        }
        const std::uint64_t quiet = std::max(start, to);
        if (quiet < end) {
            std::memset(bytes + (quiet - start), 0, static_cast<std::size_t>(end - quiet));
        }
    }
    // Until the device has played the fade and some of the silence after it. Buffers coming back
    // meanwhile are not refilled.
    const std::uint64_t quietAt =
        std::min(player.handedOver, to + static_cast<std::uint64_t>(player.bytesPerSecond) * kFadeTailMs / 1000);
    const ULONGLONG deadline = GetTickCount64() + kFadeWaitMs;
    while (PlayedBytes(player, &played) && played < quietAt && GetTickCount64() < deadline) {
        WaitForSingleObject(player.bufferReturned.Get(), 5);
    }
    return true;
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
            // Told to stop: fade out first. Told to stop, or the device stalled: silence it now and take
            // every queued buffer back.
            if (woken == WAIT_OBJECT_0) {
                static_cast<void>(FadeOut(player));
            }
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
    player->blockAlign = blockAlign;
    player->bytesPerSecond = format->nAvgBytesPerSec;
    if (format->wFormatTag == WAVE_FORMAT_PCM && format->wBitsPerSample == 16 && setup_.rampMs > 0) {
        const DWORD frames = std::max<DWORD>(format->nSamplesPerSec / 1000 * setup_.rampMs, 1);
        player->rampBytes = std::min<DWORD>(frames * blockAlign, bufferBytes);
    }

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
