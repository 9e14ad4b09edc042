// The real wave output: winmm's waveOut functions, looked up by name in the System32 copy of winmm.dll.
#include <new>

#include "sound/WaveDevice.h"
#include "system/SystemLibrary.h"

namespace lumo {

namespace {

template <typename Function>
Function WinmmFunction(const char* name) noexcept {
    return SystemFunction<Function>(L"winmm.dll", name);
}

class SystemWaveDevice final : public WaveDevice {
  public:
    SystemWaveDevice() noexcept
        : getNumDevs_(WinmmFunction<decltype(&waveOutGetNumDevs)>("waveOutGetNumDevs")),
          open_(WinmmFunction<decltype(&waveOutOpen)>("waveOutOpen")),
          prepareHeader_(WinmmFunction<decltype(&waveOutPrepareHeader)>("waveOutPrepareHeader")),
          unprepareHeader_(WinmmFunction<decltype(&waveOutUnprepareHeader)>("waveOutUnprepareHeader")),
          write_(WinmmFunction<decltype(&waveOutWrite)>("waveOutWrite")),
          getPosition_(WinmmFunction<decltype(&waveOutGetPosition)>("waveOutGetPosition")),
          pause_(WinmmFunction<decltype(&waveOutPause)>("waveOutPause")),
          reset_(WinmmFunction<decltype(&waveOutReset)>("waveOutReset")),
          close_(WinmmFunction<decltype(&waveOutClose)>("waveOutClose")) {}

    ~SystemWaveDevice() override {
        // A handle is left here only if Close was not called or failed. The result is dropped, as
        // a destructor cannot report it.
        if (device_ != nullptr) {
            static_cast<void>(close_(device_));
        }
    }

    UINT GetNumDevs() noexcept override {
        const bool complete = getNumDevs_ != nullptr && open_ != nullptr && prepareHeader_ != nullptr &&
                              unprepareHeader_ != nullptr && write_ != nullptr && pause_ != nullptr &&
                              reset_ != nullptr && close_ != nullptr;
        // One missing function counts as no device at all. The player gives up on 0 before it
        // calls Open, which is why the later calls use their pointers unchecked.
        return complete ? getNumDevs_() : 0;
    }

    MMRESULT Open(const WAVEFORMATEX* format, WaveOutProc routine, DWORD_PTR instance) noexcept override {
        // A second open would overwrite the first handle, which could then never be closed.
        if (open_ == nullptr || device_ != nullptr) {
            return MMSYSERR_ERROR;
        }
        HWAVEOUT device = nullptr;
        const MMRESULT result =
            open_(&device, WAVE_MAPPER, format, reinterpret_cast<DWORD_PTR>(routine), instance, CALLBACK_FUNCTION);
        // The handle is kept only on success, so a non-null device_ means an open device.
        if (result == MMSYSERR_NOERROR) {
            device_ = device;
        }
        return result;
    }

    MMRESULT PrepareHeader(WAVEHDR* header) noexcept override {
        return prepareHeader_(device_, header, sizeof(WAVEHDR));
    }
    MMRESULT UnprepareHeader(WAVEHDR* header) noexcept override {
        return unprepareHeader_(device_, header, sizeof(WAVEHDR));
    }
    MMRESULT Write(WAVEHDR* header) noexcept override { return write_(device_, header, sizeof(WAVEHDR)); }
    MMRESULT GetPosition(MMTIME* time) noexcept override {
        return getPosition_ == nullptr ? MMSYSERR_NOTSUPPORTED : getPosition_(device_, time, sizeof(MMTIME));
    }
    MMRESULT Pause() noexcept override { return pause_(device_); }
    MMRESULT Reset() noexcept override { return reset_(device_); }

    MMRESULT Close() noexcept override {
        const MMRESULT result = close_(device_);
        // A failed close, such as WAVERR_STILLPLAYING while buffers are queued, keeps the handle,
        // and the destructor then tries once more.
        if (result == MMSYSERR_NOERROR) {
            device_ = nullptr;
        }
        return result;
    }

  private:
    decltype(&waveOutGetNumDevs) getNumDevs_;
    decltype(&waveOutOpen) open_;
    decltype(&waveOutPrepareHeader) prepareHeader_;
    decltype(&waveOutUnprepareHeader) unprepareHeader_;
    decltype(&waveOutWrite) write_;
    decltype(&waveOutGetPosition) getPosition_;  // optional: without it a stop cuts the sound at once
    decltype(&waveOutPause) pause_;
    decltype(&waveOutReset) reset_;
    decltype(&waveOutClose) close_;
    HWAVEOUT device_ = nullptr;
};

}  // namespace

std::unique_ptr<WaveDevice> MakeSystemWaveDevice() noexcept {
    return std::unique_ptr<WaveDevice>(new (std::nothrow) SystemWaveDevice());
}

}  // namespace lumo
