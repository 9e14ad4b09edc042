// The wave output calls a player makes, as one object per player, so that tests can put a scripted
// device where the system's would be.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <memory>

namespace lumo {

// The completion routine of waveOutOpen's CALLBACK_FUNCTION: called on the device's own thread with
// WOM_OPEN, WOM_DONE (param1 is the finished header) and WOM_CLOSE.
using WaveOutProc = void(CALLBACK*)(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                    DWORD_PTR param2);

// Each call does what the waveOut call of the same name does, on the one device this object opened.
class WaveDevice {
  public:
    WaveDevice() = default;
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;
    virtual ~WaveDevice() = default;

    // The number of wave output devices of the system.
    [[nodiscard]] virtual UINT GetNumDevs() noexcept = 0;
    // Opens WAVE_MAPPER for `format`, with `routine` as the completion routine and `instance` its value.
    [[nodiscard]] virtual MMRESULT Open(const WAVEFORMATEX* format, WaveOutProc routine,
                                        DWORD_PTR instance) noexcept = 0;
    [[nodiscard]] virtual MMRESULT PrepareHeader(WAVEHDR* header) noexcept = 0;
    [[nodiscard]] virtual MMRESULT UnprepareHeader(WAVEHDR* header) noexcept = 0;
    [[nodiscard]] virtual MMRESULT Write(WAVEHDR* header) noexcept = 0;
    // How far the device has played since it was opened, in the unit `time->wType` asks for (it may answer
    // in another).
    [[nodiscard]] virtual MMRESULT GetPosition(MMTIME* time) noexcept = 0;
    [[nodiscard]] virtual MMRESULT Pause() noexcept = 0;
    [[nodiscard]] virtual MMRESULT Reset() noexcept = 0;
    [[nodiscard]] virtual MMRESULT Close() noexcept = 0;
};

using WaveDeviceFactory = std::unique_ptr<WaveDevice> (*)() noexcept;

// The system's wave output, through winmm.dll taken from System32 at run time: the program does not
// import winmm.dll, so a planted copy in its folder is never loaded. A device whose functions cannot be
// found reports no devices. nullptr when memory runs out.
[[nodiscard]] std::unique_ptr<WaveDevice> MakeSystemWaveDevice() noexcept;

}  // namespace lumo
