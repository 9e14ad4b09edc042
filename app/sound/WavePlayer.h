// Plays RIFF/WAVE sounds held in memory on the wave output device, each through a feeder thread of its own.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "WaveDevice.h"

namespace lumo {

// A player feeds a ring of this many device buffers of this many bytes.
inline constexpr unsigned kWaveBufferCount = 20;
inline constexpr DWORD kWaveBufferSize = 15360;
// A player that sees no buffer come back for this long takes the device for stalled and stops.
inline constexpr DWORD kWaveStallTimeoutMs = 8888;

// Starts a player for a whole RIFF/WAVE file; with `loop` it plays the sound over and over, from its last
// sample straight into its first, otherwise once. Only whole blocks of the format are played. false when
// nothing was started (also for less than one block of samples): nothing is then left behind. The samples
// are copied, so the caller's bytes are free once this returns.
[[nodiscard]] bool playWave(const void* bytes, std::uint32_t length, bool loop) noexcept;

// Tells every running player to stop at once. With `wait`, returns only after each of them has ended and
// released the device and its memory; never call it so from a player's own thread.
void stopAllWaves(bool wait) noexcept;

// How many players are running.
[[nodiscard]] std::size_t RunningWavePlayers() noexcept;

// Allocation functions for a player, its sample copy and its ring. They return nullptr on failure, so that
// playWave can give up cleanly where operator new would end the program.
void* AllocateWaveMemory(std::size_t bytes) noexcept;
void ReleaseWaveMemory(void* block) noexcept;

// What a player is made of. Tests put a scripted device, a short stall timeout or a refusing allocator here.
struct WavePlayerSetup {
    WaveDeviceFactory makeDevice = MakeSystemWaveDevice;
    DWORD stallTimeoutMs = kWaveStallTimeoutMs;
    void* (*allocate)(std::size_t bytes) noexcept = AllocateWaveMemory;
    void (*release)(void* block) noexcept = ReleaseWaveMemory;
};

// Applies to players started afterwards; change it only while no other thread calls playWave.
void SetWavePlayerSetup(const WavePlayerSetup& setup) noexcept;

}  // namespace lumo
