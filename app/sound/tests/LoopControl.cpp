// A plain looping player for the recording tests' control stream: it plays a WAV file over and over on the
// wave output device whose name holds a given text, through winmm directly and not through the player
// under test. Two headers each hold the whole sound and go back to the device as soon as it returns one,
// so a whole pass is always queued behind the one playing: whatever silence or loss a recording of it
// shows comes from the way to the sound server, never from the feeding.
//
//   loop-control FILE.wav DEVICE-NAME SECONDS
//
// Prints "device=<name>" and "playing=1" once the sound is queued, and "played=1" when it ends after
// SECONDS; exits non-zero, saying why, when it cannot play.
#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sound/WaveFile.h"

namespace {

std::vector<std::uint8_t> ReadWholeFile(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        std::uint8_t chunk[65536];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        std::fclose(file);
    }
    return bytes;
}

// The first output device whose name holds `name`.
bool FindDevice(const char* name, UINT& id, char (&found)[MAXPNAMELEN]) {
    const UINT count = waveOutGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        WAVEOUTCAPSA caps{};
        if (waveOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && std::strstr(caps.szPname, name)) {
            id = i;
            std::memcpy(found, caps.szPname, sizeof found);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("usage: loop-control FILE.wav DEVICE-NAME SECONDS\n");
        return 2;
    }
    const std::vector<std::uint8_t> file = ReadWholeFile(argv[1]);
    lumo::WaveChunks chunks;
    if (!lumo::FindWaveChunks(file.data(), static_cast<std::uint32_t>(file.size()), chunks) || chunks.formatSize < 16) {
        std::printf("error=not a wave file: %s\n", argv[1]);
        return 1;
    }
    UINT id = 0;
    char name[MAXPNAMELEN] = {};
    if (!FindDevice(argv[2], id, name)) {
        std::printf("error=no output device named like %s among %u\n", argv[2], waveOutGetNumDevs());
        return 1;
    }
    WAVEFORMATEX format{};
    std::memcpy(&format, chunks.format, 16);
    const HANDLE returned = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, id, &format, reinterpret_cast<DWORD_PTR>(returned), 0, CALLBACK_EVENT) !=
        MMSYSERR_NOERROR) {
        std::printf("error=the device refused the format\n");
        return 1;
    }
    std::printf("device=%s\n", name);

    // Whole passes, each from its own copy, as the device may still read one while the other is refilled.
    std::vector<std::uint8_t> passes[2] = {{chunks.samples, chunks.samples + chunks.sampleSize},
                                           {chunks.samples, chunks.samples + chunks.sampleSize}};
    WAVEHDR headers[2] = {};
    for (int i = 0; i < 2; ++i) {
        headers[i].lpData = reinterpret_cast<LPSTR>(passes[i].data());
        headers[i].dwBufferLength = chunks.sampleSize;
        waveOutPrepareHeader(device, &headers[i], sizeof headers[i]);
        waveOutWrite(device, &headers[i], sizeof headers[i]);
    }
    std::printf("playing=1\n");
    std::fflush(stdout);

    const ULONGLONG end = GetTickCount64() + 1000ull * std::strtoull(argv[3], nullptr, 10);
    for (ULONGLONG now; (now = GetTickCount64()) < end;) {
        WaitForSingleObject(returned, static_cast<DWORD>(end - now));
        for (WAVEHDR& header : headers) {
            if ((header.dwFlags & WHDR_DONE) != 0) {
                header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
                waveOutWrite(device, &header, sizeof header);
            }
        }
    }
    waveOutReset(device);
    for (WAVEHDR& header : headers) {
        waveOutUnprepareHeader(device, &header, sizeof header);
    }
    waveOutClose(device);
    CloseHandle(returned);
    std::printf("played=1\n");
    return 0;
}
