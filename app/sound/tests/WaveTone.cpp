// Plays a generated tone once through the system's wave output, so that a recording can show that sound
// really comes out: two seconds of 440 Hz at half of full scale, 16-bit stereo at 44,100 Hz.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sound/WaveDevice.h"
#include "sound/WavePlayer.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kFrames = 2 * kRate;
constexpr double kFrequency = 440.0;
constexpr double kLevel = 0.5;
constexpr DWORD kLimitMs = 10000;

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutU16(out, static_cast<std::uint16_t>(value));
    PutU16(out, static_cast<std::uint16_t>(value >> 16));
}

void PutId(std::vector<std::uint8_t>& out, const char (&id)[5]) {
    out.insert(out.end(), id, id + 4);
}

std::vector<std::uint8_t> ToneWave() {
    const std::uint32_t dataBytes = kFrames * 4;
    std::vector<std::uint8_t> file;
    PutId(file, "RIFF");
    PutU32(file, 36 + dataBytes);
    PutId(file, "WAVE");
    PutId(file, "fmt ");
    PutU32(file, 16);
    PutU16(file, 1);
    PutU16(file, 2);
    PutU32(file, kRate);
    PutU32(file, kRate * 4);
    PutU16(file, 4);
    PutU16(file, 16);
    PutId(file, "data");
    PutU32(file, dataBytes);
    const double step = 2.0 * 3.14159265358979323846 * kFrequency / kRate;
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
        const auto sample = static_cast<std::int16_t>(std::lround(kLevel * 32767.0 * std::sin(step * frame)));
        PutU16(file, static_cast<std::uint16_t>(sample));
        PutU16(file, static_cast<std::uint16_t>(sample));
    }
    return file;
}

}  // namespace

int main() {
    const auto device = lumo::MakeSystemWaveDevice();
    std::printf("wave output devices: %u\n", device != nullptr ? device->GetNumDevs() : 0u);
    const std::vector<std::uint8_t> file = ToneWave();
    const ULONGLONG started = GetTickCount64();
    if (!lumo::PlayWave(file.data(), static_cast<std::uint32_t>(file.size()), false)) {
        std::printf("PlayWave failed\n");
        return 1;
    }
    // Played once, the player ends by itself when the device has given back its last buffer.
    while (lumo::RunningWaves() > 0) {
        if (GetTickCount64() - started > kLimitMs) {
            std::printf("still playing after %lu ms\n", kLimitMs);
            lumo::StopAllWaves(true);
            return 2;
        }
        Sleep(10);
    }
    std::printf("played in %llu ms\n", GetTickCount64() - started);
    return 0;
}
