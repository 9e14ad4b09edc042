// Plays RIFF/WAVE sounds held in memory on the wave output device, each through a feeder thread of its own,
// and keeps the players: a registry starts them, stops them and frees them once their threads have ended.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "sound/WaveDevice.h"

namespace lumo {

// A player feeds a ring of this many device buffers of this many bytes.
inline constexpr unsigned kWaveBufferCount = 20;
inline constexpr DWORD kWaveBufferSize = 15360;
// A player that sees no buffer come back for this long takes the device for stalled and stops.
inline constexpr DWORD kWaveStallTimeoutMs = 8888;
// A sound of 16-bit samples fades in over this long as it starts and out as it is stopped, so that
// neither is heard as a click: a wave cut mid-swing, or begun far from zero, steps further in one sample
// than the music ever does.
inline constexpr DWORD kWaveRampMs = 20;

// Allocation functions for a player, its sample copy and its ring. They return nullptr on failure, so that
// a start can give up cleanly where operator new would end the program.
void* AllocateWaveMemory(std::size_t bytes) noexcept;
void ReleaseWaveMemory(void* block) noexcept;

// What a registry's players are made of. Tests put a scripted device, a short stall timeout or a refusing
// allocator here.
struct WavePlayerSetup {
    WaveDeviceFactory makeDevice = MakeSystemWaveDevice;
    DWORD stallTimeoutMs = kWaveStallTimeoutMs;
    void* (*allocate)(std::size_t bytes) noexcept = AllocateWaveMemory;
    void (*release)(void* block) noexcept = ReleaseWaveMemory;
    DWORD rampMs = kWaveRampMs;  // 0: no fades, the sound starts and stops on the spot
};

class WavePlayer;

// The players of one setup, under one lock. A player's thread only plays and never touches the registry;
// the registry frees a player whose thread has ended (at its next call), so nothing frees itself. Any thread
// may call it, but a player's own thread never may (it would wait for itself).
class WavePlayerRegistry {
  public:
    explicit WavePlayerRegistry(const WavePlayerSetup& setup = {}) noexcept : setup_(setup) {}
    WavePlayerRegistry(const WavePlayerRegistry&) = delete;
    WavePlayerRegistry& operator=(const WavePlayerRegistry&) = delete;
    // Stops every player and waits for it.
    ~WavePlayerRegistry();

    // Starts a player for a whole RIFF/WAVE file; with `loop` it plays the sound over and over, from its last
    // sample straight into its first, otherwise once. Only whole blocks of the format are played. false when
    // nothing was started (also for less than one block of samples): nothing is then left behind. The
    // samples are copied, so the caller's bytes are free once this returns.
    [[nodiscard]] bool Play(const void* bytes, std::uint32_t length, bool loop) noexcept;

    // Tells every running player to stop at once: each fades out within a few tens of milliseconds (at
    // once where the device cannot say where it is playing). With `wait`, returns only after each of them
    // has ended and released the device and its memory (they leave the registry at once, and are waited
    // for outside its lock).
    void StopAll(bool wait) noexcept;

    // How many players are still playing.
    [[nodiscard]] std::size_t Running() noexcept;

  private:
    // Frees the players whose threads have ended; with the lock held.
    void Reap() noexcept;

    const WavePlayerSetup setup_;
    SRWLOCK lock_ = SRWLOCK_INIT;  // guards the list
    WavePlayer* first_ = nullptr;  // the players, linked through WavePlayer::next
};

// The program's players, on the system's wave output. It is never destroyed: the program's shutdown stops
// and waits for them, and after a fatal error the process may end while a sound is still stopping.
[[nodiscard]] WavePlayerRegistry& SystemWavePlayers() noexcept;

// The same as SystemWavePlayers().Play, StopAll and Running.
[[nodiscard]] bool PlayWave(const void* bytes, std::uint32_t length, bool loop) noexcept;
void StopAllWaves(bool wait) noexcept;
[[nodiscard]] std::size_t RunningWaves() noexcept;

}  // namespace lumo
